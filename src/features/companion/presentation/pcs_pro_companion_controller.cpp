// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "pcs_pro_companion_controller.h"

#include "companion_logging.h"
#include "companion_preference_keys.h"
#include "core/errors.h"
#include "core/preference_store.h"
#include "core/run_detached.h"
#include "core/start_at_login.h"
#include "core/timer_source.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace scoriva {

namespace {

constexpr std::chrono::milliseconds tickPeriod = 1s;
constexpr std::chrono::milliseconds renewPeriod = 30s;

const QString waitingForBluetooth = u"Waiting for a complete Play-Cricket score."_s;
const QString listeningForBluetooth = u"Listening for a complete Play-Cricket score."_s;

} // namespace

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
    : QObject(parent), _repository(std::move(repository)), _options(std::move(options))
{
    if (!_options.preferences)
        _options.preferences = std::make_shared<SettingsPreferenceStore>();
    const std::shared_ptr<PreferenceStore> &preferences = _options.preferences;
    _status = std::make_unique<CompanionStatus>(u"Starting companion…"_s, StatusKind::Progress);
    _scoreFile = std::make_unique<ScoreboardFileSource>(std::move(reader), preferences,
                                                        _options.clocks.steady);
    _score = std::make_unique<ScoreSourceSelection>(*_scoreFile);
    _appearance = std::make_unique<DisplayAppearance>(*_repository, *_status, preferences);
    TimerSource &timers = _options.timers ? *_options.timers : TimerSource::system();
    _feed = std::make_unique<FeedPublisher>(*_repository, *_status, *_score, *_appearance,
                                            preferences, timers, _options.clocks);
    _displays = std::make_unique<CompanionDisplays>(
        *_repository, *_status,
        CompanionDisplays::Context{.sharing = [this] { return _feed->sharing(); },
                                   .sourceLabel = [this] { return _score->sourceLabel(); }});
    _probe = std::make_unique<PlayCricketBluetoothProbe>(_options.bluetoothCapture);
    _wire();
}

PcsProCompanionController::~PcsProCompanionController()
{
    // First, so that work resumed by closing the repository finds the controller gone.
    _lifetime.end();
    if (!_disposed)
        dispose();
}

void PcsProCompanionController::_wire()
{
    const auto tell = [this] { Q_EMIT changed(); };
    connect(_status.get(), &CompanionStatus::changed, this, [this] {
        Q_EMIT statusChanged();
        Q_EMIT changed();
    });
    connect(_scoreFile.get(), &ScoreboardFileSource::fileChanged, this, tell);
    connect(_scoreFile.get(), &ScoreboardFileSource::readEnded, this,
            [this](ScoreboardFileSource::ReadCause, bool ok) { _fileRead(ok); });
    connect(_score.get(), &ScoreSourceSelection::sourceChanged, this, tell);
    connect(_score.get(), &ScoreSourceSelection::snapshotChanged, this, tell);
    connect(_score.get(), &ScoreSourceSelection::snapshotChanged, this,
            &PcsProCompanionController::_scoreChanged);
    // Every change of the capture hands its score (or none) to the selection, which tells only
    // another score.
    connect(_probe.get(), &PlayCricketBluetoothProbe::changed, this, [this] {
        _score->updateBluetoothSnapshot(_probe->snapshot());
        _captureChanged();
    });
    connect(_feed.get(), &FeedPublisher::sharingChanged, this, tell);
    connect(_feed.get(), &FeedPublisher::lastSentAtChanged, this, tell);
    connect(_displays.get(), &CompanionDisplays::devicesChanged, this, tell);
    connect(_displays.get(), &CompanionDisplays::activityChanged, this, tell);
    connect(_displays.get(), &CompanionDisplays::lostChanged, this, tell);
    // When the cloud answers again after an outage, the display claims are renewed at once
    // rather than at the next thirty-second turn (the claims' lease may have lapsed meanwhile).
    connect(_feed.get(), &FeedPublisher::published, this, [this](bool ok, bool recovered) {
        if (ok && (recovered || _displays->renewalFailed()))
            runDetached(_displays->renew());
    });
    // The displays showing the feed are watched while it is shared.
    connect(_feed.get(), &FeedPublisher::sharingChanged, _displays.get(),
            &CompanionDisplays::followSharing);
    connect(_appearance.get(), &DisplayAppearance::appearanceChanged, this, tell);
    connect(_appearance.get(), &DisplayAppearance::brandingChanged, this, tell);
}

QString PcsProCompanionController::clubId() const
{
    return _repository->clubId();
}

bool PcsProCompanionController::busy() const
{
    return _scoreFile->busy() || _feed->busy() || _displays->busy() ||
           _appearance->savingBranding();
}

// ---- Start -------------------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionController::initialize()
{
    const LifetimeToken alive = _lifetime.token();
    if (_disposed || _closed)
        co_return;
    // Disposed, or closed for the application's exit: the start ends where it is.
    const auto gone = [&] { return !alive || _disposed || _closed; };

    // The Bluetooth capture, followed from here on. A capture that cannot tell its state shows
    // as "error" in the probe; nothing of it holds up the start.
    try {
        co_await _probe->initialize();
    } catch (...) {
        qCDebug(lcCompanion, "Following the Bluetooth capture failed: %s",
                qUtf8Printable(failureDescription(std::current_exception())));
    }
    if (gone())
        co_return;

    // The remembered choices.
    const std::shared_ptr<PreferenceStore> preferences = _options.preferences;
    if (preferences->text(preferenceKey::scoreSource) == u"playCricketBluetooth"_s) {
        _score->select(CompanionScoreSource::playCricketBluetooth, _score->bluetoothSnapshot());
        _tellBluetoothWait();
    }
    _appearance->restore();
    _scoreFile->restoreChoice();

    // Cloud state that may be missing without harm: each part's failure is ignored unseen and
    // does not keep the next part from loading (the branding is loaded whether or not the
    // server clock could be read).
    try {
        if (_options.startAtLogin && _options.startAtLogin.isEnabled() != _startWithWindows) {
            _startWithWindows = !_startWithWindows;
            Q_EMIT startWithWindowsChanged();
            Q_EMIT changed();
        }
    } catch (...) {
        qCDebug(lcCompanion, "Start at login could not be read: %s",
                qUtf8Printable(failureDescription(std::current_exception())));
    }
    try {
        co_await _repository->syncClock();
    } catch (...) {
        qCDebug(lcCompanion, "The server clock could not be read: %s",
                qUtf8Printable(failureDescription(std::current_exception())));
    }
    if (gone())
        co_return;
    co_await _appearance->loadBranding();
    if (gone())
        co_return;

    if (_options.readFile)
        co_await _scoreFile->read();
    if (gone())
        co_return;
    co_await _displays->refresh();
    if (gone())
        co_return;

    // Sharing the user started in the meantime is left as it is.
    if (!_feed->sharing() && _score->hasSnapshot()) {
        if (preferences->boolean(preferenceKey::resumeSharing) == true) {
            co_await _feed->start(false);
            if (gone())
                co_return;
        } else {
            _status->set(StatusKind::Ready, _score->sourceLabel() +
                                                u" connected. Select Start sharing when ready."_s);
        }
    }
    _startTimers();
}

void PcsProCompanionController::_startTimers()
{
    TimerSource &timers = _options.timers ? *_options.timers : TimerSource::system();
    if (_options.readFile) {
        _tickTimer = timers.startPeriodic(tickPeriod, [this] {
            runDetached(_scoreFile->read());
            _scoreFile->rearmWatch();
        });
    }
    _renewTimer = timers.startPeriodic(renewPeriod, [this] { runDetached(_displays->renew()); });
    if (_options.readFile && _options.watchFile)
        _scoreFile->startWatching(_options.watchSettle);
}

void PcsProCompanionController::_stopTimers()
{
    _tickTimer.reset();
    _renewTimer.reset();
    _scoreFile->stopWatching();
}

// ---- The main loop -----------------------------------------------------------------------------

void PcsProCompanionController::_fileRead(bool ok)
{
    // The feed follows the score and its source status from here.
    _score->takeFileScore();
    const bool shown = _score->source() == CompanionScoreSource::pcsPro && !_feed->sharing();
    if (!shown)
        return;
    if (ok)
        _status->set(StatusKind::Ready, u"PCS Pro connected. Ready to share."_s);
    else
        _tellFileFailure();
}

void PcsProCompanionController::_tellFileFailure()
{
    // A file caught in the middle of PCS Pro's rewrite is under way, not failed, until it has
    // stayed that way for a while.
    if (const QString &writing = _scoreFile->pendingError(); !writing.isEmpty())
        _status->set(StatusKind::Progress, writing);
    else
        _status->set(StatusKind::Failure, _scoreFile->error());
}

// ---- Sources -----------------------------------------------------------------------------------

void PcsProCompanionController::selectSource(CompanionScoreSource source)
{
    if (_feed->sharing())
        return;
    _score->select(source, _score->bluetoothSnapshot());
    if (_score->hasSnapshot())
        _status->set(StatusKind::Ready, _score->sourceLabel() + u" connected. Ready to share."_s);
    else if (source == CompanionScoreSource::playCricketBluetooth)
        _tellBluetoothWait();
    else
        _tellFileFailure();
}

void PcsProCompanionController::_scoreChanged()
{
    if (_score->source() != CompanionScoreSource::playCricketBluetooth || _feed->sharing())
        return;
    if (_score->hasSnapshot())
        _status->set(StatusKind::Ready, u"Play-Cricket Scorer connected. Ready to share."_s);
    else
        _tellBluetoothWait();
}

void PcsProCompanionController::_captureChanged()
{
    // Only a change of the capture's own state: a message that leaves it as it was does not
    // replace the news of another part.
    const BluetoothCaptureState &capture = _probe->state();
    if (capture == _toldCapture)
        return;
    _toldCapture = capture;
    if (_score->source() == CompanionScoreSource::playCricketBluetooth && !_feed->sharing() &&
        !_score->hasSnapshot())
        _tellBluetoothWait();
}

void PcsProCompanionController::_tellBluetoothWait()
{
    // Says what the Bluetooth card says: listening only while the capture runs, and the
    // capture's own trouble as the failure it is (the tray shows it too).
    const BluetoothCaptureState &capture = _probe->state();
    switch (capture.status) {
    case BluetoothCaptureStatus::Starting:
    case BluetoothCaptureStatus::Listening:
        _status->set(StatusKind::Progress, listeningForBluetooth);
        return;
    case BluetoothCaptureStatus::Error:
    case BluetoothCaptureStatus::Unavailable:
        _status->set(StatusKind::Failure,
                     capture.detail.isEmpty() ? captureDetail::stateUnreadable : capture.detail);
        return;
    case BluetoothCaptureStatus::Stopped:
        break;
    }
    // Nothing listens until the scorer starts the capture on the Bluetooth card.
    _status->set(StatusKind::Ready, waitingForBluetooth);
}

// ---- Start at login ----------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionController::setStartWithWindows(bool on)
{
    if (!_options.startAtLogin)
        co_return;
    _options.startAtLogin.setEnabled(on);
    const bool enabled = _options.startAtLogin.isEnabled();
    if (enabled == _startWithWindows)
        co_return;
    _startWithWindows = enabled;
    Q_EMIT startWithWindowsChanged();
    Q_EMIT changed();
}

void PcsProCompanionController::requestStartWithWindows(bool on)
{
    runDetached(setStartWithWindows(on));
}

// ---- End ---------------------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionController::close()
{
    const LifetimeToken alive = _lifetime.token();
    _closed = true;
    _stopTimers();
    // No capture runs after the exit; one that cannot be stopped does not hold up the feed's stop.
    try {
        co_await _probe->stop();
    } catch (...) {
        qCDebug(lcCompanion, "The Bluetooth capture could not be stopped at the exit: %s",
                qUtf8Printable(failureDescription(std::current_exception())));
    }
    if (!alive)
        co_return;
    if (_feed->sharing()) {
        co_await _feed->stop(false);
        if (!alive)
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
    _probe->dispose();
    _feed->dispose();
    _displays->dispose();
    _scoreFile->dispose();
    _repository->dispose();
    // Nothing more is told: the screens that showed the parts are going too.
    for (QObject *object : std::initializer_list<QObject *>{
             this, _status.get(), _scoreFile.get(), _score.get(), _appearance.get(), _feed.get(),
             _displays.get()})
        object->blockSignals(true);
}

} // namespace scoriva
