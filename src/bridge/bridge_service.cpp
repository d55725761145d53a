// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bridge/bridge_service.h"

#include "bridge/bridge_exit.h"
#include "bridge/journal_log.h"
#include "bridge/session_file_store.h"
#include "core/auth/firebase_app.h"
#include "core/build_config.h"
#include "core/completion_latch.h"
#include "core/errors.h"
#include "core/preference_store.h"
#include "core/run_detached.h"
#include "core/timer_source.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"
#include "features/companion/presentation/companion_preference_keys.h"
#include "features/companion/presentation/pcs_pro_companion_controller.h"
#include "features/score_sources/domain/bluetooth_capture.h"
#include "session/lumora_session_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#if defined(Q_OS_LINUX)
#include "bluetooth_scoreboard_receiver.h"
#include "gatt_backend_factory.h"
#endif

#include <cstdio>
#include <ctime>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace scoriva {

namespace {

// The advice closes every "not signed in" problem, both the one found at the start and a later
// sign-out; through _problem it also becomes the status line and what `status` reports.
const QString signInAdvice = u"run 'sudo scoriva_dudu_bridge sign-in'"_s;
// How long the stop may take before the service ends anyway (systemd allows it more).
constexpr std::chrono::milliseconds stopLimit = 4s;
// How often the service checks that it is sharing and that the displays show the score.
constexpr std::chrono::milliseconds sharingCheckPeriod = 30s;

// The local clock time of an instant, "19:02:11", for the status line told after every ball:
// the C library's conversion, with the zone read again should it have changed.
QString clockTime(const QDateTime &instant)
{
    // Whole seconds only: an instant at 19:02:11.900 is told as 19:02:11.
    const time_t seconds = time_t(instant.toSecsSinceEpoch());
    ::tzset();
    // POSIX does not require localtime_r to read TZ again as localtime does, which is why tzset
    // runs first; if the conversion fails, Qt's local time gives the same format.
    tm local{};
    if (!::localtime_r(&seconds, &local))
        return instant.toLocalTime().toString(u"HH:mm:ss"_s);
    // Sixteen bytes hold "HH:MM:SS" and its terminator with room to spare; snprintf cuts rather
    // than overruns if a field were ever wider.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return QString::fromLatin1(text);
}

} // namespace

// Nothing runs here: the notifier is read from the environment once, and the status file names a
// place in the runtime folder, which run() creates later.
BridgeService::BridgeService(Options options, QObject *parent)
    : QObject(parent), _options(std::move(options)),
      _notifier(SystemdNotifier::fromEnvironment()), _statusFile(_options.runtimeDirectory),
      _ended(std::make_shared<CompletionLatch>())
{
}

// Ending the lifetime first means a coroutine of this object that resumes afterwards finds its
// token dead and returns without touching members. The timers go before the companion so that no
// callback reaches a disposed companion. The companion goes before the capture it was given and
// before the session whose auth service and database client its repository uses.
BridgeService::~BridgeService()
{
    _lifetime.end();
    _flushTimer.reset();
    _sharingTimer.reset();
    if (_companion)
        _companion->dispose();
    _companion.reset();
    _ownCapture.reset();
    if (_session)
        _session->dispose();
}

// ---- Start -------------------------------------------------------------------------------------

QCoro::Task<int> BridgeService::run()
{
    // Each coroutine takes its own token before its first co_await and tests it after every
    // resumption, since the service may have been destroyed while it waited.
    const LifetimeToken alive = _lifetime.token();
    _startedAt = QDateTime::currentDateTimeUtc();
    // The timers given in the options, else the system's; the sharing check and the status flush
    // both use them.
    TimerSource &timers = _timers();
    // A failure is only warned about: the service goes on, but the status file cannot be written
    // there.
    if (!QDir().mkpath(_options.runtimeDirectory))
        qCWarning(lcBridge, "Cannot make the runtime folder %s; `status` will not see the service",
                  qUtf8Printable(_options.runtimeDirectory));
    // The watchdog starts before the first co_await, so its pings go on however long signing in
    // and the network take.
    _statusPublisher = std::make_unique<BridgeStatusPublisher>(_statusFile);
    _watchdog = std::make_unique<WatchdogPinger>(_notifier);
    _watchdog->start();
    qCInfo(lcBridge, "Scoriva Dudu bridge %s starting for club %s", SCORIVA_APP_VERSION,
           qUtf8Printable(_options.config.club));
    // Ready at once: the network and the phone may come much later.
    _notifier.ready();
    // The first status: "Starting", since no companion exists yet and no problem is set.
    _refresh();

    // _start may end the service itself (nobody signed in), and a stop requested during the start
    // sets the same latch; in both cases the wait below is skipped.
    co_await _start();
    if (!alive)
        co_return bridge_exit::failure;
    if (!_ended->isSet()) {
        // Every 30 s the service retries sharing if it stopped and claims the configured displays
        // again; the handle is kept so that _shutDown and the destructor can drop it.
        _sharingTimer = timers.startPeriodic(sharingCheckPeriod, [this] {
            _keepSharing();
            runDetached(_showOnDisplays());
        });
        // Resumes once _end sets the latch: through requestStop, or when the session is signed
        // out.
        co_await _ended->wait();
        if (!alive)
            co_return bridge_exit::failure;
    }
    // requestStop hands _end the current _exitCode, so a plain stop leaves the code as it stood; a
    // sign-out leaves notSignedIn.
    co_await _shutDown();
    co_return _exitCode;
}

QCoro::Task<> BridgeService::_start()
{
    const LifetimeToken alive = _lifetime.token();
    const BridgeConfig &config = _options.config;

    // The session kept by `sign-in`; a file others could read is refused, and said so.
    const QString stateDirectory = _options.stateDirectory;
    // The lambda copies the path rather than capturing `this`; a store on the state folder is made
    // whenever the platform asks for one.
    _registry = std::make_unique<FirebaseAppRegistry>(FirebasePlatform::system([stateDirectory] {
        // Read as the service's own user: the files `sign-in` handed to it.
        return std::make_unique<SessionFileStore>(stateDirectory);
    }));
    // The build's cloud project, with the fields that bridge.conf sets put in their place.
    _session = std::make_unique<LumoraSessionController>(
        *_registry, config.firebaseOptions(defaultFirebaseOptions()));
    co_await _session->initialize();
    // If a stop arrived during initialize, the method returns with _companion still null, and
    // _shutDown then has nothing to close.
    if (!alive || _stopping)
        co_return;
    // The reason given is the auth's restore problem if it has one, else the session's message;
    // e.g. "Not signed in (reason): run 'sudo scoriva_dudu_bridge sign-in'", or without the
    // parentheses when both are empty.
    if (!_session->signedIn()) {
        const std::shared_ptr<FirebaseApp> app = _registry->app();
        QString why = app ? app->auth()->restoreProblem() : QString();
        if (why.isEmpty())
            why = _session->message();
        _problem = why.isEmpty() ? QString(u"Not signed in: "_s + signInAdvice)
                                 : QString(u"Not signed in ("_s + why + u"): "_s + signInAdvice);
        qCCritical(lcBridge, "%s", qUtf8Printable(_problem));
        // Exit 77; the unit's RestartPreventExitStatus= can keep systemd from restarting a service
        // that would fail the same way.
        _end(bridge_exit::notSignedIn);
        co_return;
    }
    qCInfo(lcBridge, "Signed in as %s", qUtf8Printable(_session->email()));
    // Connected only after a successful sign-in, so _sessionChanged reacts only to a later loss of
    // the session.
    connect(_session.get(), &LumoraSessionController::changed, this, &BridgeService::_sessionChanged);

    // The companion, with what the configuration says in place of a user's remembered choices
    // (kept in memory: nothing is written to the state folder while the match is shared).
    auto preferences = std::make_shared<MemoryPreferenceStore>();
    // The configured source turned into the preference values the companion reads.
    const bool bluetooth = config.source == BridgeSource::playCricketBluetooth;
    preferences->setText(preferenceKey::scoreSource,
                         bluetooth ? u"playCricketBluetooth"_s : u"pcsPro"_s);
    preferences->setBoolean(preferenceKey::resumeSharing, true);
    preferences->setText(preferenceKey::theme, config.theme);
    preferences->setText(preferenceKey::layout, config.layout);
    preferences->setText(preferenceKey::scale, config.scale);

    // A capture passed in the options is used as it is. On Linux, for the Bluetooth source without
    // one, the service builds its own receiver on the configured adapter and owns it; elsewhere
    // capture stays null and no message time is ever recorded.
    BluetoothCapture *capture = _options.bluetoothCapture;
#if defined(Q_OS_LINUX)
    if (bluetooth && !capture) {
        _ownCapture = std::make_unique<BluetoothScoreboardReceiver>(
            bluetooth::createPlatformBackend(config.adapter));
        capture = _ownCapture.get();
    }
#endif
    if (capture) {
        // Keeps the time of the phone's last message for the status line and `status`; only the
        // first message is logged, since _toldFirstMessage stays true afterwards.
        connect(capture, &BluetoothCapture::messageReceived, this,
                [this](const BluetoothCaptureMessage &message) {
                    // A message without a receipt time counts as received now.
                    _lastMessageAt = message.receivedAt.isValid() ? message.receivedAt
                                                                  : QDateTime::currentDateTimeUtc();
                    if (!std::exchange(_toldFirstMessage, true))
                        qCInfo(lcBridge, "First message from the phone");
                });
    }

    PcsProCompanionOptions companionOptions;
    companionOptions.preferences = preferences;
    // Exactly one input is wired: the Bluetooth source gets the capture and an empty file path
    // (below), while PCS Pro gets the file and no capture.
    companionOptions.bluetoothCapture = bluetooth ? capture : nullptr;
    companionOptions.timers = _options.timers;
    // A network share delivers no change notices: the file is read once a second.
    companionOptions.watchFile = false;
    companionOptions.readFile = !bluetooth;
    // The feed written after every ball over a connection of its own on this thread: a small
    // box is spared the network layer's thread and its hand-overs.
    PcsProCompanionRepository::Options repositoryOptions;
    repositoryOptions.keptFeedConnection = true;
    // The controller owns the repository, which holds the session's auth service and database
    // client by pointer; this is why _session is disposed after _companion.
    _companion = std::make_unique<PcsProCompanionController>(
        PcsProFileReader(bluetooth ? QString() : config.file),
        std::make_unique<PcsProCompanionRepository>(_session->authService().get(), config.club,
                                                    &_session->databaseClient(), repositoryOptions),
        std::move(companionOptions));
    // A burst of changes (a ball's few messages) is merged by _refreshSoon into a single refresh.
    connect(_companion.get(), &PcsProCompanionController::changed, this, &BridgeService::_refreshSoon);
    connect(_companion->feed(), &FeedPublisher::published, this, &BridgeService::_feedPublished);
    // Sharing that starts is logged and claims the displays; sharing that stops is logged and
    // retried by _keepSharing.
    connect(_companion->feed(), &FeedPublisher::sharingChanged, this, [this] {
        _keepSharing();
        // The displays are claimed only while the feed is shared.
        if (_companion->feed()->sharing())
            runDetached(_showOnDisplays());
    });
    // A new snapshot may be the first one, and _keepSharing needs a snapshot before it starts the
    // feed.
    connect(_companion->score(), &ScoreSourceSelection::snapshotChanged, this,
            &BridgeService::_keepSharing);
    connect(_companion->displays(), &CompanionDisplays::devicesChanged, this,
            &BridgeService::_displaysChanged);
    // A display that stops showing the score while sharing, told as soon as its event stream
    // (or else the renewal) finds it, with whom to ask when another match holds it.
    connect(_companion->displays(), &CompanionDisplays::lostChanged, this, [this] {
        // The notice is written to the journal only when it says something; the status is
        // refreshed either way, since the count of displays may have changed.
        const QString notice = _companion->displays()->lostNotice();
        if (!notice.isEmpty())
            qCWarning(lcBridge, "%s", qUtf8Printable(notice));
        _refresh();
    });
    connect(_companion->bluetoothProbe(), &PlayCricketBluetoothProbe::changed, this,
            &BridgeService::_captureChanged);

    // Each co_await below is followed by a test, because a stop may arrive while it waits and the
    // work after it must not begin then.
    co_await _companion->initialize();
    if (!alive || _stopping)
        co_return;
    if (bluetooth) {
        qCInfo(lcBridge, "Source: Play-Cricket Scorer over Bluetooth%s",
               config.adapter.isEmpty() ? ""
                                        : qUtf8Printable(u" on "_s + config.adapter));
        co_await _companion->bluetoothProbe()->start();
        if (!alive || _stopping)
            co_return;
    } else {
        qCInfo(lcBridge, "Source: the PCS Pro scoreboard file %s", qUtf8Printable(config.file));
    }
    // Often there is no score yet and this does nothing; snapshotChanged and the periodic check
    // try again later.
    _keepSharing();
    co_await _showOnDisplays();
    if (!alive)
        co_return;
    _refresh();
}

// ---- Sharing and the displays ------------------------------------------------------------------

void BridgeService::_keepSharing()
{
    // Nothing is done before the companion exists, while stopping, or after the service has ended.
    if (!_companion || _stopping || _ended->isSet())
        return;
    FeedPublisher *feed = _companion->feed();
    // _toldSharing records what was last told, so "Sharing started" and "Sharing stopped"
    // alternate, once per change; a feed that never started is not reported as stopped.
    if (feed->sharing()) {
        if (!std::exchange(_toldSharing, true))
            qCInfo(lcBridge, "Sharing started");
        return;
    }
    if (std::exchange(_toldSharing, false))
        qCWarning(lcBridge, "Sharing stopped: %s", qUtf8Printable(_companion->status()));
    // Started detached: the outcome comes back through sharingChanged and published.
    if (_companion->score()->hasSnapshot())
        runDetached(feed->start(false));
}

QCoro::Task<> BridgeService::_showOnDisplays()
{
    const LifetimeToken alive = _lifetime.token();
    // The displays are claimed only while the feed is shared.
    if (!_companion || _stopping || !_companion->feed()->sharing())
        co_return;
    CompanionDisplays *displays = _companion->displays();
    // The club's devices are fetched only when none are known yet and the file names at least one
    // display.
    if (displays->devices().isEmpty() && !_options.config.displays.isEmpty())
        co_await displays->refresh();
    if (!alive || _stopping)
        co_return;
    const QString feed = displays->feedMatchId();
    for (const BridgeDisplay &wanted : _options.config.displays) {
        // The list is read again on every pass, because it may change while assign is awaited.
        const QList<PcsDisplayDevice> devices = displays->devices();
        const auto device = std::find_if(devices.cbegin(), devices.cend(),
                                         [&](const PcsDisplayDevice &d) { return d.id == wanted.id; });
        if (device == devices.cend()) {
            // Each display that is missing or held by another match is warned about once;
            // _displaysChanged clears the mark when the display comes to show the score, so a
            // later loss is warned about again.
            if (!_reportedDisplays.contains(wanted.id)) {
                _reportedDisplays.insert(wanted.id);
                qCWarning(lcBridge, "Display %s is not one of this club's displays (removed, or "
                                    "it belongs to another club); check bridge.conf",
                          qUtf8Printable(wanted.id));
            }
            continue;
        }
        // The display already shows this feed, so nothing is done.
        if (device->currentMatchId == feed)
            continue;
        if (!device->currentMatchId.isEmpty()) {
            // Held by another match: never taken.
            if (!_reportedDisplays.contains(wanted.id)) {
                _reportedDisplays.insert(wanted.id);
                qCWarning(lcBridge,
                          "Display %s shows another match; release it from that match first "
                          "(the club's administrator can), and the score goes on it",
                          qUtf8Printable(device->name));
            }
            continue;
        }
        // Displays are assigned one at a time, in the order the file lists them.
        co_await displays->assign(*device);
        if (!alive || _stopping)
            co_return;
    }
}

void BridgeService::_displaysChanged()
{
    if (!_companion)
        return;
    const QString feed = _companion->displays()->feedMatchId();
    // The ids of the devices whose current match is this feed's match.
    QSet<QString> showing;
    for (const PcsDisplayDevice &device : _companion->displays()->devices()) {
        if (device.currentMatchId == feed)
            showing.insert(device.id);
    }
    for (const PcsDisplayDevice &device : _companion->displays()->devices()) {
        // Compares this set with the previous one: a newly showing display is logged, and its
        // warning mark is cleared.
        if (showing.contains(device.id) && !_shownDisplays.contains(device.id)) {
            qCInfo(lcBridge, "Display %s shows the score", qUtf8Printable(device.name));
            _reportedDisplays.remove(device.id);
        } else if (!showing.contains(device.id) && _shownDisplays.contains(device.id) &&
                   !_companion->feed()->sharing()) {
            // While sharing, the displays' notice tells it (above).
            qCWarning(lcBridge, "Display %s no longer shows the score", qUtf8Printable(device.name));
        }
    }
    // Remembered for the next comparison, for the "on N displays" count and for the displays
    // listed in the status.
    _shownDisplays = showing;
    _refresh();
}

// ---- News --------------------------------------------------------------------------------------

void BridgeService::_feedPublished(bool ok, bool recovered)
{
    if (ok) {
        // _inOutage turns true only on a failure while sharing, so the recovery is told once per
        // outage, or whenever the feed itself reports a recovery.
        if (std::exchange(_inOutage, false) || recovered)
            qCInfo(lcBridge, "The club's live feed answers again; sharing live");
    } else if (_companion && _companion->statusKind() == StatusKind::Failure &&
               _companion->feed()->sharing()) {
        // One warning for each outage, however many writes fail during it; _inOutage also marks
        // the status as retrying.
        if (!std::exchange(_inOutage, true))
            qCWarning(lcBridge, "%s", qUtf8Printable(_companion->status()));
    }
    _refresh();
}

void BridgeService::_captureChanged()
{
    if (!_companion)
        return;
    const PlayCricketBluetoothProbe *probe = _companion->bluetoothProbe();
    const BluetoothCaptureStatus status = probe->state().status;
    const QString problem = status == BluetoothCaptureStatus::Error ? probe->detail() : QString();
    // Only a change is logged: the same error twice gives one line, and a cleared error is
    // announced only when the state is Listening, so a clear to any other state goes unsaid.
    if (problem != _lastCaptureProblem) {
        if (!problem.isEmpty())
            qCWarning(lcBridge, "Bluetooth: %s", qUtf8Printable(problem));
        else if (!_lastCaptureProblem.isEmpty() && status == BluetoothCaptureStatus::Listening)
            qCInfo(lcBridge, "Bluetooth is back: listening for the phone");
        _lastCaptureProblem = problem;
    }
    // Every message of the phone comes this way: a ball's few make one line and one file.
    _refreshSoon();
}

void BridgeService::_sessionChanged()
{
    // Acts only on a loss of the session while the service is still running normally.
    if (!_session || _session->signedIn() || _stopping || _ended->isSet())
        return;
    // The token could not be renewed (the account disabled, its password changed, the session
    // file removed): nothing more can be shared, and a restart would not help.
    _problem = u"The account is signed out and can no longer share: "_s + signInAdvice;
    qCCritical(lcBridge, "%s", qUtf8Printable(_problem));
    _end(bridge_exit::notSignedIn);
}

// ---- End ---------------------------------------------------------------------------------------

void BridgeService::requestStop()
{
    // Repeated stop requests do nothing more; the exit code stays as it was.
    if (_stopping)
        return;
    _stopping = true;
    _end(_exitCode);
}

void BridgeService::_end(int exitCode)
{
    // The first end wins: a requestStop after a sign-out does not replace notSignedIn.
    if (_ended->isSet())
        return;
    _exitCode = exitCode;
    // The status is refreshed before the latch is set, so the problem has been told by the time
    // run() resumes.
    _refresh();
    _ended->set();
}

QCoro::Task<> BridgeService::_shutDown()
{
    const LifetimeToken alive = _lifetime.token();
    // Set at once so that callbacks still arriving during the close (_keepSharing,
    // _showOnDisplays) return without acting.
    _stopping = true;
    _notifier.stopping();
    qCInfo(lcBridge, "Stopping");
    _flushTimer.reset();
    _sharingTimer.reset();
    if (_companion) {
        // As the desktop's Exit: the capture stopped, the feed stopped; but never longer than
        // the stop limit, whatever the cloud does.
        auto done = std::make_shared<CompletionLatch>();
        // The closing coroutine gets the companion pointer and its own share of the latch; an
        // exception is logged rather than thrown, so the stop still finishes.
        runDetached([](PcsProCompanionController *companion,
                       std::shared_ptr<CompletionLatch> done) -> QCoro::Task<> {
            try {
                co_await companion->close();
            } catch (const std::exception &error) {
                qCWarning(lcBridge, "Stopping the feed failed: %s", error.what());
            }
            done->set();
        }(_companion.get(), done));
        // Whichever comes first, the close or the 4 s limit, sets the latch and lets the stop go
        // on; `this` is the timer's context, so it does not fire after destruction.
        QTimer::singleShot(stopLimit, this, [done] { done->set(); });
        co_await done->wait();
        if (!alive)
            co_return;
    }
    // Stopped only after the close, so the pings go on while the close runs; the status file is
    // removed last, so `status` no longer sees the service.
    _watchdog->stop();
    _statusPublisher.reset();
    _statusFile.remove();
    qCInfo(lcBridge, "Stopped");
}

// ---- What it tells -----------------------------------------------------------------------------

QString BridgeService::_scoreText() const
{
    // What the displays can show: the score the cloud confirmed last.
    const PcsScoreSnapshotPtr snapshot =
        _companion ? _companion->feed()->confirmedSnapshot() : nullptr;
    if (!snapshot)
        return QString();
    // For example, team "Kelso", score "142/3" and overs "18.2" give "Kelso 142/3 (18.2)"; an
    // empty team leaves no leading space.
    const QString team = snapshot->battingTeam.trimmed();
    return (team.isEmpty() ? QString() : team + u' ') + snapshot->score() + u" ("_s +
           snapshot->oversLabel() + u')';
}

int BridgeService::_displaysShowing() const
{
    return int(_shownDisplays.size());
}

// The first case that applies wins: a fatal problem, stopping, starting, a source not yet giving a
// score, live sharing, and otherwise the companion's own status.
QString BridgeService::_line(bool withAge) const
{
    if (!_problem.isEmpty())
        return _problem;
    if (_stopping)
        return u"Stopping"_s;
    if (!_companion)
        return u"Starting"_s;
    const bool bluetooth = _options.config.source == BridgeSource::playCricketBluetooth;
    const FeedPublisher *feed = _companion->feed();

    if (bluetooth) {
        const PlayCricketBluetoothProbe *probe = _companion->bluetoothProbe();
        const BluetoothCaptureStatus status = probe->state().status;
        if (status == BluetoothCaptureStatus::Error) {
            const QString detail = probe->detail();
            // A Bluetooth error whose detail mentions the adapter being switched off gets the
            // command that turns it on.
            if (detail.contains(u"switched off"_s))
                return u"Bluetooth is off: run 'bluetoothctl power on'"_s;
            return u"Bluetooth: "_s + detail;
        }
        if (!_companion->score()->hasSnapshot())
            return u"Waiting for the phone: connect Play-Cricket Scorer to the scoreboard"_s;
    } else if (!_companion->score()->hasSnapshot()) {
        const QString error = _companion->scoreFile()->error();
        return error.isEmpty() ? u"Waiting for the PCS Pro scoreboard file"_s : error;
    }

    // e.g. "Live: … on 1 display", but "on 0 displays" or "on 3 displays"; the age is added only
    // for the line sent to systemd, since the status file carries lastInputAt on its own.
    if (feed->sharing() && _companion->statusKind() == StatusKind::Live) {
        const int displays = _displaysShowing();
        QString line = u"Live: "_s + _scoreText() + u" on "_s + QString::number(displays) +
                       (displays == 1 ? u" display"_s : u" displays"_s);
        if (withAge && bluetooth && _lastMessageAt.isValid())
            line += u"; last from the phone at "_s +
                    clockTime(_lastMessageAt);
        return line;
    }
    // Otherwise the companion's own words: what failed, that it retries by itself and what the
    // displays show meanwhile; or what it is doing.
    return _companion->status();
}

BridgeStatus BridgeService::_status() const
{
    BridgeStatus status;
    status.pid = qint64(::getpid());
    status.startedAt = _startedAt;
    status.clubId = _options.config.club;
    status.source = _options.config.source;
    status.file = _options.config.file;
    status.statusText = _line(false);
    status.problem = _problem;
    // The club's name is given only when the session's current club is the configured one.
    if (_session && _session->signedIn()) {
        status.email = _session->email();
        if (_session->membership() && _session->currentClubId() == _options.config.club)
            status.clubName = _session->membership()->clubName();
    }
    if (!_companion) {
        // Before the companion exists the kind is Progress, or Failure once a problem is set.
        status.statusKind = _problem.isEmpty() ? StatusKind::Progress : StatusKind::Failure;
        return status;
    }
    status.statusKind = _problem.isEmpty() ? _companion->statusKind() : StatusKind::Failure;
    status.lastInputAt = _options.config.source == BridgeSource::playCricketBluetooth
                             ? _lastMessageAt
                             : QDateTime();
    const FeedPublisher *feed = _companion->feed();
    status.feed.sharing = feed->sharing();
    status.feed.live = feed->sharing() && _companion->statusKind() == StatusKind::Live;
    // Retrying only while sharing, during an outage noted by _feedPublished.
    status.feed.retrying = feed->sharing() && _inOutage;
    status.feed.lastWriteAt = feed->lastSentAt();
    if (const PcsScoreSnapshotPtr snapshot = feed->confirmedSnapshot()) {
        status.feed.score = snapshot->score();
        status.feed.overs = snapshot->oversLabel();
        status.feed.team = snapshot->battingTeam;
    }
    // Lists the club's devices that show the score, in the order the device list gives them.
    for (const PcsDisplayDevice &device : _companion->displays()->devices()) {
        if (_shownDisplays.contains(device.id))
            status.displays.append(BridgeDisplay{device.id, device.name});
    }
    return status;
}

TimerSource &BridgeService::_timers() const
{
    return _options.timers ? *_options.timers : TimerSource::system();
}

void BridgeService::_refreshSoon()
{
    // The first call queues one refresh and later calls add nothing; the flag is cleared before
    // refreshing, so a change made during the refresh queues another.
    if (std::exchange(_refreshQueued, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _refreshQueued = false;
            _refresh();
        },
        Qt::QueuedConnection);
}

void BridgeService::_refresh()
{
    _statusLine = _line();
    // Before run() creates the publisher, and after _shutDown drops it, the line goes to systemd
    // alone.
    if (!_statusPublisher) {
        _notifier.status(_statusLine);
        return;
    }
    _statusPublisher->update(_status());
    // A change of state is told at once. The times and the score alone are told once the feed
    // has nothing on its way (a ball's message and its confirmation in one line and one write of
    // the file), else a second later, with what came since.
    const bool feedSettled = !_companion || !_companion->feed()->busy();
    // For example: a refresh at 0 s while the feed is busy starts a one-second timer; refreshes at
    // 0.3 s and 0.6 s only update the publisher; at 1 s a single line and write carry the latest.
    // If the feed settles at 0.5 s, that refresh tells at once and drops the timer.
    if (!_statusPublisher->pending() || feedSettled) {
        _flushTimer.reset();
        _tellStatus();
    } else if (!_flushTimer) {
        _flushTimer = _timers().startOnce(1s, [this] {
            _flushTimer.reset();
            _tellStatus();
        });
    }
}

void BridgeService::_tellStatus()
{
    // Systemd gets the latest line, and the status file gets what the publisher holds.
    _notifier.status(_statusLine);
    if (_statusPublisher)
        _statusPublisher->flush();
}

} // namespace scoriva
