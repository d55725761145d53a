// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The companion's main loop and the model behind the home screen: reads the PCS Pro scoreboard
// file every second (and at once when the file changes), takes the Bluetooth snapshots the home
// screen hands over, publishes the current score to the club's live feed while sharing, renews
// the claims of the displays that show the feed, assigns and releases displays, saves the display
// branding and appearance, switches the start-at-login registration and remembers the user's
// choices. Every outcome becomes the one status text. Listeners are told after every change the
// screens show, and only then (a read of an unchanged file tells nobody): each group of properties
// has its own signal, emitted when a value of the group changed, and `changed` follows whenever
// anything changed; never after `dispose`.
//
// Feed writes (publishes and the stop) run one at a time, and of the publishes that come while
// one runs only the newest follows it; file reads run one at a time, with one more read after a
// change of the file seen during a read (`CoalescingRunner`).
#pragma once

#include "core/coalescing_runner.h"
#include "features/pcs_pro_companion/data/pcs_pro_file_reader.h"
#include "features/pcs_pro_companion/domain/pcs_display_device.h"
#include "features/pcs_pro_companion/domain/pcs_score_snapshot.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class QTimer;

namespace scoriva {

class PcsProCompanionRepository;
class PeriodicTimer;
class PreferenceStore;
class StartAtLogin;
class TimerSource;

// The selected score source; stored in the preferences by name.
enum class CompanionScoreSource {
    pcsPro,               // "PCS Pro": the PCS Pro scoreboard file
    playCricketBluetooth, // "Play-Cricket Scorer": Play-Cricket Scorer over Bluetooth
};

// "pcsPro" or "playCricketBluetooth".
[[nodiscard]] QString companionScoreSourceName(CompanionScoreSource source);
// "PCS Pro" or "Play-Cricket Scorer".
[[nodiscard]] QString companionScoreSourceLabel(CompanionScoreSource source);
// The source of a stored name; nothing for any other text.
[[nodiscard]] std::optional<CompanionScoreSource> companionScoreSourceFromName(QStringView name);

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
    // The remembered choices; empty: `initialize` opens the user's store of this program.
    std::shared_ptr<PreferenceStore> preferences;
    // The start-at-login registration prepared by the shell; empty: none, so
    // `startWithWindows` stays off.
    StartAtLoginControl startAtLogin;
    // The one-second tick and the thirty-second renewal; empty: the event loop's timers.
    TimerSource *timers = nullptr;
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
    Q_PROPERTY(bool sharing READ sharing NOTIFY statusChanged)
    // "pcsPro" or "playCricketBluetooth", and its label "PCS Pro" or "Play-Cricket Scorer".
    Q_PROPERTY(QString source READ sourceName NOTIFY statusChanged)
    Q_PROPERTY(QString sourceLabel READ sourceLabel NOTIFY statusChanged)
    // The current score: its JSON form with "score" ("{runs}/{wickets}") and "oversLabel"
    // ("{overs}.{balls}") added; empty while there is none.
    Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY snapshotChanged)
    Q_PROPERTY(QVariantMap snapshot READ snapshotMap NOTIFY snapshotChanged)
    // The paired displays: maps with "id", "name", "currentMatchId" and "showsThisFeed".
    Q_PROPERTY(QVariantList devices READ deviceList NOTIFY devicesChanged)
    Q_PROPERTY(bool loadingDevices READ loadingDevices NOTIFY deviceActivityChanged)
    Q_PROPERTY(QString assigningDeviceId READ assigningDeviceId NOTIFY deviceActivityChanged)
    Q_PROPERTY(QString theme READ theme NOTIFY appearanceChanged)
    Q_PROPERTY(QString layout READ layout NOTIFY appearanceChanged)
    Q_PROPERTY(QString scale READ scale NOTIFY appearanceChanged)
    Q_PROPERTY(QString teamLogoDataUrl READ teamLogoDataUrl NOTIFY brandingChanged)
    Q_PROPERTY(QString sponsorLogoDataUrl READ sponsorLogoDataUrl NOTIFY brandingChanged)
    Q_PROPERTY(bool savingBranding READ savingBranding NOTIFY brandingChanged)
    Q_PROPERTY(bool startWithWindows READ startWithWindows NOTIFY startWithWindowsChanged)
    // When the feed was last written (local clock); null before the first write.
    Q_PROPERTY(QDateTime lastSentAt READ lastSentAt NOTIFY lastSentAtChanged)
    // The PCS Pro scoreboard file in use, and whether the user chose it (rather than the program
    // finding it where PCS Pro writes).
    Q_PROPERTY(QString filePath READ filePath NOTIFY scoreboardFileChanged)
    Q_PROPERTY(bool fileChosen READ fileChosen NOTIFY scoreboardFileChanged)
    // This club's feed as a display's match.
    Q_PROPERTY(QString feedMatchId READ feedMatchId CONSTANT)
    Q_PROPERTY(QString clubId READ clubId CONSTANT)
    // The accepted appearance values, the default first.
    Q_PROPERTY(QStringList themes READ themes CONSTANT)
    Q_PROPERTY(QStringList layouts READ layouts CONSTANT)
    Q_PROPERTY(QStringList scales READ scales CONSTANT)

public:
    // Takes the reader and the repository (owned: disposed and destroyed with the controller);
    // does nothing else.
    PcsProCompanionController(PcsProFileReader reader,
                              std::unique_ptr<PcsProCompanionRepository> repository,
                              PcsProCompanionOptions options = {}, QObject *parent = nullptr);
    ~PcsProCompanionController() override;

    [[nodiscard]] static QStringList themes();
    [[nodiscard]] static QStringList layouts();
    [[nodiscard]] static QStringList scales();

    // ---- State -------------------------------------------------------------------------------
    [[nodiscard]] const PcsProFileReader &reader() const { return _reader; }
    [[nodiscard]] PcsProCompanionRepository &repository() const { return *_repository; }
    [[nodiscard]] const QString &status() const { return _status; }
    [[nodiscard]] bool sharing() const { return _sharing; }
    [[nodiscard]] CompanionScoreSource source() const { return _source; }
    [[nodiscard]] QString sourceName() const { return companionScoreSourceName(_source); }
    [[nodiscard]] QString sourceLabel() const { return companionScoreSourceLabel(_source); }
    [[nodiscard]] const PcsScoreSnapshotPtr &snapshot() const { return _snapshot; }
    [[nodiscard]] bool hasSnapshot() const { return _snapshot != nullptr; }
    [[nodiscard]] QVariantMap snapshotMap() const;
    [[nodiscard]] const QList<PcsDisplayDevice> &devices() const { return _devices; }
    [[nodiscard]] QVariantList deviceList() const;
    [[nodiscard]] bool loadingDevices() const { return _loadingDevices > 0; }
    [[nodiscard]] const QString &assigningDeviceId() const { return _assigningDeviceId; }
    [[nodiscard]] const QString &theme() const { return _theme; }
    [[nodiscard]] const QString &layout() const { return _layout; }
    [[nodiscard]] const QString &scale() const { return _scale; }
    [[nodiscard]] const QString &teamLogoDataUrl() const { return _teamLogoDataUrl; }
    [[nodiscard]] const QString &sponsorLogoDataUrl() const { return _sponsorLogoDataUrl; }
    [[nodiscard]] bool savingBranding() const { return _savingBranding; }
    [[nodiscard]] bool startWithWindows() const { return _startWithWindows; }
    [[nodiscard]] const QDateTime &lastSentAt() const { return _lastSentAt; }
    [[nodiscard]] QString filePath() const { return _reader.path(); }
    [[nodiscard]] bool fileChosen() const { return !_reader.chosenPath().isEmpty(); }
    [[nodiscard]] QString feedMatchId() const;
    [[nodiscard]] QString clubId() const;
    [[nodiscard]] bool disposed() const { return _disposed; }
    // Whether a file read, a feed write (a publish or the stop), or any operation at all is
    // under way or waiting to run (for tests and tools).
    [[nodiscard]] bool reading() const { return _reads.running(); }
    [[nodiscard]] bool publishing() const { return _feedWrites.running(); }
    [[nodiscard]] bool busy() const
    {
        return _reads.busy() || _feedWrites.busy() || _renewing || _loadingDevices > 0 ||
               _savingBranding || !_assigningDeviceId.isEmpty();
    }
    // Whether the scoreboard file's folder is being watched.
    [[nodiscard]] bool watchingFile() const;

    // ---- Operations --------------------------------------------------------------------------
    // The operations below report their outcomes as status texts and do not fail, except where
    // the preference store or the start-at-login registration fails: that ends the operation
    // there and is passed on.

    // Loads the remembered choices and the cloud state, reads the file, loads the displays,
    // resumes sharing when it was on, then starts the timers (and the file watch). Ends early,
    // resuming nothing and starting no timer, when the controller is disposed meanwhile.
    QCoro::Task<> initialize();
    // Turns sharing on (when there is a score) and publishes at once; remembers the source and
    // the sharing choice unless `remember` is false.
    QCoro::Task<> startSharing(bool remember = true);
    // Turns sharing off, drops a waiting publish and waits for the one under way, then stops
    // the feed (unless sharing was started again meanwhile: the newer sharing keeps the feed);
    // remembers sharing as off unless `remember` is false.
    QCoro::Task<> stopSharing(bool remember = true);
    // Reads the PCS Pro scoreboard file at `path` from now on, remembered for the next start;
    // an empty path is the same as `findScoreboardFileAutomatically`. Reads it at once.
    Q_INVOKABLE void chooseScoreboardFile(const QString &path);
    // Finds the PCS Pro scoreboard file where PCS Pro writes it again, remembered for the next
    // start. Reads it at once.
    Q_INVOKABLE void findScoreboardFileAutomatically();
    // Changes the source while not sharing; `bluetoothSnapshot` is the capture's current one.
    void selectSource(CompanionScoreSource source, PcsScoreSnapshotPtr bluetoothSnapshot);
    // The Bluetooth capture's current snapshot, or none; ignored unless the source is Bluetooth.
    void updateBluetoothSnapshot(PcsScoreSnapshotPtr snapshot);
    QCoro::Task<> refreshDevices();
    // Releases the display when it shows this feed; otherwise assigns it (only while sharing).
    QCoro::Task<> assignDisplay(PcsDisplayDevice device);
    // Save the branding with one logo changed (an empty text removes it); dropped while a save
    // is under way.
    QCoro::Task<> setTeamLogo(QString dataUrl);
    QCoro::Task<> setSponsorLogo(QString dataUrl);
    // Display appearance: a value that is not accepted changes nothing.
    Q_INVOKABLE void setTheme(const QString &name);
    Q_INVOKABLE void setLayout(const QString &name);
    Q_INVOKABLE void setScale(const QString &name);
    QCoro::Task<> setStartWithWindows(bool on);
    // Before the application exits: stops the timers, stops sharing without changing the
    // remembered choice, and closes the repository.
    QCoro::Task<> close();
    // The home screen goes away: stops the timers, closes the repository and silences all
    // notifications. Work under way runs to its end unseen.
    void dispose();

    // ---- For the screens: start an operation without waiting --------------------------------
    Q_INVOKABLE void requestInitialize();
    Q_INVOKABLE void requestStartSharing();
    Q_INVOKABLE void requestStopSharing();
    // `selectSource` by name, with the Bluetooth snapshot last handed to
    // `updateBluetoothSnapshot`. An unknown name changes nothing.
    Q_INVOKABLE void selectSourceNamed(const QString &name);
    Q_INVOKABLE void requestRefreshDevices();
    // `assignDisplay` for the listed display with this id; an unknown id changes nothing.
    Q_INVOKABLE void requestAssignDisplay(const QString &deviceId);
    Q_INVOKABLE void requestTeamLogo(const QString &dataUrl);
    Q_INVOKABLE void requestSponsorLogo(const QString &dataUrl);
    Q_INVOKABLE void requestStartWithWindows(bool on);

    // ---- The main loop (run by the timers; public for tests) ---------------------------------
    // One tick: read the file, then publish if needed.
    QCoro::Task<> _tick();
    // Reads the file unless a read is under way.
    QCoro::Task<> _readFile();
    // Publishes when sharing, with a score, and the publish key changed or ten seconds passed
    // (or `force`). While a feed write is under way the publish waits for it, in place of any
    // waiting one, unless it repeats the publish under way (and is not forced); a publish that
    // has run three seconds while a newer one waits is abandoned for it. Ends when the publish
    // it started has ended, or at once when it started none.
    QCoro::Task<> _publishIfNeeded(bool force = false);
    // The read a change of the file leads to, after the read under way if there is one: a failed
    // read changes nothing (the file may be caught in the middle of a rewrite); a good one is
    // published if its key changed.
    QCoro::Task<> _readChangedFile();
    // While sharing: renews the claims of the displays showing the feed, then reloads the list.
    QCoro::Task<> _renewDisplays();
    // "{signature}|{source status}|{theme}|{layout}|{scale}".
    [[nodiscard]] QString _publishKey() const;
    // "file-error" while the PCS Pro file cannot be read and PCS Pro is the source; "live".
    [[nodiscard]] QString _sourceStatus() const;
    // The status text of a failure.
    [[nodiscard]] static QString _message(const std::exception &failure);
    [[nodiscard]] static QString _message(std::exception_ptr failure);

Q_SIGNALS:
    // After the group signals below, whenever anything the screens show changed.
    void changed();
    // status, sharing, source, sourceLabel
    void statusChanged();
    void lastSentAtChanged();
    // hasSnapshot, snapshot
    void snapshotChanged();
    // devices
    void devicesChanged();
    // loadingDevices, assigningDeviceId
    void deviceActivityChanged();
    // theme, layout, scale
    void appearanceChanged();
    // teamLogoDataUrl, sponsorLogoDataUrl, savingBranding
    void brandingChanged();
    void startWithWindowsChanged();
    // filePath, fileChosen
    void scoreboardFileChanged();

private:
    // A tick's or a choice's read reports a failure; a change event's read and a choice's read
    // publish what they read at once.
    enum class ReadCause { tick, fileChanged, fileChosen };
    // One publish: what `repository.publish` is given, and its publish key.
    struct Publication
    {
        PcsScoreSnapshotPtr snapshot;
        QString layout;
        QString scale;
        QString sourceStatus;
        QString theme;
        QString key;
    };
    // What the screens were last told, to tell only what changed. The file's last snapshot and
    // error are part of it: they are what selecting PCS Pro shows, and what sharing publishes.
    struct Shown
    {
        QString status;
        bool sharing = false;
        CompanionScoreSource source = CompanionScoreSource::pcsPro;
        QDateTime lastSentAt;
        PcsScoreSnapshotPtr snapshot;
        PcsScoreSnapshotPtr fileSnapshot;
        QString fileError;
        QList<PcsDisplayDevice> devices;
        bool loadingDevices = false;
        QString assigningDeviceId;
        QString theme;
        QString layout;
        QString scale;
        QString teamLogoDataUrl;
        QString sponsorLogoDataUrl;
        bool savingBranding = false;
        bool startWithWindows = false;
        QString filePath;
        bool fileChosen = false;
    };

    // The jobs of the two runners.
    QCoro::Task<> _readFileFor(ReadCause cause);
    QCoro::Task<> _publish(Publication publication);
    QCoro::Task<> _stopFeed();
    QCoro::Task<> _saveBranding(ScoreboardBranding branding);
    void _appearanceSet();
    void _startTimers();
    void _stopTimers();
    void _watchChanged(bool folder);
    void _armWatch();
    void _setStatus(QString status) { _status = std::move(status); }
    [[nodiscard]] Shown _shownNow() const;
    // Tells the listeners what changed since they were last told.
    void _notify();
    // The preference store, opened when first needed.
    PreferenceStore &_preferences();
    // Runs an operation started for the screens to its end; failures of the preference store or
    // the start-at-login registration end it silently.
    static QCoro::Task<> _runDetached(QCoro::Task<> operation);

    PcsProFileReader _reader;
    std::unique_ptr<PcsProCompanionRepository> _repository;
    PcsProCompanionOptions _options;
    // Shared with every running operation: false once the controller is destroyed, so that no
    // operation resumes into a controller that is gone. Checked after every co_await.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

    std::unique_ptr<PeriodicTimer> _tickTimer;
    std::unique_ptr<PeriodicTimer> _renewTimer;
    QPointer<QFileSystemWatcher> _watcher;
    QPointer<QTimer> _watchSettleTimer;

    // At most one file read, and one more after it for a change seen meanwhile.
    CoalescingRunner _reads;
    // At most one feed write (a publish or the stop), and the newest publish after it.
    CoalescingRunner _feedWrites;
    bool _renewing = false;
    bool _disposed = false;
    bool _closed = false;
    QString _lastPublishedKey;
    qint64 _lastPublishedAt = 0;
    QDateTime _lastSentAt;
    Shown _shown;

    PcsScoreSnapshotPtr _snapshot;
    PcsScoreSnapshotPtr _fileSnapshot;
    PcsScoreSnapshotPtr _bluetoothSnapshot;
    CompanionScoreSource _source = CompanionScoreSource::pcsPro;
    QList<PcsDisplayDevice> _devices;
    // Loads under way, and the number of the newest load whose list was taken.
    int _loadingDevices = 0;
    quint64 _devicesLoadsStarted = 0;
    quint64 _devicesLoadTaken = 0;
    QString _status;
    QString _fileError;
    QString _theme;
    QString _layout;
    QString _scale;
    bool _sharing = false;
    bool _startWithWindows = false;
    QString _assigningDeviceId;
    QString _teamLogoDataUrl;
    QString _sponsorLogoDataUrl;
    bool _savingBranding = false;
};

} // namespace scoriva
