// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "firebase_auth_service.h"

#include "core/auth/authentication_error.h"
#include "core/completion_latch.h"
#include "core/errors.h"

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <vector>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// A token is renewed when it has no more than this left.
constexpr qint64 tokenFreshnessMarginMs = 5 * 60 * 1000;

// The signed-in session in memory; only uid, email and refreshToken reach the credential store
// (see persist), so a restored session has no ID token and renewToken fetches one first.
struct Session
{
    QString uid;
    QString email;
    QString refreshToken;
    QString idToken; // empty until the first renewal after a restart
    // Milliseconds since the epoch, computed from State::now when a token arrives.
    qint64 idTokenExpiresAt = 0;

    [[nodiscard]] AuthUser user() const { return AuthUser{uid, email}; }
};

struct ReplyDeleter
{
    // deleteLater leaves the deletion to the event loop, so the reply does not go away while its
    // signals may still be delivered.
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// One token renewal, shared by everybody who asks for a token while it runs.
struct RefreshRun
{
    // The session generation the run started under; its token is handed out only while that
    // generation is still current.
    quint64 generation = 0;
    CompletionLatch done;
    QString token;
    // Set when the run failed; every waiter rethrows this same exception.
    std::exception_ptr failure;
};

// Sets the latch when the scope ends, however it ends.
class LatchRelease
{
public:
    // Used both for a credential store turn and for marking the restore done, so waiters are
    // released even when the coroutine throws, returns early or is destroyed while suspended.
    explicit LatchRelease(std::shared_ptr<CompletionLatch> latch) : _latch(std::move(latch)) {}
    // The moved-from release holds null, so each latch is set once, by whichever release owns it
    // last.
    LatchRelease(LatchRelease &&other) noexcept : _latch(std::exchange(other._latch, nullptr)) {}
    LatchRelease(const LatchRelease &) = delete;
    LatchRelease &operator=(const LatchRelease &) = delete;
    LatchRelease &operator=(LatchRelease &&) = delete;
    ~LatchRelease()
    {
        if (_latch)
            _latch->set();
    }

private:
    std::shared_ptr<CompletionLatch> _latch;
};

QUrl endpointUrl(const QString &host, const QString &path, const FirebaseOptions &options,
                 const std::optional<QString> &emulatorHost)
{
    const QString base = emulatorHost ? QString(u"http://"_s + *emulatorHost + u'/' + host)
                                      : QString(u"https://"_s + host);
    QUrl url(base + path);
    // The API key is percent-encoded and set in StrictMode, so QUrl takes the query as it stands.
    url.setQuery(u"key="_s + QString::fromLatin1(QUrl::toPercentEncoding(options.apiKey)),
                 QUrl::StrictMode);
    return url;
}

// expiresIn / expires_in arrive as a string of seconds ("3600"), sometimes as a number.
qint64 secondsOf(const QJsonValue &value)
{
    // "3600" gives 3600; text that is not a number gives 0, and so does a JSON value that is
    // neither string nor number, making the token count as expired at once.
    if (value.isString())
        return value.toString().trimmed().toLongLong();
    return static_cast<qint64>(value.toDouble());
}

} // namespace

// Shared by the subscription and the listener entry; clearing active also stops deliveries that
// are already queued.
struct AuthStateSubscription::Link
{
    bool active = true;
};

// All mutable state of the service; each coroutine holds its own shared_ptr to it, so work still
// running after the service is destroyed touches only this, and `closed` tells that work to stop.
struct FirebaseAuthService::State
{
    struct ListenerEntry
    {
        std::shared_ptr<AuthStateSubscription::Link> link;
        QPointer<QObject> context;
        Listener listener;
    };

    FirebaseOptions options;
    QString appName;
    FirebasePlatform platform;
    QNetworkAccessManager network;
    // Replies awaiting an answer, kept so that the destructor can abort them.
    QSet<QNetworkReply *> running;
    std::unique_ptr<CredentialStore> store;

    std::optional<Session> session;
    // Counts sign-ins, sign-outs and restores: work that began under an older generation does
    // not change the session.
    quint64 generation = 0;
    // The generation whose session the credential store holds, if any.
    std::optional<quint64> keptGeneration;
    // Set by the destructor; from then on checkOpen throws StateError.
    bool closed = false;

    // The restore runs once; later callers only wait on `restored`.
    bool restoreStarted = false;
    // The credential store's message when reading the kept session failed; empty otherwise.
    QString restoreProblem;
    std::shared_ptr<CompletionLatch> restored = std::make_shared<CompletionLatch>();
    // The renewal in progress, joined by concurrent idToken calls; reset when it ends.
    std::shared_ptr<RefreshRun> refresh;
    // The last credential store operation queued: store operations run one after the other.
    std::shared_ptr<CompletionLatch> storeTail;

    std::vector<ListenerEntry> listeners;

    [[nodiscard]] QString credentialKey() const
    {
        // Project "p" and the default app give "firebase.auth/p/[DEFAULT]", so each project and
        // app name keeps its own entry.
        return u"firebase.auth/"_s + options.projectId + u'/' + appName;
    }

    [[nodiscard]] qint64 now() const
    {
        // platform.now lets the clock be set from outside; without it, wall-clock milliseconds are
        // used.
        return platform.now ? platform.now() : QDateTime::currentMSecsSinceEpoch();
    }

    void checkOpen() const
    {
        if (closed)
            throw StateError(u"The authentication service has been closed."_s);
    }

    // Hands the change to every listener through the event loop.
    void notify(const std::optional<AuthUser> &user)
    {
        // Cancelled subscriptions and listeners whose context object was destroyed are dropped
        // here; besides this, only the destructor shrinks the list.
        std::erase_if(listeners, [](const ListenerEntry &entry) {
            return !entry.link->active || entry.context.isNull();
        });
        for (const ListenerEntry &entry : listeners)
            deliver(entry, user);
    }

    static void deliver(const ListenerEntry &entry, const std::optional<AuthUser> &user)
    {
        // Queued to the context object, so listeners never run inside the caller's stack; the user
        // is captured by value, and a subscription cancelled while the call waits in the queue is
        // skipped.
        QMetaObject::invokeMethod(
            entry.context.data(),
            [link = entry.link, listener = entry.listener, user] {
                if (link->active)
                    listener(user);
            },
            Qt::QueuedConnection);
    }

    // Ends the current session (sign-out, or a renewal refused for good).
    void endSession()
    {
        // Bumping the generation makes renewals, restores and sign-outs that began earlier leave
        // the new state alone.
        session.reset();
        ++generation;
        notify(std::nullopt);
    }
};

namespace {

using StatePtr = std::shared_ptr<FirebaseAuthService::State>;

// Waits for the turn to use the credential store; the turn ends when the returned release goes.
QCoro::Task<LatchRelease> storeTurn(StatePtr state)
{
    // Each caller swaps itself in as the tail and waits for the one before it, forming a
    // first-come chain: with A, B and C queued, C waits on B's latch, which is set only when B's
    // release goes.
    auto mine = std::make_shared<CompletionLatch>();
    const std::shared_ptr<CompletionLatch> previous = std::exchange(state->storeTail, mine);
    // The release exists before the wait, so even a caller destroyed while waiting still passes
    // the turn on.
    LatchRelease release(mine);
    if (previous)
        co_await previous->wait();
    // The release moves to the caller, whose turn lasts until it drops it.
    co_return release;
}

QCoro::Task<> removeQuietly(StatePtr state, QString key)
{
    try {
        // Store failures are ignored here; this is used only where nothing better can be done.
        co_await state->store->remove(key);
    } catch (const CredentialStoreError &) {
    }
}

// Brings the credential store in line with the current session: keeps it, or removes what is
// kept. Never fails: without a reachable store nothing is kept.
QCoro::Task<> persist(StatePtr state)
{
    // Without a store nothing is kept and keptGeneration stays unset, so isSessionKept is false.
    if (!state->store)
        co_return;
    LatchRelease turn = co_await storeTurn(state);
    // The service may have been closed while this waited for its turn.
    if (state->closed)
        co_return;
    // Session and generation are read only after the turn is won, so the write reflects the latest
    // state even when several persists were queued.
    const std::optional<Session> session = state->session;
    const quint64 generation = state->generation;
    const QString key = state->credentialKey();
    // A flag instead of work in the handler, because co_await is not allowed inside a catch block.
    bool failed = false;
    try {
        if (session) {
            const QJsonObject kept{{u"uid"_s, session->uid},
                                   {u"email"_s, session->email},
                                   {u"refreshToken"_s, session->refreshToken}};
            co_await state->store->write(key, QJsonDocument(kept).toJson(QJsonDocument::Compact));
            // Records which generation the store holds; isSessionKept compares it with the current
            // one.
            state->keptGeneration = generation;
        } else {
            co_await state->store->remove(key);
            state->keptGeneration.reset();
        }
    } catch (const CredentialStoreError &) {
        failed = true;
    }
    if (failed) {
        // The store cannot be reached or refused: make sure no earlier session stays behind.
        state->keptGeneration.reset();
        // A removal is tried only after a failed write, so an earlier user's entry does not stay
        // behind; after a failed removal there is nothing more to try.
        if (session)
            co_await removeQuietly(state, key);
    }
}

QCoro::Task<QJsonObject> post(StatePtr state, QUrl url, QByteArray contentType, QByteArray body)
{
    state->checkOpen();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    ReplyPtr reply(state->network.post(request, body));
    state->running.insert(reply.get());
    // The reply may already be finished; otherwise this waits up to platform.requestTimeLimit, and
    // the reply sits in `running` only for that wait.
    const bool finished = reply->isFinished() ||
                          co_await qCoro(reply.get()).waitForFinished(state->platform.requestTimeLimit);
    state->running.remove(reply.get());
    // After the wait the service may be closed; this throws StateError instead of reading an
    // answer for a destroyed service.
    state->checkOpen();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means no answer came, so this is treated like a passed time limit: a network
    // failure.
    if (!finished || !status.isValid()) {
        reply->abort();
        throw AuthenticationError::networkFailure();
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    const QJsonObject answer = document.object();
    const int code = status.toInt();
    // A 2xx answer must be a JSON object; anything else becomes internal-error through the empty
    // refusal text.
    if (code >= 200 && code <= 299) {
        if (!document.isObject())
            throw AuthenticationError::fromServiceMessage(QString());
        co_return answer;
    }
    const QJsonObject error = answer.value(u"error"_s).toObject();
    // Only the reason of the first entry of error.errors is passed on, alongside error.message;
    // missing fields read as empty texts.
    const QString reason =
        error.value(u"errors"_s).toArray().first().toObject().value(u"reason"_s).toString();
    throw AuthenticationError::fromServiceMessage(error.value(u"message"_s).toString(), reason);
}

QCoro::Task<> runRestore(StatePtr state)
{
    // Second and later calls wait on the same latch; the pointer is copied first, so the wait
    // holds its own reference.
    if (state->restoreStarted) {
        const std::shared_ptr<CompletionLatch> restored = state->restored;
        co_await restored->wait();
        co_return;
    }
    state->restoreStarted = true;
    // Set on every way out (no store, read failure, no entry, damaged entry), so isRestored
    // becomes true however the restore ended.
    LatchRelease done(state->restored);
    if (!state->store)
        co_return;
    LatchRelease turn = co_await storeTurn(state);
    // Taken before the read and compared afterwards, to see whether a sign-in happened during it.
    const quint64 generation = state->generation;
    const QString key = state->credentialKey();
    std::optional<QByteArray> secret;
    try {
        secret = co_await state->store->read(key);
    } catch (const CredentialStoreError &error) {
        secret.reset(); // no store here: nobody was kept
        // The failure is not thrown; callers see it through restoreProblem.
        state->restoreProblem = error.message();
    }
    if (!secret || state->closed)
        co_return;
    const QJsonObject kept = QJsonDocument::fromJson(*secret).object();
    Session session;
    session.uid = kept.value(u"uid"_s).toString();
    session.email = kept.value(u"email"_s).toString();
    session.refreshToken = kept.value(u"refreshToken"_s).toString();
    // An entry that is not JSON parses to an empty object and ends here as well.
    if (session.uid.isEmpty() || session.refreshToken.isEmpty()) {
        // A damaged entry can never sign anybody in: drop it.
        co_await removeQuietly(state, key);
        co_return;
    }
    if (state->generation != generation || state->session)
        co_return; // somebody signed in meanwhile
    // Restoring counts as a new generation and is marked as kept, since it came from the store.
    state->session = session;
    state->keptGeneration = ++state->generation;
    state->notify(session.user());
}

QCoro::Task<QString> renewToken(StatePtr state, bool forceRefresh)
{
    // The loop repeats when the session changed while this waited or renewed.
    for (;;) {
        state->checkOpen();
        if (!state->session)
            co_return QString();
        const Session &session = *state->session;
        // A token is reused only while more than five minutes remain: one expiring at now + 4 min
        // is renewed, one at now + 10 min is returned.
        if (!forceRefresh && !session.idToken.isEmpty() &&
            session.idTokenExpiresAt - state->now() > tokenFreshnessMarginMs)
            co_return session.idToken;

        // A renewal is already running, so this waits for it instead of sending a second request.
        if (const std::shared_ptr<RefreshRun> running = state->refresh) {
            co_await running->done.wait();
            state->checkOpen();
            if (running->failure)
                std::rethrow_exception(running->failure);
            // A copy: QCoro 0.8 moves from a co_returned non-const lvalue.
            if (running->generation == state->generation)
                co_return QString(running->token);
            forceRefresh = false; // another session now: look again
            continue;
        }

        auto run = std::make_shared<RefreshRun>();
        run->generation = state->generation;
        // Published before the request, so concurrent callers join this run.
        state->refresh = run;
        // Copied before any await, since `session` refers into state->session, which a sign-in or
        // sign-out may replace meanwhile.
        const QString refreshToken = session.refreshToken;
        bool sessionEnded = false;
        try {
            const QByteArray form = "grant_type=refresh_token&refresh_token=" +
                                    QUrl::toPercentEncoding(refreshToken);
            const QJsonObject answer =
                co_await post(state, FirebaseAuthService::tokenUrl(state->options,
                                                                   state->platform.authEmulatorHost),
                              "application/x-www-form-urlencoded", form);
            run->token = answer.value(u"id_token"_s).toString();
            if (run->token.isEmpty())
                throw AuthenticationError::fromServiceMessage(QString());
            // The answer is stored only while the same session is current; otherwise the check
            // after the run makes the loop ask again for the new session.
            if (state->session && state->generation == run->generation) {
                Session &current = *state->session;
                current.idToken = run->token;
                // expires_in "3600" gives now + 3,600,000 ms.
                current.idTokenExpiresAt =
                    state->now() + secondsOf(answer.value(u"expires_in"_s)) * 1000;
                const QString renewed = answer.value(u"refresh_token"_s).toString();
                // Written to the store only when the service sent a different refresh token; an
                // unchanged one is already kept.
                if (!renewed.isEmpty() && renewed != current.refreshToken) {
                    current.refreshToken = renewed;
                    co_await persist(state);
                }
            }
        } catch (const AuthenticationError &failure) {
            run->failure = std::current_exception();
            // Only a refusal that ends sessions signs out, and only when the session is still the
            // one this run renewed.
            if (failure.endsSession() && state->session && !state->closed &&
                state->generation == run->generation) {
                state->endSession();
                sessionEnded = true;
            }
        } catch (...) {
            // Any other failure, such as a StateError from a closed service, reaches the waiters
            // unchanged.
            run->failure = std::current_exception();
        }
        // Done outside the catch block, because co_await is not allowed in a handler.
        if (sessionEnded)
            co_await persist(state);
        // Cleared only if it still names this run.
        if (state->refresh == run)
            state->refresh.reset();
        // Waiters wake only after token or failure is stored in the run.
        run->done.set();
        state->checkOpen();
        if (run->generation != state->generation && !run->failure) {
            forceRefresh = false; // the session changed meanwhile: this token is not the user's
            continue;
        }
        if (run->failure)
            std::rethrow_exception(run->failure);
        co_return QString(run->token);
    }
}

QCoro::Task<AuthUser> runSignIn(StatePtr state, QString email, QString password)
{
    // returnSecureToken asks the service to include the ID and refresh tokens in its answer.
    const QJsonObject request{{u"email"_s, email},
                              {u"password"_s, password},
                              {u"returnSecureToken"_s, true}};
    const QJsonObject answer =
        co_await post(state,
                      FirebaseAuthService::signInUrl(state->options, state->platform.authEmulatorHost),
                      "application/json", QJsonDocument(request).toJson(QJsonDocument::Compact));
    Session session;
    session.uid = answer.value(u"localId"_s).toString();
    // The typed email is used when the answer has none.
    session.email = answer.value(u"email"_s).toString(email);
    session.idToken = answer.value(u"idToken"_s).toString();
    session.refreshToken = answer.value(u"refreshToken"_s).toString();
    session.idTokenExpiresAt = state->now() + secondsOf(answer.value(u"expiresIn"_s)) * 1000;
    // An answer without all three parts becomes internal-error, and the state stays unchanged.
    if (session.uid.isEmpty() || session.idToken.isEmpty() || session.refreshToken.isEmpty())
        throw AuthenticationError::fromServiceMessage(QString());
    state->session = session;
    // The new generation keeps an earlier restore or renewal from touching this session.
    ++state->generation;
    state->notify(session.user());
    // Listeners hear of the sign-in before the store write; persist never fails, so the sign-in
    // succeeds even when nothing could be kept.
    co_await persist(state);
    co_return session.user();
}

QCoro::Task<> runSignOut(StatePtr state)
{
    if (!state->session)
        co_return;
    const quint64 generation = state->generation;
    // The kept entry is removed before the session ends, so a store failure that is rethrown
    // leaves the user signed in.
    if (state->store) {
        LatchRelease turn = co_await storeTurn(state);
        state->checkOpen();
        try {
            co_await state->store->remove(state->credentialKey());
            // A failure is ignored only when keptGeneration is unset, that is when the store holds
            // no session.
            state->keptGeneration.reset();
        } catch (const CredentialStoreError &) {
            // Signing out must not leave a session behind that the next start would restore.
            if (state->keptGeneration)
                throw;
        }
        state->checkOpen();
    }
    // Ends the session only if no sign-in happened during the removal.
    if (state->session && state->generation == generation)
        state->endSession();
}

} // namespace

AuthStateSubscription::AuthStateSubscription(AuthStateSubscription &&other) noexcept
    : _link(std::exchange(other._link, nullptr))
{
}

AuthStateSubscription &AuthStateSubscription::operator=(AuthStateSubscription &&other) noexcept
{
    if (this != &other) {
        // The subscription being replaced is cancelled before this one takes the other's link.
        cancel();
        _link = std::exchange(other._link, nullptr);
    }
    return *this;
}

AuthStateSubscription::~AuthStateSubscription()
{
    cancel();
}

void AuthStateSubscription::cancel()
{
    // Clearing the flag also reaches deliveries already queued, which check it when they run.
    if (_link)
        _link->active = false;
    _link.reset();
}

bool AuthStateSubscription::isActive() const
{
    return _link && _link->active;
}

FirebaseAuthService::FirebaseAuthService(FirebaseOptions options, QString appName,
                                         FirebasePlatform platform)
    : _state(std::make_shared<State>())
{
    _state->options = std::move(options);
    _state->appName = std::move(appName);
    _state->platform = std::move(platform);
    // credentialStore is an optional factory; without it, sessions are never kept between runs.
    if (_state->platform.credentialStore)
        _state->store = _state->platform.credentialStore();
}

FirebaseAuthService::~FirebaseAuthService()
{
    // Closed first, so coroutines woken by the aborts below stop at checkOpen.
    _state->closed = true;
    for (const State::ListenerEntry &entry : _state->listeners)
        entry.link->active = false;
    _state->listeners.clear();
    // Walks a copy taken out of the state, so coroutines woken by an abort and removing their
    // reply from `running` do not change the set being walked.
    const QSet<QNetworkReply *> running = std::exchange(_state->running, {});
    for (QNetworkReply *reply : running)
        reply->abort();
}

QCoro::Task<> FirebaseAuthService::restoreSession()
{
    return runRestore(_state);
}

bool FirebaseAuthService::isRestored() const
{
    // True once the restore has ended, whether or not a session was found.
    return _state->restored->isSet();
}

QString FirebaseAuthService::restoreProblem() const
{
    return _state->restoreProblem;
}

std::optional<AuthUser> FirebaseAuthService::currentUser() const
{
    if (!_state->session)
        return std::nullopt;
    return _state->session->user();
}

QCoro::Task<QString> FirebaseAuthService::idToken(bool forceRefresh)
{
    return renewToken(_state, forceRefresh);
}

QCoro::Task<AuthUser> FirebaseAuthService::signInWithEmailAndPassword(QString email, QString password)
{
    return runSignIn(_state, std::move(email), std::move(password));
}

QCoro::Task<> FirebaseAuthService::signOut()
{
    return runSignOut(_state);
}

AuthStateSubscription FirebaseAuthService::subscribeAuthStateChanges(QObject *context,
                                                                     Listener listener)
{
    auto link = std::make_shared<AuthStateSubscription::Link>();
    State::ListenerEntry entry{link, QPointer<QObject>(context), std::move(listener)};
    // A null context is neither delivered to nor kept, yet the returned subscription still reports
    // active until cancelled.
    if (context) {
        // The new listener first receives the current user (nullopt when signed out), queued like
        // any later change.
        State::deliver(entry, currentUser());
        _state->listeners.push_back(std::move(entry));
    }
    return AuthStateSubscription(std::move(link));
}

bool FirebaseAuthService::isSessionKept() const
{
    // True only when the store holds this very session: after a failed write keptGeneration is
    // unset, and after a change it names an older generation.
    return _state->session && _state->keptGeneration == _state->generation;
}

QString FirebaseAuthService::credentialKey() const
{
    return _state->credentialKey();
}

const FirebaseOptions &FirebaseAuthService::options() const
{
    return _state->options;
}

QUrl FirebaseAuthService::signInUrl(const FirebaseOptions &options,
                                    const std::optional<QString> &emulatorHost)
{
    return endpointUrl(u"identitytoolkit.googleapis.com"_s, u"/v1/accounts:signInWithPassword"_s,
                       options, emulatorHost);
}

QUrl FirebaseAuthService::tokenUrl(const FirebaseOptions &options,
                                   const std::optional<QString> &emulatorHost)
{
    // The token endpoint that renewToken posts the refresh-token form to.
    return endpointUrl(u"securetoken.googleapis.com"_s, u"/v1/token"_s, options, emulatorHost);
}

} // namespace scoriva
