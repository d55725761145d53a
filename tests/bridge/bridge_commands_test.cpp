// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The setting-up commands of scoriva_dudu_bridge (sign-in, sign-out, setup, displays), run as
// the real program in a child process against the Firebase Auth emulator and the local cloud
// seeded with the demo club, with their state and configuration folders in a temporary folder
// and their answers on standard input. What they did is checked in the session file, in
// bridge.conf (read back by the service's own reader) and in the cloud's records.
#include "bridge/bridge_config.h"

#include "common/auth_emulator_fixture.h"
#include "common/child_process.h"
#include "common/cloud_emulator_fixture.h"
#include "common/wait_until.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

// Runs the bridge program's sign-in, sign-out, setup and displays commands end to end and checks
// what they leave behind. The auth emulator and the seed, with its two added users, are prepared
// once in initTestCase. Before each test function or data row, init makes a fresh work folder and
// restarts the cloud from that seed, so no earlier run's session, bridge.conf or display
// assignment is carried over. run starts the program pointed at both emulators and the work folder
// and collects its exit code and output. The checks then read the session file
// (expectKeptSession), bridge.conf (BridgeConfig::load) and cloud records (record).
const QString password = u"bridge-pass-1"_s;
const QString scorer = u"scorer@demo-scoriva.test"_s;
const QString viewer = u"viewer@demo-scoriva.test"_s;
const QString admin = u"admin@demo-scoriva.test"_s;
const QString suspended = u"suspended@demo-scoriva.test"_s;
const QString twoClubs = u"two-clubs@demo-scoriva.test"_s;
const QString feedMatchId = u"pcs-pro:greenfield-cc:main"_s;
const QString otherMatch = u"league:greenfield-cc:2nd-xi-v-oakley"_s;
// The first line of every refusal for a viewer or a suspended membership; the signIn rows expect a
// second line after it.
const QString requirement = u"An active club scorer or administrator account is required."_s;
// Expected on standard error, with a newline appended, when a displays command runs with a
// bridge.conf but no session file.
const QString notSignedIn = u"Not signed in: run 'sudo scoriva_dudu_bridge sign-in'"_s;

// Generous for a busy two-core machine: a run usually ends within a few seconds.
constexpr int runLimitMs = 120000;

// Returns an empty object when the file cannot be opened or its content is not a JSON object, so
// initTestCase can treat an empty result as failure.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// One entry of a profile's memberships object; profile keys it by club id.
QJsonObject membership(const QString &club, const QString &name, const QString &role,
                       const QString &status)
{
    return {{u"clubId"_s, club}, {u"clubName"_s, name}, {u"role"_s, role}, {u"status"_s, status}};
}

// Every profile built here names greenfield-cc as its primary club, even the one with a Riverside
// Town CC membership.
QJsonObject profile(const QString &uid, const QString &email, const QJsonObject &memberships)
{
    return {{u"uid"_s, uid},
            {u"email"_s, email},
            {u"primaryClubId"_s, u"greenfield-cc"_s},
            {u"memberships"_s, memberships}};
}

// The outcome of one run; out and err hold whatever was read, even after a timeout.
struct Run
{
    int exitCode = -1; // -1: it did not end in time, or crashed
    QString out;
    QString err;
};

} // namespace

// Each test function sees a new cloud and a new work folder, while the auth accounts made in
// initTestCase last for the whole run.
class BridgeCommandsTest : public QObject
{
    Q_OBJECT

    test::AuthEmulatorFixture _auth;
    // Started in init from _seed and stopped in cleanup, so displays assigned by one test are free
    // again in the next.
    test::CloudEmulatorFixture _cloud;
    // The demo seed plus the suspended and two-club users; initTestCase also makes one auth
    // account for each of its users.
    QJsonObject _seed;
    // A pointer so that init can make a new temporary folder and cleanup can delete it; the folder
    // accessors below are only usable between those two.
    std::unique_ptr<QTemporaryDir> _work;

    // The test never makes this folder; expectKeptSession expects the program to have made it with
    // mode 0700.
    QString stateFolder() const { return _work->filePath(u"state"_s); }
    QString sessionFile() const { return stateFolder() + u"/session"_s; }
    QString configFolder() const { return _work->filePath(u"config"_s); }
    QString configFile() const { return configFolder() + u"/bridge.conf"_s; }

    // The program with `args`, `input` on its standard input (then closed). This process keeps
    // serving the cloud while it waits; the child dies with it whatever ends the test.
    Run run(const QStringList &args, const QString &input = QString())
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points the program at the auth emulator this process started.
        environment.insert(u"FIREBASE_AUTH_EMULATOR_HOST"_s, _auth.host());
        environment.insert(u"FIREBASE_DATABASE_EMULATOR_HOST"_s,
                           _cloud.emulator().baseUrl().authority());
        // State and configuration go under the work folder, so nothing outside it is read or
        // written.
        environment.insert(u"STATE_DIRECTORY"_s, stateFolder());
        environment.insert(u"CONFIGURATION_DIRECTORY"_s, configFolder());
        process.setProcessEnvironment(environment);
        test::dieWithThisProcess(process);
        process.start(QStringLiteral(SCORIVA_BRIDGE_PROGRAM), args);
        Run result;
        // A program that does not start within 30 seconds gives an exit code of -1 and empty
        // output.
        if (!process.waitForStarted(30000))
            return result;
        // All answers are written and the channel closed, so the program reaches end of input
        // after the last line; with no input it reaches it at once.
        process.write(input.toUtf8());
        process.closeWriteChannel();
        // The state is polled, with 20 as the interval argument, rather than blocking in
        // waitForFinished, up to runLimitMs in all.
        const bool ended = test::pollUntil(
            [&process] { return process.state() == QProcess::NotRunning; }, runLimitMs, 20);
        // A run that takes too long is killed and reaped; its output is still read, and its exit
        // code stays -1.
        if (!ended) {
            process.kill();
            process.waitForFinished(10000);
        }
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        // A crash (CrashExit) or a timeout leaves -1, which no expected exit code equals.
        if (ended && process.exitStatus() == QProcess::NormalExit)
            result.exitCode = process.exitCode();
        return result;
    }

    // What a run printed, for failure messages.
    static QByteArray shown(const Run &result)
    {
        // For example "exit 77\n--- stdout\n--- stderr\nThe password is invalid...". out and err
        // usually end with a newline of their own, so none is added after them.
        return (u"exit %1\n--- stdout\n%2--- stderr\n%3"_s.arg(result.exitCode)
                    .arg(result.out, result.err))
            .toUtf8();
    }

    bool signInAs(const QString &email)
    {
        // Answers the email and password prompts with one line each.
        const Run result = run({u"sign-in"_s}, email + u'\n' + password + u'\n');
        // The output goes to the log here, because the caller's QVERIFY only shows false.
        if (result.exitCode != 0)
            qWarning("%s", shown(result).constData());
        return result.exitCode == 0;
    }

    // A record of the cloud, read over REST as its owner; null when there is none.
    QJsonValue record(const QString &path)
    {
        // Sent with the owner's bearer token, so the cloud's rules do not hide records from the
        // check.
        const HttpAnswer answer = _cloud.send("GET", _cloud.url(path), QByteArray(),
                                              {{"Authorization", "Bearer owner"}});
        if (answer.status != 200)
            return QJsonValue();
        // The body is wrapped in brackets because QJsonDocument only parses an array or object at
        // the top level: "\"abc\"" becomes ["abc"] and at(0) is the string. A path with no data
        // answers null, which also yields a null value.
        return QJsonDocument::fromJson("[" + answer.body + "]").array().at(0);
    }

    static mode_t modeOf(const QString &path)
    {
        struct stat st{};
        // Only the permission bits, setuid, setgid and sticky included; 0 when stat fails, so a
        // missing file fails the mode comparison instead of matching.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    // The session file keeps the user's refresh token and uid, for the service alone, and
    // nothing of the password.
    void expectKeptSession(const QString &uid)
    {
        QCOMPARE(modeOf(stateFolder()), mode_t(0700));
        QCOMPARE(modeOf(sessionFile()), mode_t(0600));
        QFile file(sessionFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        const QJsonObject stored = QJsonDocument::fromJson(content).object();
        // The secret field is Base64 of a JSON object holding the uid and the refresh token.
        const QByteArray secret =
            QByteArray::fromBase64(stored.value(u"secret"_s).toString().toLatin1());
        const QJsonObject kept = QJsonDocument::fromJson(secret).object();
        QCOMPARE(kept.value(u"uid"_s).toString(), uid);
        QVERIFY(!kept.value(u"refreshToken"_s).toString().isEmpty());
        // Only the refresh token is kept; a short-lived ID token must not be written.
        QVERIFY(!kept.contains(u"idToken"_s));
        // The raw file, its decoded secret and the raw file lowercased are all searched. The
        // password is lowercase, so an upper- or mixed-case copy in the file is found as well.
        for (const QByteArray &text : {content, secret, QByteArray(content).toLower()})
            QVERIFY(!text.contains(password.toUtf8()));
    }

    // configFolder exists from init, so saving does not depend on the program making it.
    void writeConfig(const BridgeConfig &config) { config.save(configFile()); }

private Q_SLOTS:
    void initTestCase()
    {
        // Stops every test at once with a clear message when the program has not been built.
        QVERIFY2(QFileInfo(QStringLiteral(SCORIVA_BRIDGE_PROGRAM)).isExecutable(),
                 "scoriva_dudu_bridge is not built");
        _seed = readJson(QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_seed.json"));
        QVERIFY(!_seed.isEmpty());
        // Besides the demo club's scorer, admin and viewer: a suspended scorer, and a scorer of
        // two clubs.
        QJsonObject users = _seed.value(u"users"_s).toObject();
        // An editor of Greenfield CC whose membership is suspended, for the refusal row in signIn.
        users.insert(u"bridge-suspended"_s,
                     profile(u"bridge-suspended"_s, suspended,
                             {{u"greenfield-cc"_s, membership(u"greenfield-cc"_s,
                                                              u"Greenfield CC"_s, u"editor"_s,
                                                              u"suspended"_s)}}));
        // The memberships object holds greenfield-cc before riverside-cc, matching the numbered
        // list that the two-club rows expect.
        users.insert(u"bridge-two-clubs"_s,
                     profile(u"bridge-two-clubs"_s, twoClubs,
                             {{u"greenfield-cc"_s, membership(u"greenfield-cc"_s,
                                                              u"Greenfield CC"_s, u"editor"_s,
                                                              u"active"_s)},
                              {u"riverside-cc"_s, membership(u"riverside-cc"_s,
                                                             u"Riverside Town CC"_s, u"admin"_s,
                                                             u"active"_s)}}));
        // The cloud is seeded with this copy in every init, so the added profiles exist in each
        // test.
        _seed.insert(u"users"_s, users);
        SCORIVA_START_AUTH_EMULATOR(_auth);
        // Each seeded user gets an account with the one shared password, and its uid is the users
        // key. That is why the scorer's session is expected to hold "demo-scorer".
        for (auto it = users.begin(); it != users.end(); ++it)
            _auth.createAccount(it.value().toObject().value(u"email"_s).toString(), password,
                                it.key());
    }

    void init()
    {
        _work = std::make_unique<QTemporaryDir>();
        QVERIFY(_work->isValid());
        // Only the configuration folder is made; the state folder is left for the program to make.
        QVERIFY(QDir(_work->path()).mkpath(u"config"_s));
        // Each test starts from the seed under the demo rules, with every display as seeded.
        _cloud.start(_seed, test::CloudEmulatorFixture::demoRules());
    }

    void cleanup()
    {
        // The cloud is stopped before the work folder is removed.
        _cloud.stop();
        _work.reset();
    }

    void signIn_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("configuredClub"); // bridge.conf's club before; empty: none
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("uid");          // kept in the session file; empty: no file
        QTest::addColumn<QStringList>("printed");  // lines of standard output
        QTest::addColumn<QStringList>("refusal");  // lines of standard error

        // A scorer of one club is signed in without being asked to choose, and no bridge.conf is
        // involved.
        QTest::newRow("scorer") << QStringList() << QStringList{scorer, password} << QString()
                                << 0 << u"demo-scorer"_s
                                << QStringList{u"Signed in as scorer@demo-scoriva.test for "
                                               u"Greenfield CC (greenfield-cc)."_s}
                                << QStringList();
        // A viewer is refused with exit code 77. No session file is written and both refusal lines
        // go to standard error.
        QTest::newRow("viewer")
            << QStringList() << QStringList{viewer, password} << QString() << 77 << QString()
            << QStringList()
            << QStringList{requirement,
                           u"You are a viewer of Greenfield CC. Ask an administrator of Greenfield "
                           u"CC to make you a scorer, or sign in with your scorer's account."_s};
        QTest::newRow("suspended membership")
            << QStringList() << QStringList{suspended, password} << QString() << 77 << QString()
            << QStringList()
            << QStringList{requirement, u"Your membership of Greenfield CC is suspended. Ask an "
                                        u"administrator of Greenfield CC to make it active."_s};
        // The third answer picks the second listed club; the numbered lines are checked as whole
        // lines of standard output.
        QTest::newRow("two clubs, the second chosen")
            << QStringList() << QStringList{twoClubs, password, u"2"_s} << QString() << 0
            << u"bridge-two-clubs"_s
            << QStringList{u"  1) Greenfield CC (greenfield-cc), editor"_s,
                           u"  2) Riverside Town CC (riverside-cc), admin"_s,
                           u"Signed in as two-clubs@demo-scoriva.test for Riverside Town CC "
                           u"(riverside-cc)."_s}
            << QStringList();
        // An answer outside the list ends the run with exit code 2 and no session.
        QTest::newRow("two clubs, a wrong answer")
            << QStringList() << QStringList{twoClubs, password, u"3"_s} << QString() << 2
            << QString() << QStringList()
            << QStringList{u"\"3\" is not one of the numbers 1 to 2."_s};
        // bridge.conf names greenfield-cc first; --club riverside-cc must replace it. The %1 in
        // the last line is filled with configFile() in signIn.
        QTest::newRow("--club chooses and is recorded")
            << QStringList{u"--club"_s, u"riverside-cc"_s} << QStringList{twoClubs, password}
            << u"greenfield-cc"_s << 0 << u"bridge-two-clubs"_s
            << QStringList{u"Signed in as two-clubs@demo-scoriva.test for Riverside Town CC "
                           u"(riverside-cc)."_s,
                           u"Recorded the club in %1."_s}
            << QStringList();
        // The admin account's Riverside Town CC membership is expected to be a viewer's, so --club
        // with that club is refused.
        QTest::newRow("--club of a viewer")
            << QStringList{u"--club"_s, u"riverside-cc"_s} << QStringList{admin, password}
            << QString() << 77 << QString() << QStringList()
            << QStringList{requirement, u"You are a viewer of Riverside Town CC. Ask an "
                                        u"administrator of Riverside Town CC to make you a "
                                        u"scorer, or sign in with your scorer's account."_s};
    }

    void signIn()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, answers);
        QFETCH(QString, configuredClub);
        QFETCH(int, exitCode);
        QFETCH(QString, uid);
        QFETCH(QStringList, printed);
        QFETCH(QStringList, refusal);
        BridgeConfig before;
        before.club = configuredClub;
        // A display is kept in bridge.conf so that the final check shows sign-in changes only the
        // club.
        before.displays = {{u"display-pavilion"_s, u"Pavilion scoreboard"_s}};
        // With no configured club, no bridge.conf exists before the run.
        if (!configuredClub.isEmpty())
            writeConfig(before);

        // For example {email, password, "2"} becomes "email\npassword\n2\n".
        const Run result = run(QStringList{u"sign-in"_s} + args, answers.join(u'\n') + u'\n');
        QVERIFY2(result.exitCode == exitCode, shown(result));
        // Lines are matched as wholes and in any order; the empty element after the last newline
        // does no harm.
        const QStringList out = result.out.split(u'\n');
        for (const QString &line : std::as_const(printed))
            QVERIFY2(out.contains(line.contains(u"%1"_s) ? line.arg(configFile()) : line),
                     shown(result));
        const QStringList err = result.err.split(u'\n', Qt::SkipEmptyParts);
        // Standard error is compared line for line only in rows that list a refusal.
        if (!refusal.isEmpty())
            QCOMPARE(err, refusal);
        // Neither stream may echo the password.
        QVERIFY(!QString(result.out + result.err).contains(password));
        if (uid.isEmpty()) {
            QVERIFY(!QFileInfo::exists(sessionFile()));
        } else {
            expectKeptSession(uid);
            // A failed QCOMPARE inside expectKeptSession returns only from that helper, so this
            // check ends the test function too.
            if (QTest::currentTestFailed())
                return;
        }
        if (!configuredClub.isEmpty()) {
            // The club chosen is recorded; everything else stays.
            BridgeConfig after = before;
            // Only a successful run may record riverside-cc; a refused one must leave the
            // configured club as it was.
            after.club = exitCode == 0 ? u"riverside-cc"_s : configuredClub;
            QCOMPARE(BridgeConfig::load(configFile()), after);
        }
    }

    // The service's own words for a wrong password, and nothing kept.
    void signInWithAWrongPassword()
    {
        // One wrong password; the run must end with exit code 77.
        const Run result = run({u"sign-in"_s}, scorer + u"\nnot-the-password\n"_s);
        QVERIFY2(result.exitCode == 77, shown(result));
        const QStringList refusals{
            u"The password is invalid or the user does not have a password."_s,
            u"The supplied auth credential is incorrect, malformed or has expired."_s};
        // The whole trimmed standard error must be exactly one of the two texts.
        QVERIFY2(refusals.contains(result.err.trimmed()), shown(result));
        QVERIFY(!QFileInfo::exists(sessionFile()));
    }

    void signOut()
    {
        QVERIFY(signInAs(scorer));
        QVERIFY(QFileInfo::exists(sessionFile()));
        Run result = run({u"sign-out"_s});
        QVERIFY2(result.exitCode == 0, shown(result));
        // The message names the signed-in account and the full path of the removed file.
        QCOMPARE(result.out, u"Signed out scorer@demo-scoriva.test; removed the session file "_s +
                                 sessionFile() + u".\n"_s);
        QVERIFY(!QFileInfo::exists(sessionFile()));
        // A second sign-out with no session file still succeeds, with its own message.
        result = run({u"sign-out"_s});
        QVERIFY2(result.exitCode == 0, shown(result));
        QCOMPARE(result.out, u"Nobody was signed in.\n"_s);
    }

    // Everything on the command line: nothing is asked (standard input is empty), and the file
    // written is one the service's reader takes as it was meant.
    void setupByOptions()
    {
        // No --club is given, so the club is expected to come from the scorer's session.
        QVERIFY(signInAs(scorer));
        const Run result =
            run({u"setup"_s, u"--source"_s, u"pcs-pro"_s, u"--file"_s,
                 u"/srv/pcs-pro/scoreboard.xml"_s, u"--display"_s, u"display-pavilion"_s,
                 u"--display"_s, u"display-nets"_s, u"--theme"_s, u"yellow"_s, u"--layout"_s,
                 u"compact"_s, u"--scale"_s, u"large"_s});
        QVERIFY2(result.exitCode == 0, shown(result));
        // Only display ids were given; the expected names are the ones the cloud holds for them.
        BridgeConfig expected;
        expected.club = u"greenfield-cc"_s;
        expected.source = BridgeSource::pcsPro;
        expected.file = u"/srv/pcs-pro/scoreboard.xml"_s;
        // display-nets is still recorded in bridge.conf although another match holds it.
        expected.displays = {{u"display-pavilion"_s, u"Pavilion scoreboard"_s},
                             {u"display-nets"_s, u"Scorebox by the nets"_s}};
        expected.theme = u"yellow"_s;
        expected.layout = u"compact"_s;
        expected.scale = u"large"_s;
        QCOMPARE(BridgeConfig::load(configFile()), expected);
        QVERIFY2(result.out.contains(u"Signed in as scorer@demo-scoriva.test for Greenfield CC "
                                     u"(greenfield-cc).\n"_s),
                 shown(result));
        // The display of another match is listed with a warning, and not taken.
        QVERIFY2(result.out.contains(u"Note: Scorebox by the nets (display-nets) is held by "
                                     u"another match"_s),
                 shown(result));
        // Setup writes no display assignment to the cloud: the held display keeps the other match,
        // and the pavilion's currentMatchId stays absent, which reads as an empty string.
        QCOMPARE(record(u"displayDevices/display-nets/currentMatchId"_s).toString(), otherMatch);
        QCOMPARE(record(u"displayDevices/display-pavilion/currentMatchId"_s).toString(), QString());
        QVERIFY2(result.out.contains(u"\nNext: sudo systemctl "_s), shown(result));
    }

    void setupRefuses_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("problem");

        // A full, valid set of options, so that in the two display rows the display alone is
        // wrong.
        const QStringList complete{u"--source"_s, u"play-cricket-bluetooth"_s, u"--theme"_s,
                                   u"default"_s, u"--layout"_s, u"detailed"_s, u"--scale"_s,
                                   u"standard"_s};
        // Both display rows give exit code 78 after a sign-in; the same message serves an unknown
        // display and a display of another club.
        QTest::newRow("another club's display")
            << complete + QStringList{u"--display"_s, u"display-riverside"_s} << 78
            << u"The display display-riverside is not one of Greenfield CC (greenfield-cc)'s "
               u"displays: 'scoriva_dudu_bridge displays' lists them.\n"_s;
        QTest::newRow("no such display")
            << complete + QStringList{u"--display"_s, u"display-gone"_s} << 78
            << u"The display display-gone is not one of Greenfield CC (greenfield-cc)'s "
               u"displays: 'scoriva_dudu_bridge displays' lists them.\n"_s;
        // Bad option values are refused with exit code 2, before any sign-in.
        QTest::newRow("unknown theme")
            << QStringList{u"--theme"_s, u"blue"_s} << 2
            << u"scoriva_dudu_bridge setup: \"theme\" must be default, red, green, yellow, "
               u"purple or monochrome\n"_s;
        QTest::newRow("relative file")
            << QStringList{u"--source"_s, u"pcs-pro"_s, u"--file"_s, u"scoreboard.xml"_s} << 2
            << u"scoriva_dudu_bridge setup: \"file\" must be an absolute path (starting with /)\n"_s;
        // --file is refused for the Bluetooth source.
        QTest::newRow("a file for Bluetooth")
            << QStringList{u"--source"_s, u"play-cricket-bluetooth"_s, u"--file"_s,
                           u"/srv/scoreboard.xml"_s}
            << 2 << u"scoriva_dudu_bridge setup: --file is only for --source pcs-pro\n"_s;
    }

    void setupRefuses()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, problem);
        // Exit code 2 comes from checking the command line, so those rows run with no session
        // file.
        if (exitCode != 2) // a wrong command line is refused before the sign-in is looked at
            QVERIFY(signInAs(scorer));
        // Nothing is written to standard input, so any prompt would meet end of input.
        const Run result = run(QStringList{u"setup"_s} + args);
        QVERIFY2(result.exitCode == exitCode, shown(result));
        // Only the start of standard error must match; further text may follow it.
        QVERIFY2(result.err.startsWith(problem), shown(result));
        // A refused setup writes no bridge.conf, including in the rows that got past the sign-in.
        QVERIFY(!QFileInfo::exists(configFile()));
    }

    void setupWithAnswers_data()
    {
        // Answered in order: email, password, source number, the file for PCS Pro only, display
        // numbers, then theme, layout and scale.
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("configuredSource"); // "": no bridge.conf before
        QTest::addColumn<int>("source");               // BridgeSource
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("displays");
        QTest::addColumn<QString>("theme");

        // The displays are listed by name: Clubhouse TV, Pavilion scoreboard, Scorebox by the
        // nets; the look is offered with the defaults, which Enter keeps.
        QTest::newRow("signed in here, PCS Pro on two displays")
            << QStringList{scorer, password, u"2"_s, u"/srv/pcs-pro/scoreboard.xml"_s,
                           u"3, 1"_s, QString(), QString(), QString()}
            << QString() << int(BridgeSource::pcsPro) << u"/srv/pcs-pro/scoreboard.xml"_s
            << QStringList{u"display-nets"_s, u"display-clubhouse"_s} << u"default"_s;
        // Source 1 is Bluetooth, so no file is asked for. The empty display answer chooses none,
        // green replaces the theme, and two empty answers keep the layout and scale.
        QTest::newRow("kept settings, Bluetooth on none, another theme")
            << QStringList{scorer, password, u"1"_s, QString(), u"green"_s, QString(), QString()}
            << u"pcs-pro"_s << int(BridgeSource::playCricketBluetooth) << QString()
            << QStringList() << u"green"_s;
    }

    void setupWithAnswers()
    {
        QFETCH(QStringList, answers);
        QFETCH(QString, configuredSource);
        QFETCH(int, source);
        QFETCH(QString, file);
        QFETCH(QStringList, displays);
        QFETCH(QString, theme);
        BridgeConfig before;
        // The old bridge.conf has a PCS Pro file, a minimal layout and a storage bucket, so the
        // test can check which of them survive.
        if (!configuredSource.isEmpty()) {
            before.club = u"greenfield-cc"_s;
            before.source = BridgeSource::pcsPro;
            before.file = u"/srv/old.xml"_s;
            before.layout = u"minimal"_s;
            before.firebase.storageBucket = u"kept-bucket"_s;
            writeConfig(before);
        }
        // No session file exists in a fresh work folder, so setup signs in from the first two
        // answers before asking anything else.
        const Run result = run({u"setup"_s}, answers.join(u'\n') + u'\n');
        QVERIFY2(result.exitCode == 0, shown(result));
        expectKeptSession(u"demo-scorer"_s);
        const BridgeConfig config = BridgeConfig::load(configFile());
        QCOMPARE(config.club, u"greenfield-cc"_s);
        QCOMPARE(int(config.source), source);
        // In the Bluetooth row the old /srv/old.xml must not survive the change of source.
        QCOMPARE(config.file, file);
        QStringList ids;
        // Display ids in the order they were answered: "3, 1" gives display-nets and then
        // display-clubhouse.
        for (const BridgeDisplay &display : config.displays)
            ids << display.id;
        QCOMPARE(ids, displays);
        QCOMPARE(config.theme, theme);
        // What was configured before is offered, and kept by Enter.
        QCOMPARE(config.layout, before.layout);
        QCOMPARE(config.scale, before.scale);
        QCOMPARE(config.firebase, before.firebase);
        QVERIFY(!result.out.contains(password));
    }

    void displaysNeedTheClubAndTheSession_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("problem");
        // The %1 is filled with configFile() before the comparison.
        QTest::newRow("no bridge.conf")
            << false << 78
            << u"No club is configured (%1 is missing): run 'sudo scoriva_dudu_bridge setup'\n"_s;
        // bridge.conf names a club, but no sign-in has been made in this work folder.
        QTest::newRow("nobody signed in") << true << 77 << notSignedIn + u'\n';
    }

    void displaysNeedTheClubAndTheSession()
    {
        QFETCH(bool, configured);
        QFETCH(int, exitCode);
        QFETCH(QString, problem);
        BridgeConfig config;
        config.club = u"greenfield-cc"_s;
        if (configured)
            writeConfig(config);
        const Run result = run({u"displays"_s});
        QVERIFY2(result.exitCode == exitCode, shown(result));
        // Standard error must match exactly, trailing newline included.
        QCOMPARE(result.err, problem.contains(u"%1"_s) ? problem.arg(configFile()) : problem);
    }

    // A display is listed, assigned (in the cloud and in bridge.conf) and released; one held by
    // another match is refused and left as it was.
    void displaysListAssignRelease()
    {
        QVERIFY(signInAs(scorer));
        BridgeConfig config;
        config.club = u"greenfield-cc"_s;
        // bridge.conf names only the club and no displays, so no line in the list is marked.
        writeConfig(config);

        Run result = run({u"displays"_s, u"list"_s});
        QVERIFY2(result.exitCode == 0, shown(result));
        // Every display of the club is listed with its name, id and state, aligned in columns.
        QCOMPARE(result.out, u"Displays of Greenfield CC (greenfield-cc) (* in bridge.conf):\n"
                             u"  Clubhouse TV          display-clubhouse  free\n"
                             u"  Pavilion scoreboard   display-pavilion   free\n"
                             u"  Scorebox by the nets  display-nets       held by another match\n"_s);

        // Assigning display-clubhouse must write both its device record and a claim, and add it to
        // bridge.conf.
        result = run({u"displays"_s, u"assign"_s, u"display-clubhouse"_s});
        QVERIFY2(result.exitCode == 0, shown(result));
        QVERIFY2(result.out.endsWith(u"The running service picks the change up at its next "
                                     u"start: sudo systemctl restart scoriva-dudu-bridge\n"_s),
                 shown(result));
        QCOMPARE(record(u"displayDevices/display-clubhouse/currentMatchId"_s).toString(),
                 feedMatchId);
        // The claim carries the feed's match id and the scorer's uid from the session file.
        const QJsonObject claim = record(u"displayClaims/display-clubhouse"_s).toObject();
        QCOMPARE(claim.value(u"currentMatchId"_s).toString(), feedMatchId);
        QCOMPARE(claim.value(u"controllerUid"_s).toString(), u"demo-scorer"_s);
        // The name recorded is the one held in the cloud.
        config.displays = {{u"display-clubhouse"_s, u"Clubhouse TV"_s}};
        QCOMPARE(BridgeConfig::load(configFile()), config);

        // With no subcommand, the output is checked against the list's line format; the assigned
        // display is now marked with *.
        result = run({u"displays"_s});
        QVERIFY2(result.exitCode == 0, shown(result));
        QVERIFY2(result.out.contains(
                     u"* Clubhouse TV          display-clubhouse  showing this club's feed\n"_s),
                 shown(result));

        // The bytes of bridge.conf and the held display's record are saved before the refused
        // assign, so both can be compared exactly afterwards.
        QFile file(configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray configured = file.readAll();
        file.close();
        const QJsonValue held = record(u"displayDevices/display-nets"_s);
        result = run({u"displays"_s, u"assign"_s, u"display-nets"_s});
        // Assigning a display held by another match ends with exit code 1.
        QVERIFY2(result.exitCode == 1, shown(result));
        QCOMPARE(result.err, u"Cannot assign Scorebox by the nets (display-nets): Release this "
                             u"display from its current match first.\n"_s);
        // The refusal must change nothing: the device record is the same, no claim is written, and
        // bridge.conf is byte for byte the same.
        QCOMPARE(record(u"displayDevices/display-nets"_s), held);
        QVERIFY(record(u"displayClaims/display-nets"_s).isNull());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), configured);
        file.close();

        // Release clears the device's match in the cloud and removes the display from bridge.conf.
        result = run({u"displays"_s, u"release"_s, u"display-clubhouse"_s});
        QVERIFY2(result.exitCode == 0, shown(result));
        QVERIFY2(result.out.startsWith(
                     u"Clubhouse TV (display-clubhouse) no longer shows this club's feed.\n"_s),
                 shown(result));
        QCOMPARE(record(u"displayDevices/display-clubhouse/currentMatchId"_s).toString(), QString());
        config.displays.clear();
        // Apart from the display that was removed, bridge.conf is the same as it was before the
        // assign.
        QCOMPARE(BridgeConfig::load(configFile()), config);
    }
};

// Runs the tests under an application with no GUI, whose event loop the emulators in this process
// use while run polls.
QTEST_GUILESS_MAIN(BridgeCommandsTest)
#include "bridge_commands_test.moc"
