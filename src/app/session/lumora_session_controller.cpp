// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "lumora_session_controller.h"

#include "core/auth/authentication_error.h"
#include "core/errors.h"
#include "core/models/record_text.h"
#include "core/run_detached.h"
#include "core/text.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// Becomes the message when the user's profile record is empty (see `_loadProfile`).
const QString setupNotice =
    u"This account has not finished its Lumora setup yet. Sign in through the current HTML app "
    u"once to seed the user profile."_s;

// Sets the latch when the scope ends, however it ends.
struct LatchSetter
{
    // Used by `_initializeInternal`, so that every way out of it releases the waiters in
    // `initialize`, including the early returns taken once the controller is gone.
    explicit LatchSetter(std::shared_ptr<CompletionLatch> latch) : latch(std::move(latch)) {}
    std::shared_ptr<CompletionLatch> latch;
    LatchSetter(const LatchSetter &) = delete;
    LatchSetter &operator=(const LatchSetter &) = delete;
    ~LatchSetter() { latch->set(); }
};

} // namespace

// Every coroutine of this class keeps a QPointer to the controller and checks it after each
// co_await: once the controller is destroyed, the coroutine ends without touching it.

LumoraSessionController::LumoraSessionController(FirebaseAppRegistry &registry, FirebaseOptions options,
                                                 std::optional<DatabaseEndpoint> databaseEndpoint,
                                                 QObject *parent)
    : QObject(parent),
      _registry(registry),
      _options(std::move(options)),
      _databaseEndpoint(std::move(databaseEndpoint))
{
}

LumoraSessionController::~LumoraSessionController()
{
    // While every member is still alive: requests aborted now may resume their coroutines.
    dispose();
}

QCoro::Task<> LumoraSessionController::initialize()
{
    // Only the first call starts the run. Every later call, even after the run has ended, waits on
    // the same latch, so start-up is never repeated.
    if (!_initialization) {
        _initialization = std::make_shared<CompletionLatch>();
        runDetached(_initializeInternal(_initialization));
    }
    // A local copy keeps the latch alive for this wait even if the controller is destroyed
    // meanwhile.
    const std::shared_ptr<CompletionLatch> run = _initialization;
    co_await run->wait();
}

QCoro::Task<> LumoraSessionController::_initializeInternal(std::shared_ptr<CompletionLatch> done)
{
    const LatchSetter finished(std::move(done));
    const QPointer<LumoraSessionController> self(this);
    // Set before the first wait and cleared at the end, whether start-up succeeded or failed.
    _initializing = true;
    _message.clear();
    _safeNotify();
    try {
        // An app already present in the registry is reused. Only an empty registry gets one
        // started from `_options`.
        if (_registry.apps().isEmpty())
            co_await _registry.initializeApp(_options);
        if (!self)
            co_return;
        const std::shared_ptr<FirebaseApp> app = _registry.app();
        if (!app)
            throw StateError(u"No default Firebase app has been started."_s);
        // An app started elsewhere may still be loading its kept session.
        co_await app->auth()->restoreSession();
        if (!self)
            co_return;
        if (!_auth)
            _auth = app->auth();
        if (!_databaseClient) {
            // An endpoint given to the constructor wins. Otherwise it is derived from the options
            // and the emulator host.
            _databaseClient = std::make_unique<RealtimeDatabaseRestClient>(
                _databaseEndpoint ? *_databaseEndpoint : databaseEndpoint(_options, databaseEmulatorHost()),
                _auth.get());
        }
        // Subscribes at most once, and never after `dispose`, which cancels the subscription.
        if (!_authSubscription.isActive() && !_disposed) {
            _authSubscription = _auth->subscribeAuthStateChanges(
                this, [this](const std::optional<AuthUser> &user) { _onAuthStateChange(user); });
        }
        // The current user is handled here directly, so start-up ends only after the first profile
        // load. Later changes arrive through the subscription.
        co_await _handleAuthStateChange(_auth->currentUser());
        if (!self)
            co_return;
    } catch (...) {
        if (!self)
            co_return;
        // A failure sets only the message and lets `initializing` end. Any client or subscription
        // made before the failure is kept.
        _message = u"Could not start Firebase. "_s + failureStatusText(std::current_exception());
    }
    _initializing = false;
    _safeNotify();
}

void LumoraSessionController::_onAuthStateChange(std::optional<AuthUser> user)
{
    // Changes are not serialised: a change arriving while a profile load runs starts another.
    runDetached(_handleAuthStateChange(std::move(user)));
}

QCoro::Task<> LumoraSessionController::_handleAuthStateChange(std::optional<AuthUser> user)
{
    // Recorded before the load starts, so that `stillSignedIn` in a running load compares against
    // the newest user.
    _user = user;
    if (!user) {
        // No user means no club. This branch is also what ends the `busy` that `signOut` turned
        // on.
        _clearClub();
        _busy = false;
        _safeNotify();
        co_return;
    }
    co_await _loadProfile(*user);
}

QCoro::Task<> LumoraSessionController::_loadProfile(AuthUser user)
{
    const QPointer<LumoraSessionController> self(this);
    // The user may have signed out meanwhile, and another may have signed in: the outcome of a
    // load for a user who is no longer the signed-in one is dropped.
    const auto stillSignedIn = [this, uid = user.uid] { return _user && _user->uid == uid; };
    // Marks whose profile is loading. At the end it is cleared only if no load for another uid has
    // replaced it since.
    _profileLoadUid = user.uid;
    _message.clear();
    _safeNotify();
    try {
        const QJsonObject map = co_await databaseClient().getMap(u"users/"_s + user.uid);
        // A dropped outcome also leaves `busy` alone; the current user's own load ends it.
        if (!self || !stillSignedIn())
            co_return;
        // An empty record means the account has not finished setup: no club, and the setup notice
        // is shown.
        if (map.isEmpty()) {
            _clearClub();
            _message = setupNotice;
        } else {
            LumoraUserProfile profile = LumoraUserProfile::fromJson(user.uid, map);
            // The profile picks the club id, and the membership is looked up for that id. The
            // theme falls back to dark when the profile gives none.
            _currentClubId = profile.resolveCurrentClubId();
            _membership = profile.membershipFor(_currentClubId);
            _profile = std::move(profile);
            _themeMode = themeModeFromProfile(map).value_or(ThemeMode::Dark);
        }
    } catch (...) {
        if (!self || !stillSignedIn())
            co_return;
        _clearClub();
        _message = u"Could not load your Lumora club. "_s + failureStatusText(std::current_exception());
    }
    if (_profileLoadUid == user.uid)
        _profileLoadUid.clear();
    _busy = false;
    _safeNotify();
}

QCoro::Task<bool> LumoraSessionController::signIn(QString email, QString password)
{
    const QPointer<LumoraSessionController> self(this);
    _message.clear();
    _busy = true;
    _safeNotify();
    QString failure;
    try {
        const std::shared_ptr<FirebaseAuthService> auth = _authInstance();
        // The email is trimmed; the password is used exactly as typed.
        co_await auth->signInWithEmailAndPassword(trimmedUnicode(email), password);
        // `busy` stays on: the sign-in state change that follows loads the profile and ends it.
        co_return true;
    } catch (const AuthenticationError &refusal) {
        // The refusal's own text is used when it has any.
        failure = refusal.message().isEmpty() ? u"Could not sign in with that account."_s : refusal.message();
    } catch (...) {
        failure = u"Could not sign in. "_s + failureStatusText(std::current_exception());
    }
    if (!self)
        co_return false;
    _message = failure;
    _busy = false;
    _safeNotify();
    co_return false;
}

QCoro::Task<> LumoraSessionController::signOut()
{
    const QPointer<LumoraSessionController> self(this);
    _message.clear();
    _busy = true;
    _safeNotify();
    QString failure;
    try {
        const std::shared_ptr<FirebaseAuthService> auth = _authInstance();
        // Read before signing out, because only with someone signed in will a state change follow
        // that ends `busy`.
        const bool anybodySignedIn = auth->currentUser().has_value();
        co_await auth->signOut();
        if (!self || anybodySignedIn)
            co_return; // the state change to no user ends `busy`
        // Nobody was signed in: no state change follows that would end `busy`.
    } catch (...) {
        failure = u"Could not sign out. "_s + failureStatusText(std::current_exception());
    }
    if (!self)
        co_return;
    _message = failure;
    _busy = false;
    _safeNotify();
}

void LumoraSessionController::requestSignIn(const QString &email, const QString &password)
{
    // The bool result is discarded. The outcome reaches the screens through `message`, `busy` and
    // the `changed` notifications.
    runDetached(signIn(email, password));
}

void LumoraSessionController::requestSignOut()
{
    runDetached(signOut());
}

RealtimeDatabaseRestClient &LumoraSessionController::databaseClient() const
{
    // Throws until start-up has made the client. The home state relies on this to refuse to be
    // built too early.
    if (!_databaseClient)
        throw StateError(u"Firebase has not finished initializing yet."_s);
    return *_databaseClient;
}

std::shared_ptr<FirebaseAuthService> LumoraSessionController::_authInstance() const
{
    // `signIn` and `signOut` catch this and turn it into their "Could not …" message.
    if (!_auth)
        throw StateError(u"Firebase Auth is not ready yet."_s);
    return _auth;
}

void LumoraSessionController::dispose()
{
    // Idempotent: the destructor calls it again after an explicit dispose.
    if (_disposed)
        return;
    _disposed = true;
    _authSubscription.cancel();
    if (_databaseClient)
        _databaseClient->dispose();
    // Drops every receiver of `changed`. Together with `_safeNotify`, nothing hears `changed`
    // after disposal.
    disconnect(this, &LumoraSessionController::changed, nullptr, nullptr);
}

bool LumoraSessionController::hasActiveClub() const
{
    // A membership that is not active counts as no club.
    return _membership && _membership->isActive();
}

std::optional<LumoraSessionController::ThemeMode>
LumoraSessionController::themeModeFromProfile(const QJsonObject &profile)
{
    // A missing preferences entry, or one that is not an object, gives no theme.
    const QJsonValue preferences = profile.value(u"preferences"_s);
    if (!preferences.isObject())
        return std::nullopt;
    // Lowercased, so "Light" and "LIGHT" both match. Any other text gives no theme, and
    // `_loadProfile` then uses dark.
    const QString mode = recordText(preferences.toObject(), u"themeMode"_s).toLower();
    if (mode == u"light"_s)
        return ThemeMode::Light;
    if (mode == u"dark"_s)
        return ThemeMode::Dark;
    return std::nullopt;
}

void LumoraSessionController::_clearClub()
{
    // Clears only the club state; `_user` and `_message` are left as they are.
    _profile.reset();
    _membership.reset();
    _currentClubId.clear();
}

void LumoraSessionController::_safeNotify()
{
    // Once disposed, the controller emits nothing, even from coroutines that are still running.
    if (!_disposed)
        Q_EMIT changed();
}

QVariant LumoraSessionController::profileValue() const
{
    // An invalid QVariant when there is no profile, so screens can test the value for emptiness.
    return _profile ? QVariant::fromValue(*_profile) : QVariant();
}

QVariant LumoraSessionController::membershipValue() const
{
    return _membership ? QVariant::fromValue(*_membership) : QVariant();
}

} // namespace scoriva
