// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The session controller against the Firebase Auth emulator and the cloud emulator: start-up,
// sign-in and its refusals, the profile load with its notices, the theme preference, sign-out,
// the kept session after a restart, a renewal refused for a disabled account, and dispose while
// a profile load waits. Also the diagnostics tool's profile command, run as a process against
// the same two emulators (so that they start once for both).
#include "session/lumora_session_controller.h"
#include "common/auth_emulator_fixture.h"
#include "common/await_task.h"
#include "common/cloud_emulator_fixture.h"
#include "common/test_data.h"
#include "core/auth/in_memory_credential_store.h"

#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::awaitTask;
using scoriva::test::object;
using ThemeMode = LumoraSessionController::ThemeMode;

namespace {

using Store = std::shared_ptr<InMemoryCredentialStore::Contents>;

// The password of every account made by account(); the tool rows send it on standard input.
const QString password = u"pitch and roll 9"_s;
// The message the session shows when a signed-in user has no usable profile record;
// signInWithoutProfile, themeKeptWhenNoProfileFollows and the tool's "no profile" row expect it
// word for word.
const QString setupNotice = u"This account has not finished its Lumora setup yet. Sign in through the "
                            u"current HTML app once to seed the user profile."_s;

// What one notification showed.
struct Seen
{
    // initializing, busy, signedIn, hasProfile and message are copied from the session inside each
    // changed handler, so later changes do not alter earlier entries.
    bool initializing;
    bool busy;
    bool signedIn;
    bool hasProfile;
    QString message;
};

// A clock the test moves by hand.
struct ManualClock
{
    // Starts at the real time, so tokens issued by the emulator are fresh until the test moves it.
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The cast to qint64 comes before the multiplication, so large counts cannot overflow int; 56
    // minutes adds 3,360,000 ms.
    void advanceMinutes(int minutes) { now += qint64(minutes) * 60 * 1000; }
};

} // namespace

// Both emulators are started once in initTestCase and shared by every test, the tool rows
// included. Each test therefore makes its own accounts, and faults set on the cloud emulator are
// cleared before the test ends.
class LumoraSessionControllerTest : public QObject
{
    Q_OBJECT

    test::AuthEmulatorFixture _auth;
    test::CloudEmulatorFixture _cloud;
    // Counts the accounts made so far, so that each new address differs from every earlier one in
    // the shared emulator.
    int _accounts = 0;

    // One run of the program: its app registry and session controller, with every notification
    // recorded.
    struct Run
    {
        // The session is declared after the registry, so it is destroyed before the registry it
        // refers to; several tests also reset the session alone and keep the registry.
        std::unique_ptr<FirebaseAppRegistry> registry;
        std::unique_ptr<LumoraSessionController> session;
        QList<Seen> seen;
    };

    // Builds the registry over the auth fixture's platform, with the credential store and, when a
    // clock is given, that clock's time. The session is then made on it, and every changed signal
    // is recorded, but initialize() is not called. Each call gets a new empty store unless one is
    // passed in, and a store shared by two runs is how a kept session is carried over a restart.
    std::unique_ptr<Run> start(const Store &store = std::make_shared<InMemoryCredentialStore::Contents>(),
                               ManualClock *clock = nullptr, FirebaseOptions options = defaultFirebaseOptions())
    {
        auto run = std::make_unique<Run>();
        std::function<qint64()> now;
        // With no clock, `now` stays an empty function when it is handed to the platform.
        if (clock)
            now = [clock] { return clock->now; };
        run->registry = std::make_unique<FirebaseAppRegistry>(_auth.platform(store, now));
        run->session = std::make_unique<LumoraSessionController>(*run->registry, options, _cloud.endpoint());
        LumoraSessionController *session = run->session.get();
        Run *raw = run.get();
        // The lambda's context is the session, so recording stops when the session is destroyed.
        // raw points into the Run, which owns the session.
        connect(session, &LumoraSessionController::changed, session, [raw, session] {
            raw->seen.append({session->initializing(), session->busy(), session->signedIn(),
                              session->profile().has_value(), session->message()});
        });
        return run;
    }

    // A run whose start-up has finished and whose session is idle, so that later entries in seen
    // come from the test's own steps.
    std::unique_ptr<Run> started(const Store &store = std::make_shared<InMemoryCredentialStore::Contents>(),
                                 ManualClock *clock = nullptr)
    {
        auto run = start(store, clock);
        awaitTask(run->session->initialize());
        // The subscription reports the user once more through the event loop.
        test::drainPostedEvents();
        waitUntilIdle(*run->session);
        return run;
    }

    // A new account; its profile record is `profile` (nothing when null).
    std::pair<QString, QString> account(const QJsonValue &profile = QJsonValue::Null)
    {
        ++_accounts;
        const QString email = u"member%1@example.org"_s.arg(_accounts);
        const QString uid = _auth.createAccount(email, password, u"member-%1"_s.arg(_accounts));
        // A null profile writes nothing, so the account has no record at users/<uid>.
        if (!profile.isNull())
            _cloud.emulator().setValue(u"users/"_s + uid, profile);
        return {email, uid};
    }

    // A club scorer's record: an active editor of "town".
    static QJsonObject scorerProfile()
    {
        // The record has no status field; the tool's "scorer" row reports this membership with the
        // status "active".
        return object("{`workspaceName`:`Town`,`primaryClubId`:`town`,"
                      "`memberships`:{`town`:{`clubName`:`Town CC`,`role`:`editor`}}}");
    }

    // Signs in and waits until the profile load that follows has ended.
    static bool signInAndLoad(LumoraSessionController &session, const QString &email, const QString &pass = password)
    {
        // Waits only after an accepted sign-in, because a refused one is not followed by a profile
        // load.
        const bool accepted = awaitTask(session.signIn(email, pass));
        if (accepted)
            waitUntilIdle(session);
        return accepted;
    }

    // The spy is made before busy() is read, so a change emitted between that check and the wait
    // is still counted. The loop throws if 20 seconds pass without any change while the session is
    // busy.
    static void waitUntilIdle(LumoraSessionController &session)
    {
        QSignalSpy changed(&session, &LumoraSessionController::changed);
        while (session.busy()) {
            if (!changed.wait(20000))
                throw std::runtime_error("the session stayed busy");
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        SCORIVA_START_AUTH_EMULATOR(_auth);
        // The cloud emulator starts with no data and the fixture's demo rules.
        _cloud.start(QJsonObject(), test::CloudEmulatorFixture::demoRules());
    }

    // Before initialize() the session reports initializing, and asking it for a database client
    // throws a StateError.
    void startUpWithoutUser()
    {
        auto run = start();
        QVERIFY(run->session->initializing());
        try {
            (void)run->session->databaseClient();
            QFAIL("a database client before the start-up");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), u"Firebase has not finished initializing yet."_s);
        }
        // Twice at once: one start-up, the second call completes with the first.
        auto first = run->session->initialize();
        auto second = run->session->initialize();
        awaitTask(std::move(second));
        awaitTask(std::move(first));
        awaitTask(run->session->initialize());
        QCOMPARE(run->registry->apps().size(), 1);
        QVERIFY(!run->session->initializing());
        QVERIFY(!run->session->signedIn());
        QCOMPARE(run->session->message(), QString());
        QCOMPARE(run->session->themeMode(), ThemeMode::Dark);
        // The first recorded notification is still initializing and the last is not, so the end of
        // the start-up was announced.
        QVERIFY(!run->seen.isEmpty());
        QVERIFY(run->seen.first().initializing);
        QVERIFY(!run->seen.last().initializing);
        QCOMPARE(run->session->databaseClient().endpoint().baseUrl, _cloud.endpoint().baseUrl);
    }

    // An app is created and signed in through the registry before the session starts. The session
    // must use that app instead of adding one, take over its user and load the user's active club.
    void startUpReusesAnExistingApp()
    {
        const auto [email, uid] = account(scorerProfile());
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        auto run = start(store);
        const auto app = awaitTask(run->registry->initializeApp(defaultFirebaseOptions()));
        awaitTask(app->auth()->signInWithEmailAndPassword(email, password));
        awaitTask(run->session->initialize());
        QCOMPARE(run->registry->apps().size(), 1);
        QCOMPARE(run->session->message(), QString());
        QCOMPARE(run->session->uid(), uid);
        QVERIFY(run->session->hasActiveClub());
    }

    void startUpFailure()
    {
        FirebaseOptions options = defaultFirebaseOptions();
        // An empty apiKey makes the start-up fail; the reason is appended to "Could not start
        // Firebase.".
        options.apiKey.clear();
        auto run = start(std::make_shared<InMemoryCredentialStore::Contents>(), nullptr, options);
        awaitTask(run->session->initialize());
        QVERIFY(!run->session->initializing());
        QVERIFY(!run->session->signedIn());
        QCOMPARE(run->session->message(), u"Could not start Firebase. The Firebase configuration has no apiKey."_s);
    }

    // Without initialize() both sign-in and sign-out are refused with "not ready" messages, and
    // neither leaves the session busy.
    void beforeStartUp()
    {
        auto run = start();
        QVERIFY(!awaitTask(run->session->signIn(u"a@example.org"_s, password)));
        QCOMPARE(run->session->message(), u"Could not sign in. Firebase Auth is not ready yet."_s);
        QVERIFY(!run->session->busy());
        awaitTask(run->session->signOut());
        QCOMPARE(run->session->message(), u"Could not sign out. Firebase Auth is not ready yet."_s);
        QVERIFY(!run->session->busy());
    }

    void signInRefused_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << u"member-known"_s << u"wrong password"_s
                                        << u"The password is invalid or the user does not have a password."_s;
        QTest::newRow("unknown account")
            << u"nobody@example.org"_s << password
            << u"There is no user record corresponding to this identifier. The user may have been deleted."_s;
        // Empty fields yield the message about the address, not the one about the password.
        QTest::newRow("empty fields") << QString() << QString() << u"The email address is badly formatted."_s;
        QTest::newRow("no password") << u"member-known"_s << QString() << u"A password must be provided."_s;
    }

    void signInRefused()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, message);
        // The marker is swapped for the address of an account made for this row, so the
        // wrong-password and no-password rows reach a real user.
        if (email == u"member-known"_s)
            email = account(scorerProfile()).first;
        auto run = started();
        // Earlier notifications are dropped, so the two counted below come from this sign-in
        // alone.
        run->seen.clear();
        QVERIFY(!awaitTask(run->session->signIn(email, password)));
        QCOMPARE(run->session->message(), message);
        QVERIFY(!run->session->busy());
        QVERIFY(!run->session->signedIn());
        QCOMPARE(run->seen.size(), 2); // busy, then the refusal
        QVERIFY(run->seen.first().busy);
        QCOMPARE(run->seen.first().message, QString());
        QVERIFY(!run->seen.last().busy);
    }

    void signInWithProfile()
    {
        const auto [email, uid] = account(scorerProfile());
        auto run = started();
        run->seen.clear();
        // Blanks around the e-mail are removed; the password is sent as it is.
        QVERIFY(awaitTask(run->session->signIn(u"  "_s + email + u"\t"_s, password)));
        // signIn() resolves with true before the profile has arrived; busy() is still true at that
        // point.
        QVERIFY(run->session->busy()); // until the profile load has ended
        waitUntilIdle(*run->session);

        QCOMPARE(run->session->uid(), uid);
        QCOMPARE(run->session->email(), email);
        QCOMPARE(run->session->profile()->uid(), uid);
        QCOMPARE(run->session->profile()->workspaceName(), u"Town"_s);
        QCOMPARE(run->session->currentClubId(), u"town"_s);
        QCOMPARE(run->session->membership()->role(), u"editor"_s);
        QVERIFY(run->session->hasActiveClub());
        QCOMPARE(run->session->message(), QString());
        // The notification that ends `busy` is the one that brings the profile.
        qsizetype idle = -1;
        // Finds the first notification that is no longer busy.
        for (qsizetype i = 0; i < run->seen.size(); ++i) {
            if (!run->seen[i].busy) {
                idle = i;
                break;
            }
        }
        // idle > 0 means at least one busy notification came before it, and that one must show
        // either the signed-in user or the busy state.
        QVERIFY(idle > 0);
        QVERIFY(run->seen[idle].hasProfile);
        QVERIFY(run->seen[idle - 1].signedIn || run->seen[idle - 1].busy);
        for (qsizetype i = 0; i < idle; ++i)
            QVERIFY(!run->seen[i].hasProfile);

        // Properties as the screens read them.
        QCOMPARE(run->session->property("currentClubId").toString(), u"town"_s);
        // These reads go through the meta-object, as QML bindings do, so the getters must be
        // exposed as properties with these value types.
        QCOMPARE(run->session->property("membership").value<ClubMembership>().clubName(), u"Town CC"_s);
        QCOMPARE(run->session->property("profile").value<LumoraUserProfile>().uid(), uid);
        QVERIFY(run->session->property("hasActiveClub").toBool());
    }

    void signInWithPasswordBlanksKept()
    {
        ++_accounts;
        const QString email = u"member%1@example.org"_s.arg(_accounts);
        // The account's password has blanks at both ends. The first sign-in without them is
        // refused, and the second with them is accepted, so blanks are not removed from passwords.
        _auth.createAccount(email, u" padded "_s);
        auto run = started();
        QVERIFY(!awaitTask(run->session->signIn(email, u"padded"_s)));
        QVERIFY(signInAndLoad(*run->session, email, u" padded "_s));
        QVERIFY(run->session->signedIn());
    }

    // The three rows differ only in what the record at users/<uid> would hold; each must end with
    // no profile and the setup notice.
    void signInWithoutProfile_data()
    {
        QTest::addColumn<QJsonValue>("record");
        QTest::newRow("no record") << QJsonValue(QJsonValue::Null);
        QTest::newRow("empty object") << QJsonValue(QJsonObject());
        QTest::newRow("not an object") << QJsonValue(u"legacy"_s);
    }

    void signInWithoutProfile()
    {
        QFETCH(QJsonValue, record);
        const auto [email, uid] = account();
        if (!record.isNull() && !record.toObject().isEmpty())
            _cloud.emulator().setValue(u"users/"_s + uid, record);
        auto run = started();
        QVERIFY(signInAndLoad(*run->session, email));
        QVERIFY(run->session->signedIn());
        QVERIFY(!run->session->profile());
        QVERIFY(!run->session->membership());
        QCOMPARE(run->session->currentClubId(), QString());
        QVERIFY(!run->session->hasActiveClub());
        QCOMPARE(run->session->message(), setupNotice);
        QCOMPARE(run->seen.last().message, setupNotice);
    }

    // Neither membership is active, one being suspended and one left.
    void signInWithOnlyInactiveMemberships()
    {
        const auto [email, uid] = account(object(
            "{`primaryClubId`:`b`,`memberships`:{`b`:{`clubName`:`Beta`,`role`:`admin`,`status`:`suspended`},"
            "`a`:{`clubName`:`Alpha`,`role`:`editor`,`status`:`left`}}}"));
        auto run = started();
        QVERIFY(signInAndLoad(*run->session, email));
        // The primaryClubId is b, yet a is chosen.
        QCOMPARE(run->session->currentClubId(), u"a"_s); // the first by club name
        QCOMPARE(run->session->membership()->status(), u"left"_s);
        QVERIFY(!run->session->hasActiveClub());
        QCOMPARE(run->session->message(), QString());
    }

    // One request to the cloud emulator answers 503, and the profile read after the sign-in is
    // that request. The sign-in stands, but no club is loaded, and the message carries the
    // service's error text.
    void profileLoadFails()
    {
        const auto [email, uid] = account(scorerProfile());
        auto run = started();
        _cloud.emulator().failNextRequests(1, 503, "{\"error\":\"Service Unavailable\"}");
        QVERIFY(signInAndLoad(*run->session, email));
        QVERIFY(run->session->signedIn());
        QVERIFY(!run->session->profile());
        QVERIFY(!run->session->hasActiveClub());
        QVERIFY2(run->session->message().startsWith(u"Could not load your Lumora club. "_s),
                 qPrintable(run->session->message()));
        QVERIFY2(run->session->message().contains(u"Service Unavailable"_s), qPrintable(run->session->message()));
        // Faults are cleared so that they cannot reach later tests on the shared emulator.
        _cloud.emulator().clearFaults();
    }

    void themePreference_data()
    {
        QTest::addColumn<QJsonValue>("preferences");
        QTest::addColumn<ThemeMode>("mode");
        // The value is matched after trimming and without regard to case: "  Light " and "DARK"
        // count.
        QTest::newRow("Light with blanks") << QJsonValue(QJsonObject{{u"themeMode"_s, u"  Light "_s}})
                                           << ThemeMode::Light;
        QTest::newRow("light") << QJsonValue(QJsonObject{{u"themeMode"_s, u"light"_s}}) << ThemeMode::Light;
        QTest::newRow("DARK") << QJsonValue(QJsonObject{{u"themeMode"_s, u"DARK"_s}}) << ThemeMode::Dark;
        // "system", an empty value, a missing key or preferences that are not an object all end as
        // Dark.
        QTest::newRow("system") << QJsonValue(QJsonObject{{u"themeMode"_s, u"system"_s}}) << ThemeMode::Dark;
        QTest::newRow("empty") << QJsonValue(QJsonObject{{u"themeMode"_s, u""_s}}) << ThemeMode::Dark;
        QTest::newRow("no themeMode") << QJsonValue(QJsonObject{{u"fontSize"_s, 3}}) << ThemeMode::Dark;
        QTest::newRow("preferences not an object") << QJsonValue(u"light"_s) << ThemeMode::Dark;
        QTest::newRow("no preferences") << QJsonValue(QJsonValue::Undefined) << ThemeMode::Dark;
    }

    // Each row is checked twice: through the static parser on the record alone, then through a
    // real sign-in whose profile is that record.
    void themePreference()
    {
        QFETCH(QJsonValue, preferences);
        QFETCH(ThemeMode, mode);
        QJsonObject profile = scorerProfile();
        if (!preferences.isUndefined())
            profile.insert(u"preferences"_s, preferences);
        // value_or folds an unrecognised preference into Dark, the mode a session has before any
        // profile is loaded.
        QCOMPARE(LumoraSessionController::themeModeFromProfile(profile).value_or(ThemeMode::Dark), mode);

        const auto [email, uid] = account(profile);
        auto run = started();
        QVERIFY(signInAndLoad(*run->session, email));
        QCOMPARE(run->session->themeMode(), mode);
        QCOMPARE(run->session->property("themeMode").value<ThemeMode>(), mode);
    }

    // A user with no profile record does not reset the theme chosen by the previous user's
    // profile.
    void themeKeptWhenNoProfileFollows()
    {
        const QJsonObject light = object("{`preferences`:{`themeMode`:`light`}}");
        const auto [lightEmail, lightUid] = account(light);
        const auto [bareEmail, bareUid] = account();
        auto run = started();
        QVERIFY(signInAndLoad(*run->session, lightEmail));
        QCOMPARE(run->session->themeMode(), ThemeMode::Light);
        QVERIFY(signInAndLoad(*run->session, bareEmail));
        QCOMPARE(run->session->message(), setupNotice);
        QCOMPARE(run->session->themeMode(), ThemeMode::Light);
    }

    // Sign-out ends with no user, no profile, no membership or club, no message and no secrets in
    // the store. The last notification must show neither busy nor signed in.
    void signOut()
    {
        const auto [email, uid] = account(scorerProfile());
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        auto run = started(store);
        QVERIFY(signInAndLoad(*run->session, email));
        run->seen.clear();
        awaitTask(run->session->signOut());
        // The sign-out task ends before the change of sign-in state is delivered, so busy() is
        // still true here.
        QVERIFY(run->session->busy()); // until the state change arrives
        waitUntilIdle(*run->session);
        QVERIFY(!run->session->signedIn());
        QVERIFY(!run->session->profile());
        QVERIFY(!run->session->membership());
        QCOMPARE(run->session->currentClubId(), QString());
        QCOMPARE(run->session->message(), QString());
        QVERIFY(store->secrets.isEmpty());
        QVERIFY(!run->seen.last().busy);
        QVERIFY(!run->seen.last().signedIn);

        // Nobody signed in: the sign-out ends at once.
        awaitTask(run->session->signOut());
        QVERIFY(!run->session->busy());
        QCOMPARE(run->session->message(), QString());
    }

    void signOutFails()
    {
        const auto [email, uid] = account(scorerProfile());
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        auto run = started(store);
        QVERIFY(signInAndLoad(*run->session, email));
        // The store refuses only during this sign-out and is restored before the checks. The user
        // and club must remain, with the store's failure as the message.
        store->unavailable = true;
        awaitTask(run->session->signOut());
        store->unavailable = false;
        QCOMPARE(run->session->message(), u"Could not sign out. No credential store is available."_s);
        QVERIFY(!run->session->busy());
        QCOMPARE(run->session->uid(), uid);
        QVERIFY(run->session->hasActiveClub());
    }

    // The first run signs in, is disposed and destroyed, and a second run on the same store must
    // find the user and the club during its start-up, with no sign-in.
    void restartFindsTheKeptSession()
    {
        const auto [email, uid] = account(scorerProfile());
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        {
            auto first = started(store);
            QVERIFY(signInAndLoad(*first->session, email));
            first->session->dispose();
        }
        // Only the second run's requests are left to check.
        _cloud.emulator().clearRequests();
        auto second = start(store);
        awaitTask(second->session->initialize());
        // Both loads (the start-up's and the subscription's first report) ask for a token while
        // the one renewal runs, and both get it.
        for (const auto &request : _cloud.emulator().requests())
            QCOMPARE(request.status, 200);
        QVERIFY(!second->session->initializing());
        QCOMPARE(second->session->uid(), uid);
        QCOMPARE(second->session->currentClubId(), u"town"_s);
        QVERIFY(second->session->hasActiveClub());
        QCOMPARE(second->session->message(), QString());
        waitUntilIdle(*second->session);
    }

    // The account is disabled in the auth emulator, and the clock moves far enough that the next
    // cloud request needs a renewed token. That renewal fails with the disabled-account message,
    // after which the session signs out and empties the store.
    void renewalRefusedForDisabledAccountSignsOut()
    {
        const auto [email, uid] = account(scorerProfile());
        ManualClock clock;
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        auto run = started(store, &clock);
        QVERIFY(signInAndLoad(*run->session, email));
        QVERIFY(run->session->hasActiveClub());

        _auth.setAccountDisabled(uid);
        // Only the clock passed to the platform moves; the emulators keep real time.
        clock.advanceMinutes(56);
        // The next cloud request needs a renewed token, which Firebase refuses.
        try {
            awaitTask(run->session->databaseClient().getMap(u"users/"_s + uid));
            QFAIL("the database answered with a token of a disabled account");
        } catch (const std::exception &failure) {
            // failureStatusText reads the message out of the exception that the database call
            // threw.
            QCOMPARE(failureStatusText(failure), u"The user account has been disabled by an administrator."_s);
        }
        QTRY_VERIFY(!run->session->signedIn());
        QVERIFY(!run->session->profile());
        QVERIFY(!run->session->membership());
        QVERIFY(!run->session->busy());
        QVERIFY(store->secrets.isEmpty());
    }

    // The first run is destroyed without dispose(); its sign-in stays in the store. The second
    // start-up finds the disabled account, ends signed out with the club-load message and clears
    // the store.
    void restartWithDisabledAccount()
    {
        const auto [email, uid] = account(scorerProfile());
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        {
            auto first = started(store);
            QVERIFY(signInAndLoad(*first->session, email));
        }
        _auth.setAccountDisabled(uid);
        auto second = started(store);
        QTRY_VERIFY(!second->session->signedIn());
        waitUntilIdle(*second->session);
        QVERIFY(!second->session->initializing());
        QCOMPARE(second->session->message(),
                 u"Could not load your Lumora club. The user account has been disabled by an administrator."_s);
        QVERIFY(!second->session->profile());
        QVERIFY(store->secrets.isEmpty());
    }

    // The session is either only disposed or also destroyed while its profile read hangs.
    void disposeDuringProfileLoad_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("disposed") << false;
        QTest::newRow("disposed and destroyed") << true;
    }

    void disposeDuringProfileLoad()
    {
        QFETCH(bool, destroy);
        const auto [email, uid] = account(scorerProfile());
        auto run = started();
        _cloud.emulator().clearRequests();
        // The next cloud request gets no answer; after the sign-in that request is the profile
        // read.
        _cloud.emulator().hangNextRequests(1);
        QVERIFY(awaitTask(run->session->signIn(email, password)));
        QTRY_COMPARE(_cloud.emulator().requests().size(), 1); // the profile read waits
        QVERIFY(run->session->busy());
        // Counts the notifications so far; after dispose() none may be added, whether the session
        // is alive or destroyed.
        const qsizetype notified = run->seen.size();
        run->session->dispose();
        QVERIFY(run->session->isDisposed());
        if (destroy)
            run->session.reset();
        // The aborted read has ended its coroutine, on the spot or through the event loop.
        test::drainPostedEvents();
        QCOMPARE(run->seen.size(), notified);
        if (!destroy) {
            QVERIFY(!run->session->profile());
            QVERIFY(run->session->message().startsWith(u"Could not load your Lumora club."_s));
            // Later sign-in state changes reach it no more: the sign-out's is delivered by now.
            awaitTask(run->registry->app()->auth()->signOut());
            test::drainPostedEvents();
            // The disposed session still reports the user it had, because the sign-out done
            // straight through the app's auth is not applied to it.
            QVERIFY(run->session->signedIn());
            QCOMPARE(run->seen.size(), notified);
        }
        _cloud.emulator().clearFaults();
    }

    // A profile load that ends after its user signed out and another signed in changes nothing.
    void slowProfileLoadOfAnEarlierUserIsIgnored()
    {
        const auto [first, firstUid] = account(scorerProfile());
        const auto [second, secondUid] = account(object(
            "{`primaryClubId`:`city`,`memberships`:{`city`:{`clubName`:`City CC`,`role`:`admin`}}}"));
        auto run = started();
        _cloud.emulator().clearRequests();
        // Only the read of the first user's record hangs, so the second user's profile load gets
        // its answer.
        _cloud.emulator().hangNextRequests(1, u"users/"_s + firstUid);
        QVERIFY(awaitTask(run->session->signIn(first, password)));
        QTRY_COMPARE(_cloud.emulator().requests().size(), 1); // the first user's profile read waits
        awaitTask(run->session->signOut());
        QTRY_VERIFY(!run->session->signedIn()); // the state change to nobody has arrived
        QVERIFY(signInAndLoad(*run->session, second));
        QTRY_COMPARE(run->session->currentClubId(), u"city"_s);

        // The first user's read is cut off now; the network layer sends it once more on a new
        // connection, where it is answered. Its outcome, once delivered, is not applied.
        _cloud.emulator().http().closeAllConnections();
        // The path as the cloud emulator records it, with the ".json" suffix.
        const QString firstUserPath = u"/users/"_s + firstUid + u".json"_s;
        const auto firstUserReadAnswered = [&] {
            const auto requests = _cloud.emulator().requests();
            return std::any_of(requests.cbegin(), requests.cend(), [&](const auto &request) {
                // A request still unanswered has status 0, so a non-zero status means this read
                // has been answered.
                return request.path == firstUserPath && request.status != 0;
            });
        };
        QTRY_VERIFY(firstUserReadAnswered());
        test::drainPostedEvents();
        // After the late answer is delivered, the session still holds the second user, the city
        // club, no message and no busy state.
        QCOMPARE(run->session->uid(), secondUid);
        QCOMPARE(run->session->currentClubId(), u"city"_s);
        QVERIFY(run->session->hasActiveClub());
        QCOMPARE(run->session->message(), QString());
        QVERIFY(!run->session->busy());
        _cloud.emulator().clearFaults();
    }

    // A session destroyed while it starts: the start-up it began ends anyway (its waiters go
    // on), touching nothing freed.
    void destroyedDuringStartUp()
    {
        // A kept session, so that the start-up has the user's profile to load (without one it
        // ends at once).
        const auto [email, uid] = account(scorerProfile());
        const Store store = std::make_shared<InMemoryCredentialStore::Contents>();
        {
            auto first = started(store);
            QVERIFY(signInAndLoad(*first->session, email));
            first->session->dispose();
        }
        // The store holds the first run's user, so this start-up has a profile to load and is
        // still pending right after initialize() returns.
        auto run = start(store);
        auto initialization = run->session->initialize();
        QVERIFY(!initialization.isReady());
        QVERIFY(run->session->initializing());
        // The session is destroyed while its start-up is pending; awaiting that start-up must then
        // finish without throwing.
        run->session.reset();
        QVERIFY_THROWS_NO_EXCEPTION(awaitTask(std::move(initialization)));
        QVERIFY(run->registry->app()); // the app it was starting is there for the next session
    }

    // A session destroyed while it signs in: the sign-in ends as it would have (the user is
    // signed in), and the state change that follows reaches nothing freed.
    void destroyedDuringSignIn()
    {
        // The sign-in is started and the session is destroyed before it ends. The task must still
        // resolve with true, and the app's auth must hold the user.
        const auto [email, uid] = account(scorerProfile());
        auto run = started();
        auto signIn = run->session->signIn(email, password);
        QVERIFY(!signIn.isReady());
        run->session.reset();
        QVERIFY(awaitTask(std::move(signIn)));
        const std::shared_ptr<FirebaseAuthService> auth = run->registry->app()->auth();
        QVERIFY(auth->currentUser());
        QCOMPARE(auth->currentUser()->uid, uid);
        // The change has been delivered by the time a listener subscribed now hears the user.
        QObject context;
        QStringList heard;
        // The callback records each reported user, or an empty text for nobody. Exactly one entry,
        // the uid, must arrive, so no other change was pending.
        const auto subscription = auth->subscribeAuthStateChanges(
            &context, [&heard](const std::optional<AuthUser> &user) { heard << (user ? user->uid : QString()); });
        QTRY_COMPARE(heard, QStringList{uid});
    }

    // The diagnostics tool's profile command against the same emulators.
    void toolProfile_data()
    {
        // For each row: the record stored for a new account, the password typed into the tool, the
        // expected exit code, and lines that standard output must contain.
        QTest::addColumn<QJsonValue>("record");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("scorer") << QJsonValue(scorerProfile()) << password << 0
                                << QStringList{u"memberships:"_s, u"  Town CC (town): role \"editor\", status \"active\""_s,
                                               u"chosen club: town"_s, u"decision: companion (home screen)"_s};
        QTest::newRow("viewer")
            << QJsonValue(object("{`memberships`:{`v`:{`clubName`:`Vale`,`role`:`viewer`}}}")) << password << 0
            << QStringList{u"decision: access notice \"An active club scorer or administrator account is required.\""_s,
                           u"  why: the role in Vale (v) is \"viewer\"; the companion needs \"editor\", \"admin\" or "
                           u"\"superadmin\" (a club scorer or administrator account)"_s};
        QTest::newRow("inactive")
            << QJsonValue(object("{`memberships`:{`c`:{`clubName`:`Cove`,`role`:`admin`,`status`:`Suspended`}}}"))
            << password << 0
            << QStringList{u"chosen club: c"_s,
                           u"  why: no membership is active; the membership of Cove (c) has the status \"suspended\""_s};
        QTest::newRow("no profile") << QJsonValue(QJsonValue::Null) << password << 0
                                    << QStringList{u"memberships: unknown (no profile)"_s, u"message: "_s + setupNotice};
        QTest::newRow("no memberships") << QJsonValue(object("{`workspaceName`:`W`}")) << password << 0
                                        << QStringList{u"memberships: none"_s, u"chosen club: none"_s,
                                                       u"  why: the profile lists no club memberships"_s};
        // A wrong password makes the tool exit with 1, write the refusal to standard error and
        // print nothing.
        QTest::newRow("wrong password") << QJsonValue(QJsonValue::Null) << u"nope"_s << 1 << QStringList();
    }

    void toolProfile()
    {
        QFETCH(QJsonValue, record);
        QFETCH(QString, password);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        const auto [email, uid] = account(record);

        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // These variables point the tool at the emulators that this process started.
        environment.insert(u"FIREBASE_AUTH_EMULATOR_HOST"_s, _auth.host());
        environment.insert(u"FIREBASE_DATABASE_EMULATOR_HOST"_s, _cloud.emulator().host());
        tool.setProcessEnvironment(environment);
        QSignalSpy finished(&tool, &QProcess::finished);
        tool.start(QStringLiteral(SCORIVA_BINARY_DIR "/tools/scoriva_dudu_tool/scoriva_dudu_tool"),
                   {u"profile"_s, email});
        QVERIFY(tool.waitForStarted());
        // The password reaches the tool only through standard input, which is closed right after,
        // so the tool reads one line and then end of input.
        tool.write((password + u"\n"_s).toUtf8()); // standard input is no terminal here
        tool.closeWriteChannel();
        // A QSignalSpy wait runs the event loop; waitForFinished would block it and leave the
        // tool's requests unanswered.
        QVERIFY(finished.wait(60000)); // the emulators answer from this process's event loop
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        QCOMPARE(tool.exitCode(), exitCode);
        // Neither output may contain the password, whether the tool succeeds or fails.
        QVERIFY2(!out.contains(password) && !err.contains(password), "the password was printed");
        if (exitCode != 0) {
            QCOMPARE(err, u"The password is invalid or the user does not have a password.\n"_s);
            QVERIFY(out.isEmpty());
            return;
        }
        // The first two lines are fixed as uid and email; the row's lines must each appear as a
        // whole line somewhere, so their order is not checked.
        const QStringList printed = out.split(u'\n');
        QCOMPARE(printed.value(0), u"uid: "_s + uid);
        QCOMPARE(printed.value(1), u"email: "_s + email);
        for (const QString &line : lines)
            QVERIFY2(printed.contains(line), qPrintable(out));
    }

    // Without an address the tool exits with 2 and prints its usage; no emulator variables are
    // needed for that.
    void toolProfileUsage()
    {
        QProcess tool;
        tool.start(QStringLiteral(SCORIVA_BINARY_DIR "/tools/scoriva_dudu_tool/scoriva_dudu_tool"), {u"profile"_s});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 2);
        QVERIFY(QString::fromUtf8(tool.readAllStandardError()).contains(u"usage: scoriva_dudu_tool profile EMAIL"_s));
    }
};

QTEST_GUILESS_MAIN(LumoraSessionControllerTest)
#include "lumora_session_controller_test.moc"
