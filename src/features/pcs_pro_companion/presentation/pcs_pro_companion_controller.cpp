// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "pcs_pro_companion_controller.h"

#include "core/errors.h"
#include "core/preference_store.h"
#include "core/start_at_login.h"
#include "core/timer_source.h"
#include "features/pcs_pro_companion/data/pcs_pro_companion_repository.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace scoriva {

namespace {

// Preference keys; renaming any of them loses the value stored under the old name.
const QString sourceKey = u"companionScoreSource"_s;
const QString resumeKey = u"pcsProResumeSharing"_s;
const QString themeKey = u"scoreboardTheme"_s;
const QString layoutKey = u"scoreboardLayout"_s;
const QString scaleKey = u"scoreboardScale"_s;
// The scoreboard file the user chose; empty or none: found where PCS Pro writes it.
const QString scoreboardFileKey = u"pcsProScoreboardFile"_s;

// Each tick re-reads the file and may republish; each renewal keeps assigned displays bound to the
// feed.
constexpr std::chrono::milliseconds tickPeriod = 1s;
constexpr std::chrono::milliseconds renewPeriod = 30s;
// An unchanged state is published again after this long, which keeps the feed's lease alive.
constexpr qint64 refreshAfterMs = 10000;
// A publish still running after this long while a newer score waits is abandoned for it.
constexpr std::chrono::milliseconds abandonAfter = 3s;
// The key of the feed's stop among the feed writes, and of every file read.
const QString stopKey = u"stop"_s;
const QString readKey = u"read"_s;

// Looked for as a substring of a failure's status text to tell that the feed was refused because
// it is held elsewhere.
const QString anotherCompanion = u"active PCS Pro companion"_s;

} // namespace

// ---- Score sources -----------------------------------------------------------------------------

QString companionScoreSourceName(CompanionScoreSource source)
{
    // Any value other than the Bluetooth one gives "pcsPro"; companionScoreSourceFromName accepts
    // these names back.
    switch (source) {
    case CompanionScoreSource::pcsPro:
        break;
    case CompanionScoreSource::playCricketBluetooth:
        return u"playCricketBluetooth"_s;
    }
    return u"pcsPro"_s;
}

QString companionScoreSourceLabel(CompanionScoreSource source)
{
    switch (source) {
    case CompanionScoreSource::pcsPro:
        break;
    case CompanionScoreSource::playCricketBluetooth:
        return u"Play-Cricket Scorer"_s;
    }
    return u"PCS Pro"_s;
}

// Exact, case-sensitive match; anything else gives nullopt, which selectSourceNamed ignores.
std::optional<CompanionScoreSource> companionScoreSourceFromName(QStringView name)
{
    if (name == u"pcsPro")
        return CompanionScoreSource::pcsPro;
    if (name == u"playCricketBluetooth")
        return CompanionScoreSource::playCricketBluetooth;
    return std::nullopt;
}

// The lambdas capture the registration by reference, so it must outlive the returned control.
StartAtLoginControl StartAtLoginControl::of(StartAtLogin &registration)
{
    return StartAtLoginControl{[&registration] { return registration.isEnabled(); },
                               [&registration](bool on) {
                                   if (on)
                                       registration.enable();
                                   else
                                       registration.disable();
                               }};
}

// ---- Construction ------------------------------------------------------------------------------

PcsProCompanionController::PcsProCompanionController(
    PcsProFileReader reader, std::unique_ptr<PcsProCompanionRepository> repository,
    PcsProCompanionOptions options, QObject *parent)
    : QObject(parent), _reader(std::move(reader)), _repository(std::move(repository)),
      _options(std::move(options)),
      _feedWrites({.abandonAfter = abandonAfter,
                   .abandon = [this] { _repository->abandonPublish(); }}),
      _status(u"Starting companion…"_s), _theme(themes().first()), _layout(layouts().first()),
      _scale(scales().first())
{
    // Seeds the last announced state, so the first _notify emits only for changes made after
    // construction.
    _shown = _shownNow();
}

PcsProCompanionController::~PcsProCompanionController()
{
    // First, so that work resumed by closing the repository finds the controller gone.
    *_alive = false;
    // Skipped after dispose(), which has already stopped the timers and disposed of the
    // repository.
    if (!_disposed) {
        _disposed = true;
        _stopTimers();
        _repository->dispose();
    }
}

// The first entry of each list is the default set in the constructor; stored or requested names
// not in the list are ignored.
QStringList PcsProCompanionController::themes()
{
    return {u"default"_s, u"red"_s, u"green"_s, u"yellow"_s, u"purple"_s, u"monochrome"_s};
}

QStringList PcsProCompanionController::layouts()
{
    return {u"detailed"_s, u"compact"_s, u"minimal"_s};
}

QStringList PcsProCompanionController::scales()
{
    return {u"standard"_s, u"large"_s};
}

// ---- State for the screens ---------------------------------------------------------------------

QVariantMap PcsProCompanionController::snapshotMap() const
{
    // With no snapshot the map is empty, which screens take as no score.
    if (!_snapshot)
        return {};
    QVariantMap map = _snapshot->toJsonObject().toVariantMap();
    map.insert(u"score"_s, _snapshot->score());
    map.insert(u"oversLabel"_s, _snapshot->oversLabel());
    return map;
}

QVariantList PcsProCompanionController::deviceList() const
{
    // Read once, so every device is compared against the same match id.
    const QString feed = feedMatchId();
    QVariantList list;
    list.reserve(_devices.size());
    for (const PcsDisplayDevice &device : _devices) {
        list.append(QVariantMap{{u"id"_s, device.id},
                                {u"name"_s, device.name},
                                {u"currentMatchId"_s, device.currentMatchId},
                                {u"showsThisFeed"_s, device.currentMatchId == feed}});
    }
    return list;
}

QString PcsProCompanionController::feedMatchId() const
{
    return _repository->feedMatchId();
}

QString PcsProCompanionController::clubId() const
{
    return _repository->clubId();
}

bool PcsProCompanionController::watchingFile() const
{
    // True only while a folder is watched; a watched file alone does not count.
    return _watcher && !_watcher->directories().isEmpty();
}

QString PcsProCompanionController::_sourceStatus() const
{
    // The file error matters only for the file source; the Bluetooth source always reports live.
    return _source == CompanionScoreSource::pcsPro && !_fileError.isEmpty() ? u"file-error"_s
                                                                             : u"live"_s;
}

QString PcsProCompanionController::_publishKey() const
{
    // Joins the score signature with everything else a display shows. An equal key means an
    // unchanged publication; changing only the theme changes the key and so causes a new write.
    return QString((_snapshot ? _snapshot->signature() : QString()) + u'|' + _sourceStatus() +
                   u'|' + _theme + u'|' + _layout + u'|' + _scale);
}

QString PcsProCompanionController::_message(const std::exception &failure)
{
    return failureStatusText(failure);
}

QString PcsProCompanionController::_message(std::exception_ptr failure)
{
    return failureStatusText(std::move(failure));
}

PcsProCompanionController::Shown PcsProCompanionController::_shownNow() const
{
    // A copy of every value the screens show, for _notify to compare against.
    return Shown{.status = _status,
                 .sharing = _sharing,
                 .source = _source,
                 .lastSentAt = _lastSentAt,
                 .snapshot = _snapshot,
                 .fileSnapshot = _fileSnapshot,
                 .fileError = _fileError,
                 .devices = _devices,
                 .loadingDevices = loadingDevices(),
                 .assigningDeviceId = _assigningDeviceId,
                 .theme = _theme,
                 .layout = _layout,
                 .scale = _scale,
                 .teamLogoDataUrl = _teamLogoDataUrl,
                 .sponsorLogoDataUrl = _sponsorLogoDataUrl,
                 .savingBranding = _savingBranding,
                 .startWithWindows = _startWithWindows,
                 .filePath = filePath(),
                 .fileChosen = fileChosen()};
}

namespace {

// Two snapshots that show the same score (a read of an unchanged file gives a new snapshot).
// Compared field by field, which costs far less than their signatures.
bool sameScore(const PcsScoreSnapshotPtr &a, const PcsScoreSnapshotPtr &b)
{
    // True for equal pointers (two nulls included) or for two non-null snapshots with equal
    // contents.
    return a == b || (a && b && *a == *b);
}

} // namespace

void PcsProCompanionController::_notify()
{
    // After dispose nothing is compared or emitted.
    if (_disposed)
        return;
    // Compares now with the last announced state and groups the differences, so each signal fires
    // only for its own group.
    Shown now = _shownNow();
    const Shown &was = _shown;
    const bool status =
        now.status != was.status || now.sharing != was.sharing || now.source != was.source;
    const bool lastSentAt = now.lastSentAt != was.lastSentAt;
    const bool snapshot = !sameScore(now.snapshot, was.snapshot);
    const bool file =
        !sameScore(now.fileSnapshot, was.fileSnapshot) || now.fileError != was.fileError;
    const bool devices = now.devices != was.devices;
    const bool deviceActivity = now.loadingDevices != was.loadingDevices ||
                                now.assigningDeviceId != was.assigningDeviceId;
    const bool appearance =
        now.theme != was.theme || now.layout != was.layout || now.scale != was.scale;
    const bool branding = now.teamLogoDataUrl != was.teamLogoDataUrl ||
                          now.sponsorLogoDataUrl != was.sponsorLogoDataUrl ||
                          now.savingBranding != was.savingBranding;
    const bool startWithWindows = now.startWithWindows != was.startWithWindows;
    const bool scoreboardFile = now.filePath != was.filePath || now.fileChosen != was.fileChosen;
    if (!(status || lastSentAt || snapshot || file || devices || deviceActivity || appearance ||
          branding || startWithWindows || scoreboardFile))
        return;
    // Stored before any signal, so a listener that changes state and calls _notify again compares
    // against these values.
    _shown = std::move(now);
    // A listener may dispose of the controller, or destroy it: nothing more is told then.
    const QPointer<PcsProCompanionController> self(this);
    const auto tell = [&](bool changed, void (PcsProCompanionController::*signal)()) {
        if (changed && self && !_disposed)
            Q_EMIT(this->*signal)();
    };
    tell(status, &PcsProCompanionController::statusChanged);
    tell(lastSentAt, &PcsProCompanionController::lastSentAtChanged);
    tell(snapshot, &PcsProCompanionController::snapshotChanged);
    tell(devices, &PcsProCompanionController::devicesChanged);
    tell(deviceActivity, &PcsProCompanionController::deviceActivityChanged);
    tell(appearance, &PcsProCompanionController::appearanceChanged);
    tell(branding, &PcsProCompanionController::brandingChanged);
    tell(startWithWindows, &PcsProCompanionController::startWithWindowsChanged);
    tell(scoreboardFile, &PcsProCompanionController::scoreboardFileChanged);
    // changed follows the group signals whenever anything differed.
    tell(true, &PcsProCompanionController::changed);
}

PreferenceStore &PcsProCompanionController::_preferences()
{
    // Created on first use when none was injected; later calls return the same store.
    if (!_options.preferences)
        _options.preferences = std::make_shared<SettingsPreferenceStore>();
    return *_options.preferences;
}

// Catches everything, so a task started without an awaiter cannot end with an unhandled exception;
// the request methods and timers start their tasks through it.
QCoro::Task<> PcsProCompanionController::_runDetached(QCoro::Task<> operation)
{
    try {
        co_await std::move(operation);
    } catch (...) {
        // A failure of the preference store or of the start-at-login registration: the
        // operation has ended there, without a status text.
    }
}

// ---- Start -------------------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionController::initialize()
{
    // A copy of the shared flag that stays valid after the controller is destroyed; every resume
    // checks it before touching members.
    const auto alive = _alive;
    if (_disposed || _closed)
        co_return;
    // Disposed, or closed for the application's exit: the start ends where it is.
    const auto gone = [&] { return !*alive || _disposed || _closed; };

    // The remembered choices.
    _preferences();
    // Held locally, so the store stays alive across the awaits below.
    const std::shared_ptr<PreferenceStore> preferences = _options.preferences;
    // Only the stored Bluetooth name changes the source; any other value keeps the file source.
    if (preferences->text(sourceKey) == u"playCricketBluetooth"_s) {
        _source = CompanionScoreSource::playCricketBluetooth;
        _setStatus(u"Waiting for a complete Play-Cricket score."_s);
    }
    if (const auto theme = preferences->text(themeKey); theme && themes().contains(*theme))
        _theme = *theme;
    if (const auto layout = preferences->text(layoutKey); layout && layouts().contains(*layout))
        _layout = *layout;
    if (const auto scale = preferences->text(scaleKey); scale && scales().contains(*scale))
        _scale = *scale;
    // A stored empty path is passed on too; by the key's rule, empty means the file is found where
    // it is normally written.
    if (const auto file = preferences->text(scoreboardFileKey))
        _reader.choose(*file);

    // Cloud state that may be missing without harm: each part's failure is ignored unseen and
    // does not keep the next part from loading (the branding is loaded whether or not the
    // server clock could be read).
    try {
        // When no registration was given, _startWithWindows keeps its initial value.
        if (_options.startAtLogin)
            _startWithWindows = _options.startAtLogin.isEnabled();
    } catch (...) {
    }
    try {
        co_await _repository->syncClock();
    } catch (...) {
    }
    // Checked after every await: the controller may have been destroyed, disposed of or closed in
    // the meantime.
    if (gone())
        co_return;
    try {
        const ScoreboardBranding branding = co_await _repository->branding();
        if (gone())
            co_return;
        _teamLogoDataUrl = branding.teamLogoDataUrl;
        _sponsorLogoDataUrl = branding.sponsorLogoDataUrl;
    } catch (...) {
    }
    if (gone())
        co_return;

    // The file is read before sharing is resumed, because resuming needs a snapshot.
    co_await _readFile();
    if (gone())
        co_return;
    co_await refreshDevices();
    if (gone())
        co_return;

    // Sharing the user started in the meantime is left as it is.
    if (!_sharing && _snapshot) {
        // Resumes only on a stored true; an unset or false value just reports the source as
        // connected.
        if (preferences->boolean(resumeKey) == true) {
            co_await startSharing(false);
            if (gone())
                co_return;
        } else {
            _setStatus(QString(sourceLabel() + u" connected. Select Start sharing when ready."_s));
        }
    }

    // The timers start only after the start-up reads and loads have finished.
    _startTimers();
    _notify();
}

void PcsProCompanionController::_startTimers()
{
    // An injected timer source replaces the system one.
    TimerSource &timers = _options.timers ? *_options.timers : TimerSource::system();
    // Each tick also re-arms the watch, so a folder or file that appeared since the last tick gets
    // watched.
    _tickTimer = timers.startPeriodic(tickPeriod, [this] {
        _runDetached(_tick());
        _armWatch();
    });
    _renewTimer = timers.startPeriodic(renewPeriod, [this] { _runDetached(_renewDisplays()); });

    // Created once; a later call keeps the existing watcher.
    if (_options.watchFile && !_watcher) {
        _watcher = new QFileSystemWatcher(this);
        connect(_watcher, &QFileSystemWatcher::fileChanged, this,
                [this](const QString &) { _watchChanged(false); });
        connect(_watcher, &QFileSystemWatcher::directoryChanged, this,
                [this](const QString &) { _watchChanged(true); });
        // The first change event starts this single-shot timer and later events leave it running,
        // so a burst leads to one read, watchSettle after its first event.
        _watchSettleTimer = new QTimer(this);
        _watchSettleTimer->setSingleShot(true);
        _watchSettleTimer->setTimerType(Qt::PreciseTimer);
        _watchSettleTimer->setInterval(_options.watchSettle);
        connect(_watchSettleTimer, &QTimer::timeout, this,
                [this] { _runDetached(_readChangedFile()); });
        _armWatch();
    }
}

void PcsProCompanionController::_stopTimers()
{
    _tickTimer.reset();
    _renewTimer.reset();
    // Set to null first, so _armWatch and _watchChanged find no watcher; deleteLater defers
    // deletion past any signal still being delivered.
    if (QFileSystemWatcher *watcher = std::exchange(_watcher, nullptr)) {
        watcher->disconnect(this);
        watcher->deleteLater();
    }
    if (QTimer *settle = std::exchange(_watchSettleTimer, nullptr)) {
        settle->stop();
        settle->disconnect(this);
        settle->deleteLater();
    }
}

// ---- The file watch ----------------------------------------------------------------------------

void PcsProCompanionController::_armWatch()
{
    if (!_watcher)
        return;
    // Both the folder and the file are watched: the file watch sees rewrites in place, the folder
    // watch sees the file being created, removed or replaced.
    const QFileInfo file(_reader.path());
    const QString folder = file.absolutePath();
    // The file in use may have moved (found in another folder, or chosen): watch only its own.
    for (const QString &watched : _watcher->directories()) {
        if (watched != folder)
            _watcher->removePath(watched);
    }
    for (const QString &watched : _watcher->files()) {
        if (watched != file.absoluteFilePath())
            _watcher->removePath(watched);
    }
    // A path is added only if it exists; a missing one is tried again on the next tick.
    if (!_watcher->directories().contains(folder) && QFileInfo(folder).isDir())
        _watcher->addPath(folder);
    const QString path = file.absoluteFilePath();
    if (!_watcher->files().contains(path) && file.isFile())
        _watcher->addPath(path);
}

void PcsProCompanionController::_watchChanged(bool folder)
{
    if (!_watcher)
        return;
    if (folder) {
        // The folder's entries changed: the file may now be another one (replaced by renaming a
        // new file over it), so its watch is set up afresh.
        const QString path = QFileInfo(_reader.path()).absoluteFilePath();
        if (_watcher->files().contains(path))
            _watcher->removePath(path);
        _armWatch();
    }
    // Changes that come in a burst lead to one read once the burst has settled a little.
    if (_watchSettleTimer && !_watchSettleTimer->isActive())
        _watchSettleTimer->start();
}

QCoro::Task<> PcsProCompanionController::_readChangedFile()
{
    if (_disposed)
        co_return;
    // Forced: the read under way may have taken the file's text before this change.
    co_await _reads.run(readKey, [this] { return _readFileFor(ReadCause::fileChanged); }, true);
}

// ---- The main loop -----------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionController::_tick()
{
    const auto alive = _alive;
    co_await _readFile();
    // The publish is skipped if the controller went away during the read.
    if (!*alive)
        co_return;
    co_await _publishIfNeeded();
}

QCoro::Task<> PcsProCompanionController::_readFile()
{
    // Passes no force flag, unlike the reads started by a change event or a new choice.
    return _reads.run(readKey, [this] { return _readFileFor(ReadCause::tick); });
}

QCoro::Task<> PcsProCompanionController::_readFileFor(ReadCause cause)
{
    const auto alive = _alive;
    PcsScoreSnapshotPtr snapshot;
    std::exception_ptr failure;
    try {
        snapshot = co_await _reader.read();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;

    // A successful read always updates the file snapshot and clears the error, but it sets the
    // shown score only for the file source.
    if (!failure) {
        _fileSnapshot = snapshot;
        _fileError.clear();
        if (_source == CompanionScoreSource::pcsPro) {
            _snapshot = snapshot;
            if (!_sharing)
                _setStatus(u"PCS Pro connected. Ready to share."_s);
        }
        _notify();
    } else if (cause != ReadCause::fileChanged) {
        _fileError = _message(failure);
        if (!_sharing && _source == CompanionScoreSource::pcsPro)
            _setStatus(_fileError);
        _notify();
    }
    // A read started by a change event that fails (the file caught in the middle of a
    // rewrite, for instance) changes nothing: the next change or the next tick decides.

    // A changed or newly chosen file is published at once, without holding up the next read.
    if (!failure && cause != ReadCause::tick && !_disposed)
        _runDetached(_publishIfNeeded());
}

QCoro::Task<> PcsProCompanionController::_publishIfNeeded(bool force)
{
    // Nothing is written while not sharing or before any score exists.
    if (!_sharing || !_snapshot)
        co_return;
    // The values are captured now, so a write that waits sends the state as it was when requested.
    Publication publication{_snapshot, _layout, _scale, _sourceStatus(), _theme, _publishKey()};
    // An unchanged key is skipped until refreshAfterMs has passed since the last write. With
    // 10000, a tick 4 s after a write with the same key sends nothing, while one at 11 s resends.
    if (!force && publication.key == _lastPublishedKey &&
        _repository->now() - _lastPublishedAt < refreshAfterMs)
        co_return;
    const QString key = publication.key;
    co_await _feedWrites.run(
        key, [this, publication = std::move(publication)] { return _publish(publication); }, force);
}

QCoro::Task<> PcsProCompanionController::_publish(Publication publication)
{
    // Sharing may have ended while this publish waited.
    if (!_sharing)
        co_return;
    const auto alive = _alive;
    std::exception_ptr failure;
    try {
        co_await _repository->publish(publication.snapshot, publication.layout, publication.scale,
                                      publication.sourceStatus, publication.theme);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;

    // The stored resume flag is turned off only after _notify, so a failure of the store cannot
    // skip the notification.
    bool refused = false;
    if (!failure) {
        _lastPublishedKey = publication.key;
        _lastPublishedAt = _repository->now();
        _lastSentAt = QDateTime::currentDateTimeUtc();
        // After a successful write while the file has an error, the status says displays keep the
        // last valid score.
        if (_source == CompanionScoreSource::pcsPro && !_fileError.isEmpty())
            _setStatus(QString(_fileError + u" Displays retain the last valid score."_s));
        else
            _setStatus(QString(u"Sharing live from "_s + sourceLabel() + u'.'));
    } else if (!_feedWrites.abandoned()) { // an abandoned publish is followed by the newer one
        _setStatus(_message(failure));
        // Another companion holds the feed.
        refused = _status.contains(anotherCompanion);
        if (refused) {
            // Sharing ends and queued writes are dropped; below, resuming at the next start is
            // turned off.
            _sharing = false;
            _feedWrites.dropWaiting();
        }
    }
    _notify();
    if (refused)
        _preferences().setBoolean(resumeKey, false);
}

// ---- The scoreboard file ----------------------------------------------------------------------

void PcsProCompanionController::chooseScoreboardFile(const QString &path)
{
    if (_disposed)
        return;
    // Converted to native separators before it is both used and stored.
    const QString chosen = QDir::toNativeSeparators(path);
    _reader.choose(chosen);
    try {
        _preferences().setText(scoreboardFileKey, chosen);
    } catch (...) {
        // The choice holds for this run; the store's failure ends only the remembering.
    }
    // The watch is moved to the new file's folder before the file is read.
    _armWatch();
    _notify();
    // A read under way may have taken the file used before: the chosen one is read after it.
    _runDetached(
        _reads.run(readKey, [this] { return _readFileFor(ReadCause::fileChosen); }, true));
}

void PcsProCompanionController::findScoreboardFileAutomatically()
{
    // An empty path selects automatic finding, and it is remembered as empty.
    chooseScoreboardFile(QString());
}

// ---- Sharing -----------------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionController::startSharing(bool remember)
{
    // Without a score there is nothing to share, and the call does nothing.
    if (!_snapshot)
        co_return;
    _sharing = true;
    // Cleared so the forced first publish below is not taken for a repeat.
    _lastPublishedKey.clear();
    _setStatus(u"Connecting to Firebase…"_s);
    if (remember) {
        // The source is remembered together with the resume flag, so the next start restores both.
        _preferences().setText(sourceKey, sourceName());
        _preferences().setBoolean(resumeKey, true);
    }
    _notify();
    co_await _publishIfNeeded(true);
}

QCoro::Task<> PcsProCompanionController::stopSharing(bool remember)
{
    const auto alive = _alive;
    // Set before any await, so a publish that starts from here on returns at once.
    _sharing = false;
    if (remember)
        _preferences().setBoolean(resumeKey, false);

    // A publish that is under way could otherwise leave the feed live after the stop.
    _feedWrites.dropWaiting();
    co_await _feedWrites.runningEnded();
    if (!*alive)
        co_return;
    // Sharing started again while the publish finished: the newer sharing keeps the feed.
    if (_sharing)
        co_return;
    // The stop goes through the same _feedWrites as the publishes.
    co_await _feedWrites.run(stopKey, [this] { return _stopFeed(); }, true);
}

QCoro::Task<> PcsProCompanionController::_stopFeed()
{
    const auto alive = _alive;
    bool stopped = true;
    try {
        co_await _repository->stop();
    } catch (...) {
        stopped = false;
    }
    if (!*alive)
        co_return;
    // Either outcome ends with a status; a failed stop is not retried.
    _setStatus(stopped ? u"Sharing stopped. Displays retain the last score."_s
                       : u"Stopped locally. The Firebase feed will expire within one minute."_s);
    _notify();
}

void PcsProCompanionController::selectSource(CompanionScoreSource source,
                                             PcsScoreSnapshotPtr bluetoothSnapshot)
{
    // The source cannot change while sharing.
    if (_sharing)
        return;
    _source = source;
    if (source == CompanionScoreSource::playCricketBluetooth) {
        // Kept so that selectSourceNamed can pass it back when this source is chosen again.
        _bluetoothSnapshot = bluetoothSnapshot;
        _snapshot = std::move(bluetoothSnapshot);
    } else {
        // Switching to the file source shows the last file read, without reading again.
        _snapshot = _fileSnapshot;
    }
    if (_snapshot)
        _setStatus(QString(sourceLabel() + u" connected. Ready to share."_s));
    else if (source == CompanionScoreSource::playCricketBluetooth)
        _setStatus(u"Waiting for a complete Play-Cricket score."_s);
    else
        _setStatus(_fileError);
    _notify();
}

void PcsProCompanionController::updateBluetoothSnapshot(PcsScoreSnapshotPtr snapshot)
{
    // Stored even while another source is active, so choosing this source later starts from its
    // latest score.
    _bluetoothSnapshot = snapshot;
    if (_source != CompanionScoreSource::playCricketBluetooth)
        return;
    _snapshot = std::move(snapshot);
    if (!_sharing) {
        _setStatus(_snapshot ? u"Play-Cricket Scorer connected. Ready to share."_s
                             : u"Listening for a complete Play-Cricket score."_s);
    }
    _notify();
    if (_sharing)
        _runDetached(_publishIfNeeded());
}

// ---- Displays ----------------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionController::refreshDevices()
{
    const auto alive = _alive;
    // A counter rather than a flag, so overlapping loads keep the busy state until the last one
    // ends.
    ++_loadingDevices;
    // Each load takes a rising number, and only a result newer than the last accepted one replaces
    // the list; load 3 finishing after load 4 is ignored.
    const quint64 load = ++_devicesLoadsStarted;
    _notify();

    std::optional<QList<PcsDisplayDevice>> devices;
    std::exception_ptr failure;
    try {
        devices = co_await _repository->devices();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;

    if (devices) {
        // Loads may overlap (a refresh during a renewal): the newest list wins.
        if (load > _devicesLoadTaken) {
            _devices = std::move(*devices);
            _devicesLoadTaken = load;
        }
    } else {
        // On failure the previous list stays.
        _setStatus(QString(u"Could not load paired displays: "_s + _message(failure)));
    }
    --_loadingDevices;
    _notify();
}

QCoro::Task<> PcsProCompanionController::_renewDisplays()
{
    // _renewing keeps a renewal that outlasts the 30 s period from overlapping the next one.
    if (!_sharing || _renewing)
        co_return;
    const auto alive = _alive;
    _renewing = true;
    std::exception_ptr failure;
    try {
        co_await _repository->renewAssignedDisplays();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure) {
        _renewing = false;
        _setStatus(QString(u"Display connection: "_s + _message(failure)));
        _notify();
        co_return;
    }
    co_await refreshDevices();
    if (!*alive)
        co_return;
    _renewing = false;
}

QCoro::Task<> PcsProCompanionController::assignDisplay(PcsDisplayDevice device)
{
    // A display already showing this feed is released; any other is assigned, which requires
    // sharing.
    const bool release = device.currentMatchId == feedMatchId();
    if (!release && !_sharing) {
        _setStatus(u"Start sharing before assigning a display."_s);
        _notify();
        co_return;
    }
    const auto alive = _alive;
    // Marks the device as busy for the screens until the call ends.
    _assigningDeviceId = device.id;
    _notify();

    std::exception_ptr failure;
    try {
        co_await _repository->assign(device.id, release);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;

    if (!failure) {
        _setStatus(release ? QString(device.name + u" released."_s)
                           : QString(sourceLabel() + u" is now showing on "_s + device.name +
                                     u'.'));
        co_await refreshDevices();
        if (!*alive)
            co_return;
    } else {
        _setStatus(_message(failure));
    }
    _assigningDeviceId.clear();
    _notify();
}

// ---- Branding and appearance -------------------------------------------------------------------

QCoro::Task<> PcsProCompanionController::setTeamLogo(QString dataUrl)
{
    return _saveBranding(ScoreboardBranding{std::move(dataUrl), _sponsorLogoDataUrl});
}

QCoro::Task<> PcsProCompanionController::setSponsorLogo(QString dataUrl)
{
    return _saveBranding(ScoreboardBranding{_teamLogoDataUrl, std::move(dataUrl)});
}

QCoro::Task<> PcsProCompanionController::_saveBranding(ScoreboardBranding branding)
{
    // While a save is under way, further logo changes return without effect.
    if (_savingBranding)
        co_return;
    const auto alive = _alive;
    _savingBranding = true;
    _notify();

    std::exception_ptr failure;
    try {
        co_await _repository->saveBranding(branding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;

    if (!failure) {
        // The local logos change only after the repository has accepted them.
        _teamLogoDataUrl = branding.teamLogoDataUrl;
        _sponsorLogoDataUrl = branding.sponsorLogoDataUrl;
        _setStatus(u"Display branding saved."_s);
    } else {
        _setStatus(QString(u"Could not save display branding: "_s + _message(failure)));
    }
    _savingBranding = false;
    _notify();
}

void PcsProCompanionController::setTheme(const QString &name)
{
    if (!themes().contains(name))
        return;
    _theme = name;
    _appearanceSet();
}

void PcsProCompanionController::setLayout(const QString &name)
{
    if (!layouts().contains(name))
        return;
    _layout = name;
    _appearanceSet();
}

void PcsProCompanionController::setScale(const QString &name)
{
    if (!scales().contains(name))
        return;
    _scale = name;
    _appearanceSet();
}

void PcsProCompanionController::_appearanceSet()
{
    // Cleared so the next publish is not skipped as unchanged.
    _lastPublishedKey.clear();
    // Storing is a side line: its failure does not hold up the change.
    try {
        PreferenceStore &preferences = _preferences();
        preferences.setText(themeKey, _theme);
        preferences.setText(layoutKey, _layout);
        preferences.setText(scaleKey, _scale);
    } catch (...) {
    }
    _notify();
    if (_sharing)
        _runDetached(_publishIfNeeded(true));
}

QCoro::Task<> PcsProCompanionController::setStartWithWindows(bool on)
{
    // Without a registration the call does nothing.
    if (!_options.startAtLogin)
        co_return;
    _options.startAtLogin.setEnabled(on);
    // Read back rather than assumed, so the shown value is what the registration reports.
    _startWithWindows = _options.startAtLogin.isEnabled();
    _notify();
}

// ---- End ---------------------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionController::close()
{
    const auto alive = _alive;
    // _closed makes a running initialize stop at its next check.
    _closed = true;
    _stopTimers();
    if (_sharing) {
        // The stored resume choice is left unchanged, so the next start can resume sharing.
        co_await stopSharing(false);
        if (!*alive)
            co_return;
    }
    _repository->dispose();
}

void PcsProCompanionController::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    _stopTimers();
    _repository->dispose();
    // Listeners of changed are cut off; the other signals stay connected, but _notify emits
    // nothing once _disposed is set.
    disconnect(this, &PcsProCompanionController::changed, nullptr, nullptr);
}

// ---- For the screens ---------------------------------------------------------------------------

void PcsProCompanionController::requestInitialize()
{
    // Runs detached; any failure inside is swallowed by _runDetached.
    _runDetached(initialize());
}

void PcsProCompanionController::requestStartSharing()
{
    _runDetached(startSharing());
}

void PcsProCompanionController::requestStopSharing()
{
    _runDetached(stopSharing());
}

void PcsProCompanionController::selectSourceNamed(const QString &name)
{
    if (const auto source = companionScoreSourceFromName(name))
        selectSource(*source, _bluetoothSnapshot);
}

void PcsProCompanionController::requestRefreshDevices()
{
    _runDetached(refreshDevices());
}

void PcsProCompanionController::requestAssignDisplay(const QString &deviceId)
{
    // An unknown id does nothing; the device passed on is the stored copy.
    for (const PcsDisplayDevice &device : std::as_const(_devices)) {
        if (device.id == deviceId) {
            _runDetached(assignDisplay(device));
            return;
        }
    }
}

void PcsProCompanionController::requestTeamLogo(const QString &dataUrl)
{
    _runDetached(setTeamLogo(dataUrl));
}

void PcsProCompanionController::requestSponsorLogo(const QString &dataUrl)
{
    _runDetached(setSponsorLogo(dataUrl));
}

void PcsProCompanionController::requestStartWithWindows(bool on)
{
    _runDetached(setStartWithWindows(on));
}

} // namespace scoriva
