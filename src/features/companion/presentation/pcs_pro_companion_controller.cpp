// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "pcs_pro_companion_controller.h"

#include "core/preference_store.h"
#include "core/run_detached.h"
#include "core/start_at_login.h"
#include "core/timer_source.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace scoriva {

namespace {

const QString sourceKey = u"companionScoreSource"_s;
const QString resumeKey = u"pcsProResumeSharing"_s;

constexpr std::chrono::milliseconds tickPeriod = 1s;
constexpr std::chrono::milliseconds renewPeriod = 30s;

const QString waitingForBluetooth = u"Waiting for a complete Play-Cricket score."_s;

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
    _scoreFile = std::make_unique<ScoreboardFileSource>(std::move(reader), preferences);
    _score = std::make_unique<ScoreSourceSelection>(*_scoreFile);
    _appearance = std::make_unique<DisplayAppearance>(*_repository, *_status, preferences);
    _feed = std::make_unique<FeedPublisher>(*_repository, *_status, preferences,
                                            [this] { return _publication(); }, _options.clocks);
    _displays = std::make_unique<CompanionDisplays>(
        *_repository, *_status,
        CompanionDisplays::Context{.sharing = [this] { return _feed->sharing(); },
                                   .sourceLabel = [this] { return _score->sourceLabel(); }});
    _wire();
}

PcsProCompanionController::~PcsProCompanionController()
{
    // First, so that work resumed by closing the repository finds the controller gone.
    *_alive = false;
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
            &PcsProCompanionController::_fileRead);
    connect(_score.get(), &ScoreSourceSelection::sourceChanged, this, tell);
    connect(_score.get(), &ScoreSourceSelection::snapshotChanged, this, tell);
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
        // "Sharing live" must not hide a display that no longer shows the score.
        if (ok)
            _displays->tellLost();
    });
    connect(_feed.get(), &FeedPublisher::sharingChanged, this, [this] {
        if (!_feed->sharing())
            _displays->forgetShown();
    });
    connect(_appearance.get(), &DisplayAppearance::appearanceChanged, this, tell);
    connect(_appearance.get(), &DisplayAppearance::brandingChanged, this, tell);
    // A new appearance goes to the displays at once, even when the value picked is the same.
    connect(_appearance.get(), &DisplayAppearance::appearanceSet, this, [this] {
        _feed->forgetLastPublished();
        if (_feed->sharing())
            runDetached(_feed->publishIfNeeded(true));
    });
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

FeedPublication PcsProCompanionController::_publication() const
{
    return FeedPublication{.snapshot = _score->snapshot(),
                           .layout = _appearance->layout(),
                           .scale = _appearance->scale(),
                           .sourceStatus = _score->sourceStatus(),
                           .theme = _appearance->theme(),
                           .sourceName = _score->sourceName(),
                           .sourceLabel = _score->sourceLabel(),
                           .sourceWarning = _score->fileError()};
}

// ---- Start -------------------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionController::initialize()
{
    const auto alive = _alive;
    if (_disposed || _closed)
        co_return;
    // Disposed, or closed for the application's exit: the start ends where it is.
    const auto gone = [&] { return !*alive || _disposed || _closed; };

    // The remembered choices.
    const std::shared_ptr<PreferenceStore> preferences = _options.preferences;
    if (preferences->text(sourceKey) == u"playCricketBluetooth"_s) {
        _score->select(CompanionScoreSource::playCricketBluetooth, _score->bluetoothSnapshot());
        _status->set(StatusKind::Progress, waitingForBluetooth);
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
    }
    try {
        co_await _repository->syncClock();
    } catch (...) {
    }
    if (gone())
        co_return;
    co_await _appearance->loadBranding();
    if (gone())
        co_return;

    co_await _scoreFile->read();
    if (gone())
        co_return;
    co_await _displays->refresh();
    if (gone())
        co_return;

    // Sharing the user started in the meantime is left as it is.
    if (!_feed->sharing() && _score->hasSnapshot()) {
        if (preferences->boolean(resumeKey) == true) {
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
    _tickTimer = timers.startPeriodic(tickPeriod, [this] {
        runDetached(_tick());
        _scoreFile->rearmWatch();
    });
    _renewTimer = timers.startPeriodic(renewPeriod, [this] { runDetached(_displays->renew()); });
    if (_options.watchFile)
        _scoreFile->startWatching(_options.watchSettle);
}

void PcsProCompanionController::_stopTimers()
{
    _tickTimer.reset();
    _renewTimer.reset();
    _scoreFile->stopWatching();
}

// ---- The main loop -----------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionController::_tick()
{
    const auto alive = _alive;
    co_await _scoreFile->read();
    if (!*alive)
        co_return;
    co_await _feed->publishIfNeeded();
}

void PcsProCompanionController::_fileRead(ScoreboardFileSource::ReadCause cause, bool ok)
{
    _score->takeFileScore();
    const bool shown = _score->source() == CompanionScoreSource::pcsPro && !_feed->sharing();
    if (ok) {
        if (shown)
            _status->set(StatusKind::Ready, u"PCS Pro connected. Ready to share."_s);
        // A changed or newly chosen file is published at once, without holding up the next
        // read; a tick publishes after its read.
        if (cause != ScoreboardFileSource::ReadCause::tick && !_disposed)
            runDetached(_feed->publishIfNeeded());
    } else if (shown) {
        _status->set(StatusKind::Failure, _scoreFile->error());
    }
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
        _status->set(StatusKind::Progress, waitingForBluetooth);
    else
        _status->set(StatusKind::Failure, _scoreFile->error());
}

void PcsProCompanionController::updateBluetoothSnapshot(PcsScoreSnapshotPtr snapshot)
{
    _score->updateBluetoothSnapshot(std::move(snapshot));
    if (_score->source() != CompanionScoreSource::playCricketBluetooth)
        return;
    if (!_feed->sharing()) {
        if (_score->hasSnapshot())
            _status->set(StatusKind::Ready, u"Play-Cricket Scorer connected. Ready to share."_s);
        else
            _status->set(StatusKind::Progress, u"Listening for a complete Play-Cricket score."_s);
    } else {
        runDetached(_feed->publishIfNeeded());
    }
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
    const auto alive = _alive;
    _closed = true;
    _stopTimers();
    if (_feed->sharing()) {
        co_await _feed->stop(false);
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
    _scoreFile->dispose();
    _repository->dispose();
    // Nothing more is told: the screens that showed the parts are going too.
    for (QObject *object : std::initializer_list<QObject *>{
             this, _status.get(), _scoreFile.get(), _score.get(), _appearance.get(), _feed.get(),
             _displays.get()})
        object->blockSignals(true);
}

} // namespace scoriva
