// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "screens/companion_home_state.h"

#include "app_logging.h"
#include "core/run_detached.h"
#include "core/start_at_login.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"
#include "features/companion/presentation/pcs_pro_companion_controller.h"
#include "features/score_sources/data/pcs_pro_file_reader.h"
#include "features/self_update/presentation/companion_update_controller.h"
#include "screens/companion_services.h"
#include "session/lumora_session_controller.h"
#include "shell/scoriva_dudu_app_state.h"

using namespace Qt::StringLiterals;

namespace scoriva {

CompanionHomeState::CompanionHomeState(LumoraSessionController &session, ScorivaDuduAppState &shell,
                                       const CompanionServices &services, QString key, QObject *parent)
    : QObject(parent), _session(session), _shell(shell), _key(std::move(key))
{
    // The options may be null, as may each of their parts; every part left out falls back to the
    // program's default.
    const std::shared_ptr<const CompanionHomeOptions> options = services.homeOptions();

    // 1. The PCS Pro file reader.
    PcsProFileReader reader = options && !options->scoreboardFilePath.isEmpty()
                                  ? PcsProFileReader(options->scoreboardFilePath)
                                  : PcsProFileReader::findingPcsPro();
    // 2. The authentication service and the database client (a StateError when there is none).
    RealtimeDatabaseRestClient &databaseClient = session.databaseClient();
    const std::shared_ptr<FirebaseAuthService> auth = session.authService();
    // 3. The club's cloud repository; 4. the companion controller, with the program's Bluetooth
    // capture unless the options bring their own.
    auto repository = std::make_unique<PcsProCompanionRepository>(auth.get(), session.currentClubId(),
                                                                  &databaseClient);
    PcsProCompanionOptions companionOptions;
    // Options that bring their own companion factory replace the whole default, so the services'
    // start-at-login registration is then not added; a missing Bluetooth capture is still filled
    // in below.
    if (options && options->companion) {
        companionOptions = options->companion();
    } else if (StartAtLogin *startAtLogin = services.startAtLogin()) {
        companionOptions.startAtLogin = StartAtLoginControl::of(*startAtLogin);
    }
    if (!companionOptions.bluetoothCapture)
        companionOptions.bluetoothCapture = services.bluetoothCapture();
    _controller = std::make_unique<PcsProCompanionController>(std::move(reader), std::move(repository),
                                                              std::move(companionOptions));
    // 5. The update controller.
    _updateController = std::make_unique<CompanionUpdateController>(
        options && options->update ? options->update() : CompanionUpdateOptions());

    // Club name and installAllowed derive from these three sources; _checkDerived compares them
    // with the saved values and signals only a real change.
    connect(_controller.get(), &PcsProCompanionController::changed, this, &CompanionHomeState::_checkDerived);
    connect(bluetoothProbe(), &PlayCricketBluetoothProbe::changed, this, &CompanionHomeState::_checkDerived);
    connect(&session, &LumoraSessionController::changed, this, &CompanionHomeState::_checkDerived);
    // Seeded before any signal can arrive, so the first _checkDerived reports only changes made
    // after construction.
    _lastClubName = clubName();
    _lastInstallAllowed = installAllowed();

    // 6. The close action; 7. the start-ups, none awaited.
    _shell.registerBeforeExit([self = QPointer<CompanionHomeState>(this)] { return _closeRun(self); });
    // These two runDetached calls pass no logging category or label, unlike the user actions
    // below.
    runDetached(_controller->initialize());
    runDetached(_updateController->initialize());
}

CompanionHomeState::~CompanionHomeState()
{
    // dispose is guarded by _disposed, so the gate's dispose followed by delete runs the teardown
    // once.
    dispose();
}

void CompanionHomeState::dispose()
{
    // Teardown order: the close action is cleared, the three connections to _checkDerived are cut,
    // then both controllers are disposed; they stay allocated until the destructor.
    if (_disposed)
        return;
    _disposed = true;
    _shell.registerBeforeExit({});
    disconnect(&_session, nullptr, this, nullptr);
    disconnect(bluetoothProbe(), nullptr, this, nullptr);
    disconnect(_controller.get(), nullptr, this, nullptr);
    _controller->dispose();
    _updateController->dispose();
}

void CompanionHomeState::setDebuggerMode(bool on)
{
    if (_debuggerMode == on)
        return;
    _debuggerMode = on;
    Q_EMIT debuggerModeChanged();
}

QString CompanionHomeState::clubName() const
{
    // The membership's club name comes first, then the profile's workspace name, else an empty
    // string.
    if (const auto &membership = _session.membership())
        return membership->clubName();
    if (const auto &profile = _session.profile())
        return profile->workspaceName();
    return QString();
}

bool CompanionHomeState::installAllowed() const
{
    // Installing is refused while sharing or while the Bluetooth probe listens.
    return !_controller->sharing() && !bluetoothProbe()->listening();
}

void CompanionHomeState::_checkDerived()
{
    const QString name = clubName();
    if (name != _lastClubName) {
        _lastClubName = name;
        Q_EMIT clubNameChanged();
    }
    const bool allowed = installAllowed();
    if (allowed != _lastInstallAllowed) {
        _lastInstallAllowed = allowed;
        Q_EMIT installAllowedChanged();
    }
}

QCoro::Task<> CompanionHomeState::_closeRun(QPointer<CompanionHomeState> self)
{
    // If the state is gone by the time the shell runs the action, nothing is awaited.
    if (self)
        co_await self->close();
}

QCoro::Task<> CompanionHomeState::close()
{
    co_await _controller->close();
}

QCoro::Task<> CompanionHomeState::signOutTask()
{
    QPointer<CompanionHomeState> self(this);
    LumoraSessionController *session = &_session;
    // Stops in this order: the Bluetooth probe, the score feed, then the session's sign-out; if
    // the state was destroyed or disposed during the probe's stop, the rest, sign-out included, is
    // skipped.
    co_await bluetoothProbe()->stop();
    if (!self || _disposed)
        co_return;
    co_await _controller->feed()->stop();
    // The session outlives every home screen; this one may have ended meanwhile.
    co_await session->signOut();
}

QCoro::Task<> CompanionHomeState::pickSourceTask(QString sourceName)
{
    const std::optional<CompanionScoreSource> source = companionScoreSourceFromName(sourceName);
    // An unknown source name, a disposed state or an active share leaves the source unchanged.
    if (!source || _disposed || _controller->sharing())
        co_return;
    _controller->selectSource(*source);
    // Picking PCS Pro also stops any Bluetooth capture, after the selection is made.
    if (*source == CompanionScoreSource::pcsPro)
        co_await bluetoothProbe()->stop();
}

QCoro::Task<> CompanionHomeState::installTask()
{
    QPointer<CompanionHomeState> self(this);
    if (_disposed)
        co_return;
    // The shell exits only if the update reports it started and this state was neither destroyed
    // nor disposed during the install.
    const bool started = co_await _updateController->install();
    if (self && !_disposed && started)
        _shell.exit();
}

QCoro::Task<> CompanionHomeState::assignDisplayTask(QString deviceId)
{
    QPointer<CompanionHomeState> self(this);
    if (_disposed)
        co_return;
    // A copy of the list is searched, so an id missing from it ends the task without assigning or
    // signalling.
    const QList<PcsDisplayDevice> devices = _controller->displays()->devices();
    const auto device = std::find_if(devices.cbegin(), devices.cend(),
                                     [&](const PcsDisplayDevice &d) { return d.id == deviceId; });
    if (device == devices.cend())
        co_return;
    co_await _controller->displays()->assign(*device);
    // The outcome is the controller's status after the assignment, sent only while this state
    // still lives.
    if (self && !_disposed)
        Q_EMIT displayAssignmentFinished(_controller->status());
}

void CompanionHomeState::signOut()
{
    // Each public action returns at once; its task runs detached, reported under lcApp with this
    // label.
    runDetached(signOutTask(), lcApp, u"A home screen operation"_s);
}

void CompanionHomeState::pickSource(const QString &sourceName)
{
    runDetached(pickSourceTask(sourceName), lcApp, u"A home screen operation"_s);
}

void CompanionHomeState::install()
{
    runDetached(installTask(), lcApp, u"A home screen operation"_s);
}

void CompanionHomeState::assignDisplay(const QString &deviceId)
{
    runDetached(assignDisplayTask(deviceId), lcApp, u"A home screen operation"_s);
}

} // namespace scoriva
