// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The companion behind the home screen, made of parts that each own one thing:
//
//   scoreFile       the PCS Pro scoreboard file: which file, its reads and the watch of its folder
//   bluetoothProbe  the Play-Cricket Scorer capture over Bluetooth: switched on and off, its
//                   messages and the score they make
//   score           the chosen score source and its current score
//   feed            sharing, and the writes of the club's live feed (it follows the score and
//                   the appearance itself, and decides when to write)
//   displays        the club's displays: the list, assignments, claim renewals and the watch
//                   of the displays that show the feed (a loss told as a notice of its own)
//   appearance      the displays' theme, layout, text size and logos
//
// This object makes the parts and wires them (the file's reads and the capture's scores go to
// the score; the feed's outcomes to the displays), starts them (`initialize`: the capture, the
// remembered choices, the cloud state, the first read, resuming sharing), runs the main loop
// (every second: read the file; every thirty seconds: renew the display claims), keeps the one
// status line every part reports to, and switches the start-at-login registration. Each part
// tells its own changes; `changed` follows any of them but the probe's. Nothing is told after
// `dispose`.
#pragma once

#include "core/lifetime_guard.h"
#include "features/companion/presentation/companion_displays.h"
#include "features/companion/presentation/companion_status.h"
#include "features/companion/presentation/display_appearance.h"
#include "features/companion/presentation/feed_publisher.h"
#include "features/companion/presentation/score_source_selection.h"
#include "features/score_sources/data/pcs_pro_file_reader.h"
#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"
#include "features/score_sources/presentation/scoreboard_file_source.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace scoriva {

class BluetoothCapture;
class PcsProCompanionRepository;
class PeriodicTimer;
class PreferenceStore;
class StartAtLogin;
class TimerSource;

// The start-at-login registration as the controller switches it (the shell prepares the
// registration itself). Both may throw; the switching then ends silently.
struct StartAtLoginControl
{
    std::function<bool()> isEnabled;
    std::function<void(bool on)> setEnabled;

    [[nodiscard]] explicit operator bool() const { return isEnabled && setEnabled; }

    // The shell's registration (not owned; it must outlive the controller).
    [[nodiscard]] static StartAtLoginControl of(StartAtLogin &registration);
};

// What the controller works with besides its reader and repository. The defaults are the real
// ones.
struct PcsProCompanionOptions
{
    // The remembered choices; empty: the user's store of this program.
    std::shared_ptr<PreferenceStore> preferences;
    // The start-at-login registration prepared by the shell; empty: none, so
    // `startWithWindows` stays off.
    StartAtLoginControl startAtLogin;
    // The program's Bluetooth capture service, for the probe (not owned; it may go before the
    // controller); empty: the program has none, and the probe shows it "unavailable".
    BluetoothCapture *bluetoothCapture = nullptr;
    // The one-second tick, the feed's one-second check and the thirty-second renewal; empty: the
    // event loop's timers.
    TimerSource *timers = nullptr;
    // The clocks (a steady one for abandoning a stuck publish and for how long the scoreboard
    // file stays half-written, the local time of a write); empty: the system's.
    FeedPublisher::Clocks clocks;
    // Read the PCS Pro scoreboard file at the start and every second; off for a program whose
    // only source is the Bluetooth capture.
    bool readFile = true;
    // Watch the scoreboard file's folder and read the file as soon as it changes, besides the
    // one-second tick.
    bool watchFile = true;
    // How long change events of the file are gathered before the one read they lead to.
    std::chrono::milliseconds watchSettle{10};
};

class PcsProCompanionController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(scoriva::CompanionStatusKind::Value statusKind READ statusKind NOTIFY statusChanged)
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY statusChanged)
    Q_PROPERTY(scoriva::ScoreboardFileSource *scoreFile READ scoreFile CONSTANT)
    Q_PROPERTY(scoriva::PlayCricketBluetoothProbe *bluetoothProbe READ bluetoothProbe CONSTANT)
    Q_PROPERTY(scoriva::ScoreSourceSelection *score READ score CONSTANT)
    Q_PROPERTY(scoriva::FeedPublisher *feed READ feed CONSTANT)
    Q_PROPERTY(scoriva::CompanionDisplays *displays READ displays CONSTANT)
    Q_PROPERTY(scoriva::DisplayAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(bool startWithWindows READ startWithWindows NOTIFY startWithWindowsChanged)
    Q_PROPERTY(QString clubId READ clubId CONSTANT)

public:
    // Takes the reader and the repository (owned: disposed and destroyed with the controller);
    // does nothing else.
    PcsProCompanionController(PcsProFileReader reader,
                              std::unique_ptr<PcsProCompanionRepository> repository,
                              PcsProCompanionOptions options = {}, QObject *parent = nullptr);
    ~PcsProCompanionController() override;

    [[nodiscard]] PcsProCompanionRepository &repository() const { return *_repository; }
    [[nodiscard]] ScoreboardFileSource *scoreFile() const { return _scoreFile.get(); }
    [[nodiscard]] PlayCricketBluetoothProbe *bluetoothProbe() const { return _probe.get(); }
    [[nodiscard]] ScoreSourceSelection *score() const { return _score.get(); }
    [[nodiscard]] FeedPublisher *feed() const { return _feed.get(); }
    [[nodiscard]] CompanionDisplays *displays() const { return _displays.get(); }
    [[nodiscard]] DisplayAppearance *appearance() const { return _appearance.get(); }

    [[nodiscard]] const QString &status() const { return _status->text(); }
    [[nodiscard]] StatusKind statusKind() const { return _status->kind(); }
    [[nodiscard]] const QString &statusDetail() const { return _status->detail(); }
    // The status in a few words (the tray's tooltip).
    [[nodiscard]] const QString &statusBrief() const { return _status->brief(); }
    [[nodiscard]] bool sharing() const { return _feed->sharing(); }
    [[nodiscard]] bool startWithWindows() const { return _startWithWindows; }
    [[nodiscard]] QString clubId() const;
    [[nodiscard]] bool disposed() const { return _disposed; }
    // Whether any operation is under way or waiting to run (for tests and tools).
    [[nodiscard]] bool busy() const;

    // ---- Operations --------------------------------------------------------------------------
    // They report their outcomes in the status and do not fail, except where the preference
    // store or the start-at-login registration fails: that ends the operation there and is
    // passed on.

    // Follows the Bluetooth capture, loads the remembered choices and the cloud state, reads the
    // file, loads the displays, resumes sharing when it was on, then starts the timers (and the
    // file watch). Ends early, resuming nothing and starting no timer, when the controller is
    // disposed meanwhile.
    QCoro::Task<> initialize();
    // Changes the source while not sharing, with the Bluetooth capture's latest score.
    void selectSource(CompanionScoreSource source);
    QCoro::Task<> setStartWithWindows(bool on);
    Q_INVOKABLE void requestStartWithWindows(bool on);
    // Before the application exits: stops the timers and the Bluetooth capture, stops sharing
    // without changing the remembered choice, and closes the repository.
    QCoro::Task<> close();
    // The home screen goes away: stops the timers, disposes the probe (stopping a running
    // capture), closes the repository and silences all notifications. Work under way runs to its
    // end unseen; no feed write starts any more.
    void dispose();

Q_SIGNALS:
    // After any of the signals below or of the parts.
    void changed();
    // status, statusKind, statusDetail
    void statusChanged();
    void startWithWindowsChanged();

private:
    void _wire();
    void _startTimers();
    void _stopTimers();
    void _fileRead(bool ok);
    // The file's last read failed: its failure, or that PCS Pro is still writing it.
    void _tellFileFailure();
    // The current score changed: while the capture's score is chosen and not shared, says
    // whether it is complete.
    void _scoreChanged();
    // The capture's state changed: while its score is chosen, not shared and incomplete, the
    // status follows it.
    void _captureChanged();
    // The status while the capture's score is chosen and incomplete, after the capture's state.
    void _tellBluetoothWait();

    // Declared first, so that the parts that use them go before them.
    std::unique_ptr<PcsProCompanionRepository> _repository;
    PcsProCompanionOptions _options;
    std::unique_ptr<CompanionStatus> _status;
    std::unique_ptr<ScoreboardFileSource> _scoreFile;
    std::unique_ptr<ScoreSourceSelection> _score;
    std::unique_ptr<DisplayAppearance> _appearance;
    std::unique_ptr<FeedPublisher> _feed;
    std::unique_ptr<CompanionDisplays> _displays;
    std::unique_ptr<PlayCricketBluetoothProbe> _probe;
    std::unique_ptr<PeriodicTimer> _tickTimer;
    std::unique_ptr<PeriodicTimer> _renewTimer;
    // The capture's state as the status last followed it.
    BluetoothCaptureState _toldCapture;
    bool _startWithWindows = false;
    bool _disposed = false;
    bool _closed = false;

    // Ended first thing in the destructor, so that work resumed by the dispose there finds the
    // controller gone.
    LifetimeGuard _lifetime;
};

} // namespace scoriva
