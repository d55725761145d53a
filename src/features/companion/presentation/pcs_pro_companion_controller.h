// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The companion behind the home screen, made of parts that each own one thing:
//
//   scoreFile   the PCS Pro scoreboard file: which file, its reads and the watch of its folder
//   score       the chosen score source and its current score
//   feed        sharing, and the writes of the club's live feed
//   displays    the club's displays: the list, assignments and claim renewals
//   appearance  the displays' theme, layout, text size and logos
//
// This object makes the parts, starts them (`initialize`: the remembered choices, the cloud
// state, the first read, resuming sharing), runs the main loop (every second: read the file, then
// publish if needed; every thirty seconds: renew the display claims), passes news from part to
// part (a changed score is published; a new appearance is published at once), keeps the one
// status line every part reports to, and switches the start-at-login registration. Each part tells
// its own changes; `changed` follows any of them. Nothing is told after `dispose`.
#pragma once

#include "features/companion/presentation/companion_displays.h"
#include "features/companion/presentation/companion_status.h"
#include "features/companion/presentation/display_appearance.h"
#include "features/companion/presentation/feed_publisher.h"
#include "features/companion/presentation/score_source_selection.h"
#include "features/score_sources/data/pcs_pro_file_reader.h"
#include "features/score_sources/presentation/scoreboard_file_source.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace scoriva {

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
    // The one-second tick and the thirty-second renewal; empty: the event loop's timers.
    TimerSource *timers = nullptr;
    // The feed's clocks (a steady one for abandoning a stuck publish, the local time of a
    // write); empty: the system's.
    FeedPublisher::Clocks clocks;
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
    // The kind by name, for the screens: "progress", "ready", "live", "warning" or "failure".
    Q_PROPERTY(QString statusKindName READ statusKindName NOTIFY statusChanged)
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY statusChanged)
    Q_PROPERTY(scoriva::ScoreboardFileSource *scoreFile READ scoreFile CONSTANT)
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
    [[nodiscard]] ScoreSourceSelection *score() const { return _score.get(); }
    [[nodiscard]] FeedPublisher *feed() const { return _feed.get(); }
    [[nodiscard]] CompanionDisplays *displays() const { return _displays.get(); }
    [[nodiscard]] DisplayAppearance *appearance() const { return _appearance.get(); }

    [[nodiscard]] const QString &status() const { return _status->text(); }
    [[nodiscard]] StatusKind statusKind() const { return _status->kind(); }
    [[nodiscard]] QString statusKindName() const { return scoriva::statusKindName(_status->kind()); }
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

    // Loads the remembered choices and the cloud state, reads the file, loads the displays,
    // resumes sharing when it was on, then starts the timers (and the file watch). Ends early,
    // resuming nothing and starting no timer, when the controller is disposed meanwhile.
    QCoro::Task<> initialize();
    // Changes the source while not sharing, with the Bluetooth capture's latest score.
    void selectSource(CompanionScoreSource source);
    // The Bluetooth capture's current score, or none; published at once while it is the
    // source and sharing is on.
    void updateBluetoothSnapshot(PcsScoreSnapshotPtr snapshot);
    QCoro::Task<> setStartWithWindows(bool on);
    Q_INVOKABLE void requestStartWithWindows(bool on);
    // Before the application exits: stops the timers, stops sharing without changing the
    // remembered choice, and closes the repository.
    QCoro::Task<> close();
    // The home screen goes away: stops the timers, closes the repository and silences all
    // notifications. Work under way runs to its end unseen.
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
    // One tick: read the file, then publish if needed.
    QCoro::Task<> _tick();
    void _fileRead(ScoreboardFileSource::ReadCause cause, bool ok);
    [[nodiscard]] FeedPublication _publication() const;

    // Declared first, so that the parts that use them go before them.
    std::unique_ptr<PcsProCompanionRepository> _repository;
    PcsProCompanionOptions _options;
    std::unique_ptr<CompanionStatus> _status;
    std::unique_ptr<ScoreboardFileSource> _scoreFile;
    std::unique_ptr<ScoreSourceSelection> _score;
    std::unique_ptr<DisplayAppearance> _appearance;
    std::unique_ptr<FeedPublisher> _feed;
    std::unique_ptr<CompanionDisplays> _displays;
    // Shared with every running operation of this object: false once it is destroyed.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::unique_ptr<PeriodicTimer> _tickTimer;
    std::unique_ptr<PeriodicTimer> _renewTimer;
    bool _startWithWindows = false;
    bool _disposed = false;
    bool _closed = false;
};

} // namespace scoriva
