// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The Firebase Authentication layer against the Firebase Auth emulator: sign-in and its
// refusals, the ID token and its renewal, the session kept across restarts, sign-out, the
// sign-in state stream and the app registry.
#include "common/auth_emulator_fixture.h"
#include "common/await_task.h"
#include "core/auth/authentication_error.h"
#include "core/auth/firebase_app.h"
#include "core/auth/firebase_auth_service.h"
#include "core/cloud_config.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::awaitTask;

namespace {

using Store = std::shared_ptr<InMemoryCredentialStore::Contents>;

// A clock the test moves by hand.
struct ManualClock
{
    // Starts at the real wall time. After that only advanceMinutes changes it, so the service sees
    // a token grow older only when a test says so.
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    [[nodiscard]] std::function<qint64()> source()
    {
        // The lambda captures this, so the clock has to outlive any service it is given to. Each
        // test declares the clock before its service, so the clock is destroyed after the service.
        return [this] { return now; };
    }
    // The cast makes the product 64-bit. For example, 54 minutes becomes 54 * 60 * 1000 =
    // 3,240,000 ms.
    void advanceMinutes(int minutes) { now += qint64(minutes) * 60 * 1000; }
};

// Every state change a subscription reported.
struct StateLog
{
    // The receiver object passed with the subscription. Since it is a QObject, StateLog cannot be
    // copied or moved, so the this that the callback captures stays valid.
    QObject context;
    // Reports in the order they came; an empty optional is a signed-out report.
    QList<std::optional<AuthUser>> changes;
    // Declared last, so it is destroyed before changes and context.
    AuthStateSubscription subscription;

    explicit StateLog(FirebaseAuthService &service)
    {
        // Filled in inside the constructor body, after context and changes exist, because the
        // callback writes to changes.
        subscription = service.subscribeAuthStateChanges(
            &context, [this](const std::optional<AuthUser> &user) { changes.append(user); });
    }
    [[nodiscard]] QStringList uids() const
    {
        // Turns each report into its uid, or "(none)" when signed out. For example, [none, user
        // u1] gives ["(none)", "u1"].
        QStringList list;
        for (const auto &user : changes)
            list << (user ? user->uid : u"(none)"_s);
        return list;
    }
};

// The user id inside an ID token (a JWT).
QString uidOfToken(const QString &token)
{
    // A JWT is header.payload.signature, so section 1 is the payload, encoded as Base64URL. For
    // example, "h.p.s" gives "p" to decode.
    const QByteArray claims = QByteArray::fromBase64(token.section(u'.', 1, 1).toLatin1(),
                                                     QByteArray::Base64UrlEncoding);
    // A payload that is not a JSON object, or has no user_id, gives an empty string, which then
    // fails the uid comparison.
    return QJsonDocument::fromJson(claims).object().value(u"user_id"_s).toString();
}

// Runs the action and returns the AuthenticationError it throws. Any other exception passes
// through to the test.
AuthenticationError authenticationErrorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const AuthenticationError &error) {
        return error;
    }
    // If nothing was thrown, a placeholder with code "(none)" is returned, so the caller's
    // comparison of code and message fails and shows that value.
    return AuthenticationError(u"(none)"_s, u"no authentication error was raised"_s);
}

// Every account created here gets this password. signInRefused has a column of the same name, so
// it reaches this one as ::password.
const QString password = u"correct horse 1"_s;

} // namespace

// A single emulator fixture serves every test in the class. Each test creates its own accounts, so
// tests do not share users.
class FirebaseAuthServiceTest : public QObject
{
    Q_OBJECT

    test::AuthEmulatorFixture _emulator;
    // Only ever increased, so each new account in a run gets a new address: scorer1@…, scorer2@…,
    // and so on.
    int _accounts = 0;

    // A new account with `password`; returns its e-mail and uid.
    std::pair<QString, QString> newAccount()
    {
        const QString email = u"scorer%1@example.org"_s.arg(++_accounts);
        return {email, _emulator.createAccount(email, password)};
    }

    // Each call builds a new service. Giving a second service the same store is how these tests
    // model a restart of the app. now is handed on to the emulator platform.
    std::unique_ptr<FirebaseAuthService> service(const Store &store, std::function<qint64()> now = {})
    {
        return std::make_unique<FirebaseAuthService>(defaultFirebaseOptions(), FirebaseApp::defaultName(),
                                                     _emulator.platform(store, std::move(now)));
    }

    // A platform whose Auth endpoint is a port where nothing listens.
    FirebasePlatform deadPlatform(const Store &store)
    {
        // Binds a free loopback port and closes it again, so a connection to that port is normally
        // refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        FirebasePlatform platform = _emulator.platform(store);
        // Only the Auth host changes; everything else, the store included, comes from the emulator
        // platform.
        platform.authEmulatorHost = u"127.0.0.1:%1"_s.arg(port);
        return platform;
    }

private Q_SLOTS:
    // Runs once before the first test; every test below needs the emulator running.
    void initTestCase() { SCORIVA_START_AUTH_EMULATOR(_emulator); }

    // Production URLs use the https Google hosts. With an emulator host they use http to that
    // host, with the production host name as the first path segment. The key goes into the key
    // query parameter.
    void urls_data()
    {
        QTest::addColumn<std::optional<QString>>("emulator");
        QTest::addColumn<QString>("signIn");
        QTest::addColumn<QString>("token");
        QTest::newRow("production")
            << std::optional<QString>()
            << u"https://identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k%2By"_s
            << u"https://securetoken.googleapis.com/v1/token?key=k%2By"_s;
        QTest::newRow("emulator")
            << std::optional<QString>(u"127.0.0.1:9099"_s)
            << u"http://127.0.0.1:9099/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k%2By"_s
            << u"http://127.0.0.1:9099/securetoken.googleapis.com/v1/token?key=k%2By"_s;
    }

    void urls()
    {
        QFETCH(std::optional<QString>, emulator);
        QFETCH(QString, signIn);
        QFETCH(QString, token);
        FirebaseOptions options = defaultFirebaseOptions();
        // The '+' in the key shows up as %2B in the fully encoded URL, so it is not read as a
        // space.
        options.apiKey = u"k+y"_s;
        QCOMPARE(FirebaseAuthService::signInUrl(options, emulator).toString(QUrl::FullyEncoded), signIn);
        QCOMPARE(FirebaseAuthService::tokenUrl(options, emulator).toString(QUrl::FullyEncoded), token);
    }

    void signInKeepsTheSessionAndReportsIt()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        const auto auth = service(store);
        StateLog log(*auth);
        // Subscribing calls nothing back right away. The first report, signed out, arrives through
        // the event loop, which QTRY_COMPARE runs while it waits.
        QVERIFY(log.changes.isEmpty()); // reported through the event loop, not from inside
        QTRY_COMPARE(log.uids(), QStringList{u"(none)"_s});

        const AuthUser user = awaitTask(auth->signInWithEmailAndPassword(email, password));
        QCOMPARE(user.uid, uid);
        QCOMPARE(user.email, email);
        QCOMPARE(auth->currentUser()->uid, uid);
        // Sign-in adds exactly one report, for the new uid.
        QTRY_COMPARE(log.uids(), (QStringList{u"(none)"_s, uid}));
        QCOMPARE(log.changes.last()->email, email);

        const QString token = awaitTask(auth->idToken());
        QCOMPARE(uidOfToken(token), uid);

        QVERIFY(auth->isSessionKept());
        // The kept session is stored under "firebase.auth/" + project id + "/" + app name, and it
        // is the only entry.
        QCOMPARE(store->secrets.keys(), QStringList{u"firebase.auth/demo-scoriva/[DEFAULT]"_s});
        const QByteArray secret = store->secrets.value(auth->credentialKey());
        const QJsonObject kept = QJsonDocument::fromJson(secret).object();
        QCOMPARE(kept.value(u"uid"_s).toString(), uid);
        QCOMPARE(kept.value(u"email"_s).toString(), email);
        QVERIFY(!kept.value(u"refreshToken"_s).toString().isEmpty());
        // The kept secret holds uid, e-mail and refresh token, but neither the password nor the ID
        // token.
        QVERIFY(!secret.contains(password.toUtf8()));
        QVERIFY(!secret.contains(token.toUtf8()));
    }

    // Each row is a refused sign-in with the exact code and message the service must raise. The
    // accounts for the "known" and "disabled" rows are set up in the test body.
    void signInRefused_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password")
            << u"known@example.org"_s << u"not the password"_s << false << u"wrong-password"_s
            << u"The password is invalid or the user does not have a password."_s;
        QTest::newRow("unknown account")
            << u"nobody@example.org"_s << password << false << u"user-not-found"_s
            << u"There is no user record corresponding to this identifier. The user may have been deleted."_s;
        QTest::newRow("malformed e-mail") << u"not-an-address"_s << password << false << u"invalid-email"_s
                                          << u"The email address is badly formatted."_s;
        // The e-mail is sent untrimmed, so the padded address is unknown to the server even though
        // its trimmed form exists.
        QTest::newRow("e-mail with blanks is sent as it is")
            << u" known@example.org "_s << password << false << u"user-not-found"_s
            << u"There is no user record corresponding to this identifier. The user may have been deleted."_s;
        QTest::newRow("no password") << u"known@example.org"_s << QString() << false << u"missing-password"_s
                                     << u"A password must be provided."_s;
        QTest::newRow("disabled account") << u"disabled@example.org"_s << password << true << u"user-disabled"_s
                                          << u"The user account has been disabled by an administrator."_s;
    }

    void signInRefused()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, disabled);
        QFETCH(QString, code);
        QFETCH(QString, message);
        if (email.trimmed() == u"known@example.org"_s || disabled) {
            const QString account = email.trimmed();
            // A direct signUp call. If an earlier row already created the account, the status is
            // not 200 and the account is left as it is.
            const auto found = _emulator.request("POST", u"/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k"_s,
                                                 QJsonObject{{u"email"_s, account}, {u"password"_s, ::password}},
                                                 false);
            // Only a newly created account is disabled, so a failed signUp cannot disable
            // anything.
            if (disabled && found.status == 200)
                _emulator.setAccountDisabled(found.body.value(u"localId"_s).toString());
        }
        // A new store and service for each row, so the test can check that the refusal kept
        // nothing.
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        const auto auth = service(store);
        StateLog log(*auth);
        const AuthenticationError error = authenticationErrorOf(
            [&] { awaitTask(auth->signInWithEmailAndPassword(email, password)); });
        QCOMPARE(error.code(), code);
        QCOMPARE(error.message(), message);
        QVERIFY(!auth->currentUser());
        QVERIFY(store->secrets.isEmpty());
        // A change would have been handed to the event loop by the refusal.
        scoriva::test::drainPostedEvents();
        // Only the first signed-out report is there; the refusal reported no change.
        QCOMPARE(log.uids(), QStringList{u"(none)"_s});
    }

    // A refused second sign-in leaves the earlier user and the kept session in place.
    void refusedSignInKeepsTheUserSignedInBefore()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        const auto auth = service(store);
        awaitTask(auth->signInWithEmailAndPassword(email, password));
        authenticationErrorOf([&] { awaitTask(auth->signInWithEmailAndPassword(email, u"wrong"_s)); });
        QCOMPARE(auth->currentUser()->uid, uid);
        QVERIFY(auth->isSessionKept());
    }

    // With improved e-mail privacy on, a wrong password comes back as invalid-credential instead
    // of wrong-password, and the service passes that code on with its own message.
    void emailEnumerationProtection()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        const QString config = u"/emulator/v1/projects/demo-scoriva/config"_s;
        const auto enable = [&](bool on) {
            return _emulator
                .request("PATCH", config,
                         QJsonObject{{u"emailPrivacyConfig"_s,
                                      QJsonObject{{u"enableImprovedEmailPrivacy"_s, on}}}},
                         true)
                .status;
        };
        QCOMPARE(enable(true), 200);
        const auto auth = service(std::make_shared<InMemoryCredentialStore::Contents>());
        const AuthenticationError error =
            authenticationErrorOf([&] { awaitTask(auth->signInWithEmailAndPassword(email, u"wrong"_s)); });
        // Switched off before the checks, so a failing comparison does not leave the setting on
        // for the tests that follow.
        QCOMPARE(enable(false), 200);
        QCOMPARE(error.code(), u"invalid-credential"_s);
        QCOMPARE(error.message(), u"The supplied auth credential is incorrect, malformed or has expired."_s);
    }

    void networkFailure_data()
    {
        QTest::addColumn<bool>("hang");
        QTest::newRow("nothing listens") << false;
        QTest::newRow("no answer within the time limit") << true;
    }

    // Both rows must end in network-request-failed. One fails on a refused connection to a free
    // port; the other fails when the 300 ms requestTimeLimit runs out on a server that accepts the
    // connection but never answers.
    void networkFailure()
    {
        QFETCH(bool, hang);
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        FirebasePlatform platform = deadPlatform(store);
        // Exists in both rows but listens only when hang is set.
        QTcpServer silent; // accepts the connection and never answers
        QList<QTcpSocket *> accepted;
        if (hang) {
            QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
            // The accepted sockets stay open, since silent keeps them, so the request can only end
            // by the time limit.
            connect(&silent, &QTcpServer::newConnection, this,
                    [&] { accepted << silent.nextPendingConnection(); });
            platform.authEmulatorHost = u"127.0.0.1:%1"_s.arg(silent.serverPort());
            platform.requestTimeLimit = std::chrono::milliseconds(300);
        }
        FirebaseAuthService auth(defaultFirebaseOptions(), FirebaseApp::defaultName(), platform);
        const AuthenticationError error = authenticationErrorOf(
            [&] { awaitTask(auth.signInWithEmailAndPassword(u"a@example.org"_s, password)); });
        QCOMPARE(error.code(), u"network-request-failed"_s);
        QCOMPARE(error.message(),
                 u"A network error (such as timeout, interrupted connection or unreachable host) has occurred."_s);
        if (hang)
            QTRY_VERIFY(!accepted.isEmpty()); // it was the time limit, not a refusal
        // A failed sign-in leaves nobody signed in.
        QVERIFY(!auth.currentUser());
    }

    // The token from sign-in is reused while more than five minutes of its life remain, and
    // renewed once fewer do. After 54 minutes six remain, so it is reused; after 56 four remain,
    // so it is renewed.
    void tokenReusedWhileFreshThenRenewed()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        ManualClock clock;
        const auto auth = service(std::make_shared<InMemoryCredentialStore::Contents>(), clock.source());
        awaitTask(auth->signInWithEmailAndPassword(email, password));
        const QString first = awaitTask(auth->idToken());

        // With the account disabled, only a renewal can notice: a token with more than five
        // minutes left is handed out without asking.
        _emulator.setAccountDisabled(uid);
        // Six minutes left, so no renewal is due.
        clock.advanceMinutes(54);
        // The same token comes back and the user is still signed in. Since the account is
        // disabled, this shows that no renewal was asked for.
        QCOMPARE(awaitTask(auth->idToken()), first);
        QCOMPARE(auth->currentUser()->uid, uid);

        // Enabled again so the coming renewal succeeds.
        _emulator.setAccountDisabled(uid, false);
        clock.advanceMinutes(2); // four minutes left: renewed
        const QString renewed = awaitTask(auth->idToken());
        QCOMPARE(uidOfToken(renewed), uid);
        // Reused again while more than five minutes of the new token are left.
        _emulator.setAccountDisabled(uid);
        // The clock now stands 110 minutes after sign-in and 54 after the renewal, and the age is
        // counted from the renewal, so the renewed token is reused.
        clock.advanceMinutes(54);
        QCOMPARE(awaitTask(auth->idToken()), renewed);
        _emulator.setAccountDisabled(uid, false);
    }

    // idToken(true) renews whatever the token's age. The server then finds the account disabled,
    // and the user is signed out and reported.
    void forcedRenewal()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        const auto auth = service(std::make_shared<InMemoryCredentialStore::Contents>());
        awaitTask(auth->signInWithEmailAndPassword(email, password));
        _emulator.setAccountDisabled(uid);
        StateLog log(*auth);
        const AuthenticationError error = authenticationErrorOf([&] { awaitTask(auth->idToken(true)); });
        QCOMPARE(error.code(), u"user-disabled"_s);
        QVERIFY(!auth->currentUser());
        // The log starts with the uid because a new subscription first reports the current state.
        QTRY_COMPARE(log.uids(), (QStringList{uid, u"(none)"_s}));
    }

    void renewalRefusedForGoodSignsOut_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("disabled") << u"disable"_s << u"The user account has been disabled by an administrator."_s;
        QTest::newRow("deleted")
            << u"delete"_s << u"The user's credential is no longer valid. The user must sign in again."_s;
    }

    // Renewal refused because the account was disabled or deleted ends the session. The user is
    // cleared, the secret removed, one signed-out report is made, and a later idToken gives an
    // empty string instead of throwing.
    void renewalRefusedForGoodSignsOut()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        ManualClock clock;
        const auto auth = service(store, clock.source());
        awaitTask(auth->signInWithEmailAndPassword(email, password));
        StateLog log(*auth);
        if (change == u"disable"_s)
            _emulator.setAccountDisabled(uid);
        else
            _emulator.deleteAccount(uid);
        // 56 minutes leave four, less than five, so the next idToken must renew.
        clock.advanceMinutes(56);

        const AuthenticationError error = authenticationErrorOf([&] { awaitTask(auth->idToken()); });
        QCOMPARE(error.message(), message);
        QVERIFY(!auth->currentUser());
        QVERIFY(store->secrets.isEmpty());
        QTRY_COMPARE(log.uids(), (QStringList{uid, u"(none)"_s}));
        QCOMPARE(awaitTask(auth->idToken()), QString());
    }

    // A renewal that cannot reach the server is not treated as a refusal. The user and the kept
    // session survive repeated failures.
    void renewalWithoutAnswerKeepsTheUser()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        // The temporary service is destroyed at the end of this statement, but its secret stays in
        // store.
        awaitTask(service(store)->signInWithEmailAndPassword(email, password));

        // The next start finds the kept session but cannot reach Firebase Authentication.
        FirebaseAuthService offline(defaultFirebaseOptions(), FirebaseApp::defaultName(), deadPlatform(store));
        // restoreSession succeeds and gives back the user even though nothing listens at the Auth
        // host.
        awaitTask(offline.restoreSession());
        QCOMPARE(offline.currentUser()->uid, uid);
        // Two attempts, to show that a failed renewal changes nothing for the next one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const AuthenticationError error = authenticationErrorOf([&] { awaitTask(offline.idToken()); });
            QCOMPARE(error.code(), u"network-request-failed"_s);
            QCOMPARE(offline.currentUser()->uid, uid);
            QVERIFY(offline.isSessionKept());
        }

        // Once it answers again, the same kept session works.
        const auto online = service(store);
        // A new service on the same store restores the kept session and renews it with the
        // emulator.
        awaitTask(online->restoreSession());
        QCOMPARE(uidOfToken(awaitTask(online->idToken())), uid);
    }

    // With two minutes left after 58, every request needs a renewal. Two normal calls and one
    // forced call all get the same token.
    void concurrentRequestsShareOneRenewal()
    {
        const std::pair<QString, QString> accountPair = newAccount();
        ManualClock clock;
        const auto auth = service(std::make_shared<InMemoryCredentialStore::Contents>(), clock.source());
        awaitTask(auth->signInWithEmailAndPassword(accountPair.first, password));
        clock.advanceMinutes(58);
        // All three tasks are created before any is awaited, so they are in flight together.
        auto first = auth->idToken();
        auto second = auth->idToken();
        auto third = auth->idToken(true);
        const QString a = awaitTask(std::move(first));
        const QString b = awaitTask(std::move(second));
        const QString c = awaitTask(std::move(third));
        QCOMPARE(uidOfToken(a), accountPair.second);
        QCOMPARE(b, a);
        QCOMPARE(c, a);
    }

    // When the shared renewal is refused, every waiting caller, the forced one included, gets the
    // same user-disabled error, and the user is signed out.
    void concurrentRequestsShareARefusal()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        ManualClock clock;
        const auto auth = service(std::make_shared<InMemoryCredentialStore::Contents>(), clock.source());
        awaitTask(auth->signInWithEmailAndPassword(email, password));
        clock.advanceMinutes(58);
        _emulator.setAccountDisabled(uid);
        auto first = auth->idToken();
        auto second = auth->idToken(true);
        const AuthenticationError a = authenticationErrorOf([&] { awaitTask(std::move(first)); });
        const AuthenticationError b = authenticationErrorOf([&] { awaitTask(std::move(second)); });
        QCOMPARE(a.code(), u"user-disabled"_s);
        QCOMPARE(b.code(), u"user-disabled"_s);
        QVERIFY(!auth->currentUser());
    }

    // A new service starts with no user and not restored until restoreSession runs. A second call
    // does no further work.
    void restartFindsTheKeptSession()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        awaitTask(service(store)->signInWithEmailAndPassword(email, password));

        const auto restarted = service(store);
        QVERIFY(!restarted->currentUser());
        QVERIFY(!restarted->isRestored());
        awaitTask(restarted->restoreSession());
        awaitTask(restarted->restoreSession()); // once only
        QVERIFY(restarted->isRestored());
        QCOMPARE(restarted->currentUser()->uid, uid);
        QCOMPARE(restarted->currentUser()->email, email);
        StateLog log(*restarted);
        // A subscription made after restoring first reports the restored user, with no signed-out
        // report before it.
        QTRY_COMPARE(log.uids(), QStringList{uid});
        QCOMPARE(uidOfToken(awaitTask(restarted->idToken())), uid);
    }

    // The restored session comes back even though the account is disabled. The first idToken goes
    // to the server without the clock moving, and that is where the refusal comes from, which
    // signs out and removes the secret.
    void restartWithDisabledAccountSignsOutAtFirstRenewal()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        awaitTask(service(store)->signInWithEmailAndPassword(email, password));
        _emulator.setAccountDisabled(uid);

        const auto restarted = service(store);
        awaitTask(restarted->restoreSession());
        StateLog log(*restarted);
        const AuthenticationError error = authenticationErrorOf([&] { awaitTask(restarted->idToken()); });
        QCOMPARE(error.code(), u"user-disabled"_s);
        QVERIFY(!restarted->currentUser());
        QVERIFY(store->secrets.isEmpty());
        QTRY_COMPARE(log.uids(), (QStringList{uid, u"(none)"_s}));
    }

    // Kept secrets the service cannot use: not JSON, no refreshToken, or no uid. Restoring such a
    // secret gives no user and deletes it.
    void damagedKeptSessionIsDropped_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::newRow("not JSON") << QByteArray("garbage");
        QTest::newRow("no refresh token") << QByteArray("{\"uid\":\"u1\",\"email\":\"a@b.c\"}");
        QTest::newRow("no uid") << QByteArray("{\"refreshToken\":\"x\"}");
    }

    void damagedKeptSessionIsDropped()
    {
        QFETCH(QByteArray, secret);
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        const auto auth = service(store);
        store->secrets.insert(auth->credentialKey(), secret);
        awaitTask(auth->restoreSession());
        QVERIFY(!auth->currentUser());
        QVERIFY(store->secrets.isEmpty());
    }

    // A well-formed secret is restored without being checked, so u1 comes back. The server rejects
    // the refresh token on the first idToken, which raises user-token-expired and clears both the
    // user and the secret.
    void junkRefreshTokenSignsOut()
    {
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        const auto auth = service(store);
        store->secrets.insert(auth->credentialKey(),
                              "{\"uid\":\"u1\",\"email\":\"a@b.c\",\"refreshToken\":\"junk\"}");
        awaitTask(auth->restoreSession());
        QCOMPARE(auth->currentUser()->uid, u"u1"_s);
        const AuthenticationError error = authenticationErrorOf([&] { awaitTask(auth->idToken()); });
        QCOMPARE(error.code(), u"user-token-expired"_s);
        QVERIFY(!auth->currentUser());
        QVERIFY(store->secrets.isEmpty());
    }

    void signOutRemovesTheKeptSession()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        const auto auth = service(store);
        awaitTask(auth->signInWithEmailAndPassword(email, password));
        StateLog log(*auth);
        awaitTask(auth->signOut());
        QVERIFY(!auth->currentUser());
        QVERIFY(!auth->isSessionKept());
        QVERIFY(store->secrets.isEmpty());
        QCOMPARE(awaitTask(auth->idToken()), QString());
        QTRY_COMPARE(log.uids(), (QStringList{uid, u"(none)"_s}));

        awaitTask(auth->signOut()); // nobody signed in: nothing happens
        scoriva::test::drainPostedEvents();
        // Still two reports: the sign-out with nobody signed in added none.
        QCOMPARE(log.changes.size(), 2);

        // The removed secret leaves nothing for a restart to restore.
        const auto restarted = service(store);
        awaitTask(restarted->restoreSession());
        QVERIFY(!restarted->currentUser());
    }

    // If the store cannot delete the secret, signOut throws CredentialStoreError and the user
    // stays signed in. Once the store works again, signing out succeeds.
    void signOutThatCannotRemoveTheKeptSessionFails()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        const auto auth = service(store);
        awaitTask(auth->signInWithEmailAndPassword(email, password));
        store->unavailable = true;
        QVERIFY_THROWS_EXCEPTION(CredentialStoreError, awaitTask(auth->signOut()));
        QCOMPARE(auth->currentUser()->uid, uid);
        store->unavailable = false;
        awaitTask(auth->signOut());
        QVERIFY(store->secrets.isEmpty());
    }

    // With the store out of reach the whole time, restore, sign-in, idToken and sign-out still
    // work; only isSessionKept is false, and nothing is written.
    void withoutReachableStoreNothingIsKept()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        store->unavailable = true;
        const auto auth = service(store);
        awaitTask(auth->restoreSession());
        awaitTask(auth->signInWithEmailAndPassword(email, password));
        QCOMPARE(auth->currentUser()->uid, uid);
        QVERIFY(!auth->isSessionKept());
        QVERIFY(!awaitTask(auth->idToken()).isEmpty());
        awaitTask(auth->signOut());
        QVERIFY(!auth->currentUser());
        store->unavailable = false;
        QVERIFY(store->secrets.isEmpty());
    }

    // The second sign-in replaces the single kept entry, so a restart restores the second account.
    void signingInAgainReplacesTheKeptSession()
    {
        const std::pair<QString, QString> firstEmailPair = newAccount();
        const QString firstEmail = firstEmailPair.first;
        const QString firstUid = firstEmailPair.second;
        const std::pair<QString, QString> secondEmailPair = newAccount();
        const QString secondEmail = secondEmailPair.first;
        const QString secondUid = secondEmailPair.second;
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        const auto auth = service(store);
        awaitTask(auth->signInWithEmailAndPassword(firstEmail, password));
        awaitTask(auth->signInWithEmailAndPassword(secondEmail, password));
        const auto restarted = service(store);
        awaitTask(restarted->restoreSession());
        QCOMPARE(restarted->currentUser()->uid, secondUid);
    }

    // Three subscriptions: one cancelled, one whose context object is destroyed, and one still
    // active. Only the active one records the sign-in.
    void subscriptionEnds()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        const auto auth = service(std::make_shared<InMemoryCredentialStore::Contents>());
        StateLog cancelled(*auth);
        cancelled.subscription.cancel();
        QVERIFY(!cancelled.subscription.isActive());
        auto gone = std::make_unique<QObject>();
        int calls = 0;
        AuthStateSubscription withContext =
            auth->subscribeAuthStateChanges(gone.get(), [&](const std::optional<AuthUser> &) { ++calls; });
        // The context is destroyed before any report is delivered, so its callback is never run.
        gone.reset();
        StateLog active(*auth);
        awaitTask(auth->signInWithEmailAndPassword(email, password));
        QTRY_COMPARE(active.uids(), (QStringList{u"(none)"_s, uid}));
        QVERIFY(cancelled.changes.isEmpty());
        QCOMPARE(calls, 0);
    }

    // Destroying the service while a sign-in is in flight makes awaiting that sign-in throw. No
    // report reaches the log, not even the first signed-out one.
    void listenerOutlivingTheServiceIsNotCalled()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        auto auth = service(std::make_shared<InMemoryCredentialStore::Contents>());
        StateLog log(*auth);
        auto signIn = auth->signInWithEmailAndPassword(email, password);
        auth.reset(); // the request under way is abandoned
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(std::move(signIn)));
        scoriva::test::drainPostedEvents();
        QVERIFY(log.changes.isEmpty());
    }

    // The registry holds no app until initializeApp. The app it starts has already loaded the kept
    // session when the task finishes.
    void registryStartsEachAppOnce()
    {
        const std::pair<QString, QString> emailPair = newAccount();
        const QString email = emailPair.first;
        const QString uid = emailPair.second;
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        awaitTask(service(store)->signInWithEmailAndPassword(email, password));

        FirebaseAppRegistry registry(_emulator.platform(store));
        QVERIFY(registry.apps().isEmpty());
        QVERIFY(!registry.app());
        // Without a name the app is called "[DEFAULT]".
        const std::shared_ptr<FirebaseApp> app = awaitTask(registry.initializeApp(defaultFirebaseOptions()));
        QCOMPARE(app->name(), u"[DEFAULT]"_s);
        QCOMPARE(app->options().projectId, u"demo-scoriva"_s);
        QCOMPARE(registry.apps().size(), 1);
        QCOMPARE(registry.app(), app);
        // Started means the kept session is loaded.
        QCOMPARE(app->auth()->currentUser()->uid, uid);

        // A second app with the same name is refused with StateError; QFAIL catches the case where
        // nothing is thrown.
        try {
            awaitTask(registry.initializeApp(defaultFirebaseOptions()));
            QFAIL("a second default app was started");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), u"A Firebase app named \"[DEFAULT]\" already exists."_s);
        }
        // An app with another name uses another credential key, so it finds no user even though
        // the store holds one.
        const auto other = awaitTask(registry.initializeApp(defaultFirebaseOptions(), u"other"_s));
        QCOMPARE(registry.apps().size(), 2);
        QVERIFY(!other->auth()->currentUser()); // each app keeps its own session
    }

    // A blank apiKey (" ") counts as missing, just like an empty projectId. Either one is refused
    // with its own message.
    void registryRefusesIncompleteConfiguration_data()
    {
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<QString>("projectId");
        QTest::addColumn<QString>("message");
        QTest::newRow("no apiKey") << u" "_s << u"demo-scoriva"_s << u"The Firebase configuration has no apiKey."_s;
        QTest::newRow("no projectId") << u"key"_s << QString() << u"The Firebase configuration has no projectId."_s;
    }

    void registryRefusesIncompleteConfiguration()
    {
        QFETCH(QString, apiKey);
        QFETCH(QString, projectId);
        QFETCH(QString, message);
        FirebaseAppRegistry registry(_emulator.platform());
        FirebaseOptions options = defaultFirebaseOptions();
        options.apiKey = apiKey;
        options.projectId = projectId;
        try {
            awaitTask(registry.initializeApp(options));
            QFAIL("started without a complete configuration");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), message);
        }
        // A refused configuration leaves the registry empty.
        QVERIFY(registry.apps().isEmpty());
    }
};

QTEST_GUILESS_MAIN(FirebaseAuthServiceTest)
#include "firebase_auth_service_test.moc"
