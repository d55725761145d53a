// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bridge/bridge_account.h"

#include "bridge/bridge_exit.h"
#include "bridge/bridge_settings.h"
#include "bridge/terminal_input.h"
#include "core/models/club_access.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"

#include <QCoroSignal>
#include <QDeadlineTimer>

#include <chrono>

using namespace Qt::StringLiterals;

namespace scoriva::bridge {

namespace {

// How long a sign-in's profile may take to arrive before the command gives up.
constexpr std::chrono::seconds profileTimeLimit{90};

// Shown by requireSession when no user is signed in and the session file shows no problem of its
// own.
const QString notSignedInText = u"Not signed in: run 'sudo scoriva_dudu_bridge sign-in'"_s;

} // namespace

QString serviceUser()
{
    return u"scoriva-dudu-bridge"_s;
}

// A name of only white space counts as none: a club "x" named "  " gives "x".
QString clubLabel(const ClubMembership &membership)
{
    const QString name = membership.clubName().trimmed();
    return name.isEmpty() ? membership.clubId()
                          : name + u" ("_s + membership.clubId() + u')';
}

// Members are built in declaration order, so `_options` and `_registry` exist before the session
// controller that takes them; without a configuration the built-in options are used as they stand.
BridgeAccount::BridgeAccount(const std::optional<BridgeConfig> &config)
    : _options(config ? config->firebaseOptions(defaultFirebaseOptions())
                      : defaultFirebaseOptions()),
      _registry(FirebasePlatform::system([] {
          return std::make_unique<SessionFileStore>(SessionFileStore::defaultDirectory(),
                                                    serviceUser());
      })),
      _session(std::make_unique<LumoraSessionController>(_registry, _options))
{}

// The controller is disposed of first; members then go in reverse order, `_session` before the
// `_registry` it was given.
BridgeAccount::~BridgeAccount()
{
    _session->dispose();
}

// A new store on each call, for the same folder and user as the store the registry's function
// makes.
SessionFileStore BridgeAccount::store() const
{
    return SessionFileStore(SessionFileStore::defaultDirectory(), serviceUser());
}

// Null until an app is registered, which restore() or start() brings about.
std::shared_ptr<FirebaseAuthService> BridgeAccount::_auth() const
{
    const std::shared_ptr<FirebaseApp> app = _registry.app();
    return app ? app->auth() : nullptr;
}

// The app is made only when the registry has none, so calling restore again does not start
// Firebase twice; only ScorivaError is turned into a CommandFailure.
QCoro::Task<> BridgeAccount::restore()
{
    try {
        if (_registry.apps().isEmpty())
            co_await _registry.initializeApp(_options);
    } catch (const ScorivaError &error) {
        throw CommandFailure(bridge_exit::failure,
                             u"Could not start Firebase. "_s + failureStatusText(error));
    }
    co_await _auth()->restoreSession();
}

// The controller does the starting; if no auth service came of it, its message is the reason
// given.
QCoro::Task<> BridgeAccount::start()
{
    co_await _session->initialize();
    if (!_auth())
        throw CommandFailure(bridge_exit::failure, _session->message());
}

// Nullopt both without a profile and when ClubAccess refuses the membership.
std::optional<ClubMembership> BridgeAccount::sharingMembership(const QString &clubId) const
{
    if (!_session->profile())
        return std::nullopt;
    std::optional<ClubMembership> membership = _session->profile()->membershipFor(clubId);
    return ClubAccess::allows(membership) ? membership : std::nullopt;
}

// Keeps the order of the profile's membership list; an empty list comes back without a profile.
QList<ClubMembership> BridgeAccount::sharingMemberships() const
{
    QList<ClubMembership> sharing;
    if (!_session->profile())
        return sharing;
    for (const ClubMembership &membership : _session->profile()->membershipList()) {
        if (ClubAccess::allows(membership))
            sharing << membership;
    }
    return sharing;
}

QString BridgeAccount::_refusal(const std::optional<ClubMembership> &membership)
{
    return ClubAccess::requirement() + u'\n' + ClubAccess::adviceText(membership);
}

// Reads the credential through a store with the auth service's key; only a CredentialStoreError
// becomes a reason, and without an auth service there is none.
QString BridgeAccount::_storeProblem() const
{
    const std::shared_ptr<FirebaseAuthService> auth = _auth();
    if (!auth)
        return QString();
    try {
        (void)store().readNow(auth->credentialKey());
    } catch (const CredentialStoreError &error) {
        return error.message();
    }
    return QString();
}

QCoro::Task<> BridgeAccount::_settled(QString uid)
{
    // The sign-in state change reaches the session through the event loop; the profile load it
    // starts ends `busy`.
    const QDeadlineTimer deadline(profileTimeLimit);
    // All waits share one 90-second deadline: each wait takes only the time still left, so a
    // stream of changes cannot stretch it.
    while (_session->uid() != uid || _session->busy() || _session->loadingProfile()) {
        // A user who is signed out while waiting ends the wait at once, with the session's message
        // when it has one.
        if (!_auth()->currentUser()) {
            throw CommandFailure(bridge_exit::notSignedIn, _session->message().isEmpty()
                                                               ? u"The sign-in did not complete."_s
                                                               : _session->message());
        }
        const auto changed =
            co_await qCoro(_session.get(), &LumoraSessionController::changed,
                           std::chrono::milliseconds(deadline.remainingTime()));
        // An empty result means the wait ran out of time before `changed` came.
        if (!changed) {
            throw CommandFailure(bridge_exit::failure,
                                 u"The sign-in did not complete: the profile did not arrive."_s);
        }
    }
}

QCoro::Task<ClubMembership> BridgeAccount::signIn(Questions &questions, QString requestedClub)
{
    // A session file that could not be kept is found out before the password is typed.
    if (const QString problem = _storeProblem(); !problem.isEmpty())
        throw CommandFailure(bridge_exit::failure, problem);
    const QString email = questions.text(u"E-mail"_s);
    const QString password = questions.text(u"Password"_s, true);
    if (!co_await _session->signIn(email, password))
        throw CommandFailure(bridge_exit::notSignedIn, _session->message());
    const std::optional<AuthUser> user = _auth()->currentUser();
    if (!user)
        throw CommandFailure(bridge_exit::notSignedIn, u"The sign-in did not complete."_s);
    co_await _settled(user->uid);

    // What ends the sign-in here leaves no session behind.
    QString refusal;
    // notSignedIn is the default; only a session that could not be kept turns the exit into
    // failure.
    int status = bridge_exit::notSignedIn;
    std::optional<ClubMembership> chosen;
    std::exception_ptr unanswered;
    // Checked in this order: the session kept, a profile, the requested club; without a request,
    // no sharing club refuses, one is taken, several are offered as a choice.
    if (!_auth()->isSessionKept()) {
        const QString problem = _storeProblem();
        // Ends in "." when the store shows no problem, else in ": " and the problem.
        refusal = u"The session could not be kept in %1%2"_s.arg(
            store().path(), problem.isEmpty() ? u"."_s : QString(u": "_s + problem));
        status = bridge_exit::failure;
    } else if (!_session->profile()) {
        // No profile record (or it could not be read): the session's own words.
        refusal = ClubAccess::requirement() + u'\n' + _session->message();
    } else if (!requestedClub.isEmpty()) {
        chosen = sharingMembership(requestedClub);
        if (!chosen)
            refusal = _refusal(_session->profile()->membershipFor(requestedClub));
    } else {
        const QList<ClubMembership> clubs = sharingMemberships();
        if (clubs.isEmpty()) {
            refusal = _refusal(_session->membership());
        } else if (clubs.size() == 1) {
            chosen = clubs.constFirst();
        } else {
            QStringList labels;
            for (const ClubMembership &club : clubs)
                labels << clubLabel(club) + u", "_s + club.role();
            try {
                // choice() gives an index into `labels`, which were built in the order of `clubs`.
                chosen = clubs.at(questions.choice(
                    u"This account may share the score for several clubs. Which one?"_s, labels));
            } catch (const AnswerError &) {
                // The error is kept rather than rethrown, since the sign-out below is a co_await,
                // which a catch handler may not contain; it is rethrown after the sign-out.
                unanswered = std::current_exception();
            }
        }
    }
    // Only this path keeps the session; every other one reaches the sign-out below.
    if (chosen && !unanswered)
        co_return *chosen;
    co_await signOut();
    if (unanswered)
        std::rethrow_exception(unanswered);
    throw CommandFailure(status, refusal);
}

// The user is read before signing out so that it can be returned; the file is removed even when
// nobody was signed in.
QCoro::Task<std::optional<AuthUser>> BridgeAccount::signOut()
{
    const std::shared_ptr<FirebaseAuthService> auth = _auth();
    const std::optional<AuthUser> user = auth ? auth->currentUser() : std::nullopt;
    // The service removes the session file through its store, then forgets the user.
    if (user)
        co_await auth->signOut();
    // Also a file the service could not read (damaged, or kept for another project) goes.
    store().removeNow();
    co_return user;
}

// No user fails first (with the store's problem when there is one), then a missing profile, then a
// membership that may not share.
ClubMembership BridgeAccount::requireSession(const QString &clubId) const
{
    const std::shared_ptr<FirebaseAuthService> auth = _auth();
    if (!auth || !auth->currentUser()) {
        const QString problem = _storeProblem();
        throw CommandFailure(bridge_exit::notSignedIn,
                             problem.isEmpty() ? notSignedInText : problem);
    }
    if (!_session->profile()) {
        throw CommandFailure(bridge_exit::failure, _session->message().isEmpty()
                                                       ? u"The profile could not be read."_s
                                                       : _session->message());
    }
    if (const std::optional<ClubMembership> membership = sharingMembership(clubId))
        return *membership;
    throw CommandFailure(bridge_exit::notSignedIn,
                         _refusal(_session->profile()->membershipFor(clubId)) + u'\n' +
                             ClubAccess::signedInText(auth->currentUser()->email) +
                             u" Sign in with another account: 'sudo scoriva_dudu_bridge sign-in'"_s);
}

// The repository gets plain pointers to the auth service and to the database client held by
// `_session`, so this account must outlive it.
std::unique_ptr<PcsProCompanionRepository> BridgeAccount::repository(const QString &clubId)
{
    return std::make_unique<PcsProCompanionRepository>(_auth().get(), clubId,
                                                       &_session->databaseClient());
}

} // namespace scoriva::bridge
