// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The demo's accounts: `scoriva_dudu_tool demo-accounts` creates them in the Firebase Auth
// emulator under the uids of the seed's profiles, so that the program's own sign-in, database
// client and profile model find each account's club and role in the demo cloud.
#include "core/auth/firebase_app.h"
#include "core/auth/firebase_auth_service.h"
#include "core/cloud_config.h"
#include "core/data/realtime_database_rest_client.h"
#include "core/models/lumora_user_profile.h"

#include "common/auth_emulator_fixture.h"
#include "common/await_task.h"
#include "common/cloud_emulator_fixture.h"
#include "common/tool_run.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

// The seed whose profiles give the accounts their uids, read from the source tree; the same file
// also fills the demo cloud.
const QString seedFile = QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_seed.json");

// `scoriva_dudu_tool demo-accounts ARGS...` with the input typed.
test::ToolRun tool(const QStringList &args, const QByteArray &input)
{
    // The text in input is written to the tool's standard input, which is where the tests supply
    // the password.
    return test::runTool(QStringList{u"demo-accounts"_s} + args, {.input = input});
}

QJsonObject demoSeed()
{
    QFile file(seedFile);
    // An unreadable seed gives an empty object rather than an error.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

} // namespace

class DemoAccountsTest : public QObject
{
    Q_OBJECT

    test::AuthEmulatorFixture _auth;
    test::CloudEmulatorFixture _cloud;

    // The uid the emulator signs the e-mail address in as, or the refusal.
    QString signIn(const QString &email, const QString &password)
    {
        // Signs in against the auth emulator's REST endpoint; the localId of a 200 answer is the
        // uid, and any other status returns the emulator's error message after "refused: ".
        const auto answer = _auth.request(
            "POST", u"/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=demo"_s,
            QJsonObject{{u"email"_s, email}, {u"password"_s, password}, {u"returnSecureToken"_s, true}},
            false);
        if (answer.status != 200)
            return u"refused: "_s + answer.body.value(u"error"_s)[u"message"_s].toString();
        return answer.body.value(u"localId"_s).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The auth emulator and a demo cloud filled from the same seed, under the demo rules, are
        // started once for all tests.
        SCORIVA_START_AUTH_EMULATOR(_auth);
        _cloud.start(demoSeed(), test::CloudEmulatorFixture::demoRules());
    }

    void createsTheSeedsAccounts()
    {
        // One output line per account, in the form uid then e-mail address, each created with the
        // password typed on standard input.
        const test::ToolRun run = tool({u"--auth-emulator"_s, _auth.host(), u"--seed"_s, seedFile}, "first pass\n");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, u"demo-admin admin@demo-scoriva.test\n"
                          u"demo-scorer scorer@demo-scoriva.test\n"
                          u"demo-viewer viewer@demo-scoriva.test\n"_s);
        QCOMPARE(signIn(u"scorer@demo-scoriva.test"_s, u"first pass"_s), u"demo-scorer"_s);
        QCOMPARE(signIn(u"admin@demo-scoriva.test"_s, u"first pass"_s), u"demo-admin"_s);
        QCOMPARE(signIn(u"viewer@demo-scoriva.test"_s, u"first pass"_s), u"demo-viewer"_s);
        QCOMPARE(signIn(u"scorer@demo-scoriva.test"_s, u"wrong pass"_s), u"refused: INVALID_PASSWORD"_s);

        // Running it again replaces the accounts: the new password counts, the old one not.
        QCOMPARE(tool({u"--auth-emulator"_s, _auth.host(), u"--seed"_s, seedFile}, "second pass\n").exitCode, 0);
        QCOMPARE(signIn(u"scorer@demo-scoriva.test"_s, u"second pass"_s), u"demo-scorer"_s);
        QCOMPARE(signIn(u"scorer@demo-scoriva.test"_s, u"first pass"_s), u"refused: INVALID_PASSWORD"_s);
    }

    void accountsFindTheirProfiles_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("role");
        QTest::newRow("scorer") << u"scorer@demo-scoriva.test"_s << u"editor"_s;
        QTest::newRow("administrator") << u"admin@demo-scoriva.test"_s << u"admin"_s;
        QTest::newRow("viewer") << u"viewer@demo-scoriva.test"_s << u"viewer"_s;
    }

    // Signed in through the program's own Firebase layer, each account reads its profile from
    // the demo cloud, and the profile names Greenfield CC with the account's role.
    void accountsFindTheirProfiles()
    {
        QFETCH(QString, email);
        QFETCH(QString, role);
        // Each row creates the accounts again with its own password, so it does not depend on what
        // earlier tests set.
        QCOMPARE(tool({u"--auth-emulator"_s, _auth.host(), u"--seed"_s, seedFile}, "pass word\n").exitCode, 0);
        FirebaseAuthService auth(defaultFirebaseOptions(), FirebaseApp::defaultName(), _auth.platform());
        const AuthUser user = test::awaitTask(auth.signInWithEmailAndPassword(email, u"pass word"_s), 30000);
        // The database client is given the signed-in auth service, so the profile is read as that
        // account.
        RealtimeDatabaseRestClient client(_cloud.endpoint(), &auth);
        const QJsonObject record = test::awaitTask(client.getMap(u"users/"_s + user.uid), 30000);
        const LumoraUserProfile profile = LumoraUserProfile::fromJson(user.uid, record);
        QCOMPARE(profile.resolveCurrentClubId(), u"greenfield-cc"_s);
        const auto membership = profile.membershipFor(u"greenfield-cc"_s);
        QVERIFY(membership.has_value());
        QCOMPARE(membership->clubName(), u"Greenfield CC"_s);
        QCOMPARE(membership->role(), role);
        QCOMPARE(membership->status(), u"active"_s);
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // An address on this machine with port 1, where the "nobody listening" row expects no
        // answer; the other rows using it expect their own message, so those checks fail first.
        const QString host = u"127.0.0.1:1"_s;
        QTest::newRow("another machine") << QStringList{u"--auth-emulator"_s, u"example.org:9099"_s, u"--seed"_s, seedFile}
                                         << QByteArray("pass word\n") << 2 << u"on this machine"_s;
        QTest::newRow("no port") << QStringList{u"--auth-emulator"_s, u"127.0.0.1"_s, u"--seed"_s, seedFile}
                                 << QByteArray("pass word\n") << 2 << u"on this machine"_s;
        QTest::newRow("short password") << QStringList{u"--auth-emulator"_s, host, u"--seed"_s, seedFile}
                                        << QByteArray("12345\n") << 2 << u"at least six characters"_s;
        QTest::newRow("no seed") << QStringList{u"--auth-emulator"_s, host} << QByteArray("pass word\n") << 2
                                 << u"required"_s;
        QTest::newRow("missing seed") << QStringList{u"--auth-emulator"_s, host, u"--seed"_s, u"/nonexistent.json"_s}
                                      << QByteArray("pass word\n") << 1 << u"Cannot open the seed file"_s;
        QTest::newRow("nobody listening") << QStringList{u"--auth-emulator"_s, host, u"--seed"_s, seedFile}
                                          << QByteArray("pass word\n") << 1 << u"did not answer"_s;
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const test::ToolRun run = tool(args, input);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // The typed password must never show up in standard error, unless the trimmed input is
        // shorter than six characters.
        QVERIFY(!run.err.contains(QString::fromUtf8(input.trimmed())) || input.trimmed().size() < 6);
    }
};

QTEST_GUILESS_MAIN(DemoAccountsTest)
#include "demo_accounts_test.moc"
