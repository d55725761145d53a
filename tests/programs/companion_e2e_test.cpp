// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The whole program, end to end: the real scoriva_dudu executable, offscreen, driven through its
// automation socket as a user would drive it, against the Firebase Auth emulator (with the demo
// club's accounts) and the local cloud seeded with the demo club, with the match simulator
// writing PCS Pro's scoreboard file and the simulated phone playing a recorded Play-Cricket
// Scorer innings. What it did is checked in the cloud records, read over the database's REST
// interface.
//
// Without a desktop session there is no credential store, so the program keeps no session
// between its starts here and every start signs in (as it does on such a machine); what a
// restart must keep, the remembered sharing choice, lives in the preferences, which the restart
// shares.
#include "features/score_sources/data/pcs_pro_file_reader.h"
#include "features/score_sources/domain/play_cricket_bluetooth_score.h"
#include "match_simulator/scoreboard_file_writer.h"

#include "common/auth_emulator_fixture.h"
#include "common/child_process.h"
#include "common/cloud_emulator_fixture.h"
#include "common/wait_until.h"
#include "programs/companion_program.h"

#include <QJsonArray>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::CompanionProgram;

namespace {

// Generous limits for a busy two-core machine; the conditions usually hold within a second or two.
constexpr int startLimitMs = 60000;
constexpr int limitMs = 60000;

const QString password = u"e2e-demo-pass"_s;
const QString feedPath = u"pcsProFeeds/greenfield-cc/main"_s;
const QString feedMatchId = u"pcs-pro:greenfield-cc:main"_s;
const QString refusal = u"This club already has an active PCS Pro companion. Exit it or wait one minute."_s;

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class CompanionE2eTest : public QObject
{
    Q_OBJECT

    test::AuthEmulatorFixture _auth;
    test::CloudEmulatorFixture _cloud;
    QJsonObject _seed;
    std::unique_ptr<QTemporaryDir> _work;
    std::unique_ptr<QProcess> _simulator;

    QString cloudHost() { return _cloud.emulator().baseUrl().authority(); }
    QString localAppData() const { return _work->filePath(u"localappdata"_s); }

    CompanionProgram::Options options(const QString &configFolder = QString())
    {
        CompanionProgram::Options options;
        options.authHost = _auth.host();
        options.cloudHost = cloudHost();
        options.localAppData = localAppData();
        options.configFolder = configFolder;
        return options;
    }

    // A record of the cloud, read over REST as its owner; null when there is none (or the cloud
    // did not answer, which the conditions on it then show).
    QJsonValue record(const QString &path)
    {
        HttpAnswer answer;
        try {
            answer = _cloud.send("GET", _cloud.url(path), QByteArray(), {{"Authorization", "Bearer owner"}});
        } catch (const std::exception &error) {
            qWarning("The cloud did not answer: %s", error.what());
            return QJsonValue();
        }
        if (answer.status != 200)
            return QJsonValue();
        return QJsonDocument::fromJson(u"[%1]"_s.arg(QString::fromUtf8(answer.body)).toUtf8()).array().at(0);
    }
    QJsonObject feed() { return record(feedPath).toObject(); }

    // Polls the condition while this process keeps serving the program (the cloud is in-process).
    template<typename Condition>
    bool eventually(const Condition &condition, int timeoutMs = limitMs)
    {
        return test::pollUntil([&] {
            try {
                return bool(condition());
            } catch (const std::exception &) {
                return false;
            }
        }, timeoutMs, 10);
    }

    // The match simulator, writing a ball every `interval` seconds where the program reads.
    void startSimulator(const QString &interval)
    {
        _simulator = std::make_unique<QProcess>();
        _simulator->setProcessChannelMode(QProcess::MergedChannels);
        test::dieWithThisProcess(*_simulator);
        _simulator->start(QStringLiteral(SCORIVA_BINARY_DIR "/tools/scoriva_dudu_tool/scoriva_dudu_tool"),
                          {u"simulate-match"_s, u"--localappdata"_s, localAppData(), u"--interval"_s, interval,
                           u"--seed"_s, u"11"_s, u"--overs"_s, u"20"_s});
        QVERIFY(_simulator->waitForStarted(10000));
        const PcsProFileReader reader(simulator::ScoreboardFileWriter::pathFor(localAppData()));
        QVERIFY(eventually([&] { return reader.readNow() != nullptr; }));
    }

    void stopSimulator()
    {
        if (!_simulator)
            return;
        _simulator->terminate();
        if (!_simulator->waitForFinished(10000)) {
            _simulator->kill();
            _simulator->waitForFinished(5000);
        }
        _simulator.reset();
    }

    // The scoreboard file's score as the program reads it (read again while it is caught
    // half-written); empty when no read succeeds.
    QJsonObject fileSnapshot() const
    {
        const PcsProFileReader reader(simulator::ScoreboardFileWriter::pathFor(localAppData()));
        QJsonObject snapshot;
        (void)test::pollUntil([&] {
            try {
                snapshot = reader.readNow()->toJsonObject();
                return true;
            } catch (const std::exception &) {
                return false;
            }
        }, 5000);
        return snapshot;
    }

    // Signs in on the sign-in screen and waits for the home screen.
    void signIn(CompanionProgram &program, const QString &email, bool toHome = true)
    {
        auto &ui = program.ui();
        QVERIFY2(ui.waitUntil([&] { return ui.exists(u"Sign in"_s); }, startLimitMs), qPrintable(program.log()));
        QVERIFY2(ui.type(u"Email"_s, email), ui.lastError().constData());
        // On to the password with Tab, and Enter there signs in.
        QVERIFY2(ui.key(u"Tab"_s), ui.lastError().constData());
        QVERIFY2(ui.type(QString(), password), ui.lastError().constData());
        QVERIFY2(ui.key(u"Return"_s), ui.lastError().constData());
        if (!toHome)
            return;
        QVERIFY2(ui.waitUntil([&] { return ui.exists(u"Start sharing"_s); }, limitMs),
                 qPrintable(ui.texts().join(u'\n') + u"\n"_s + program.log()));
    }

    void startProgram(CompanionProgram &program)
    {
        QVERIFY2(program.start(startLimitMs), qPrintable(program.log()));
    }

    // Sharing from PCS Pro: "Start sharing" once the file's score has been read, then the feed
    // live with this program's session.
    void startSharing(CompanionProgram &program)
    {
        auto &ui = program.ui();
        QVERIFY2(ui.waitUntil([&] { return ui.isEnabled(u"Start sharing"_s); }, limitMs),
                 qPrintable(ui.texts().join(u'\n')));
        QVERIFY2(ui.click(u"Start sharing"_s), ui.lastError().constData());
        QVERIFY2(eventually([&] { return feed().value(u"sourceStatus"_s).toString() == u"live"_s; }),
                 qPrintable(ui.texts().join(u'\n')));
        QVERIFY(ui.waitUntil([&] { return ui.showsText(u"Sharing live from PCS Pro."_s); }, limitMs));
    }

    void expectGone(CompanionProgram &program)
    {
        const qint64 pid = program.processId();
        QCOMPARE(program.exitThroughTray(), 0);
        QVERIFY(!program.isRunning());
        QVERIFY(!QFile::exists(u"/proc/%1/exe"_s.arg(pid)) ||
                eventually([&] { return !QFile::exists(u"/proc/%1/exe"_s.arg(pid)); }, 10000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFileInfo(CompanionProgram::executable()).isExecutable())
            QFAIL("scoriva_dudu is not built");
        _seed = readJson(QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_seed.json"));
        QVERIFY(!_seed.isEmpty());
        SCORIVA_START_AUTH_EMULATOR(_auth);
        const QJsonObject users = _seed.value(u"users"_s).toObject();
        for (auto it = users.begin(); it != users.end(); ++it)
            _auth.createAccount(it.value().toObject().value(u"email"_s).toString(), password, it.key());
    }

    void init()
    {
        _work = std::make_unique<QTemporaryDir>();
        QVERIFY(_work->isValid());
        QDir(_work->path()).mkpath(u"localappdata"_s);
        _cloud.start(_seed, test::CloudEmulatorFixture::demoRules());
    }

    void cleanup()
    {
        stopSimulator();
        _cloud.stop();
        _work.reset();
    }

    // The program comes up with its window, draws, answers, and its tray's Exit ends it with
    // code 0 and leaves no process.
    void startsAndExits()
    {
        CompanionProgram program(options());
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        startProgram(program);
        auto &ui = program.ui();
        QVERIFY(ui.waitUntil([&] { return ui.firstFrame() > 0; }, startLimitMs));
        QVERIFY(ui.firstFrame() >= started);
        QVERIFY(!ui.texts().isEmpty());
        const QString picture = _work->filePath(u"window.png"_s);
        QVERIFY2(ui.screenshot(picture), ui.lastError().constData());
        QCOMPARE(QImage(picture).size(), QSize(840, 720));
        expectGone(program);
    }

    // The demo scorer signs in, shares the simulated match from PCS Pro, puts the feed on a
    // display whose claim the program then keeps renewing, changes the theme, and stops.
    void sharesTheMatchFromPcsPro()
    {
        startSimulator(u"0.3"_s);
        CompanionProgram program(options());
        startProgram(program);
        signIn(program, u"scorer@demo-scoriva.test"_s);
        auto &ui = program.ui();
        QVERIFY(ui.showsText(u"Greenfield CC"_s));
        startSharing(program);

        // The simulator's balls reach the feed, one new score after another.
        const QJsonObject first = feed();
        QCOMPARE(first.value(u"ownerUid"_s).toString(), u"demo-scorer"_s);
        QCOMPARE(first.value(u"theme"_s).toString(), u"default"_s);
        QSet<QString> scores;
        QVERIFY(eventually([&] {
            const QJsonObject now = feed();
            scores.insert(QString::fromUtf8(QJsonDocument(now.value(u"snapshot"_s).toObject()).toJson()));
            return scores.size() >= 4 && now.value(u"sequence"_s).toInt() > first.value(u"sequence"_s).toInt();
        }));
        // Once the match pauses, the feed holds exactly the file's score.
        stopSimulator();
        const QJsonObject last = fileSnapshot();
        QVERIFY(!last.isEmpty());
        QVERIFY2(eventually([&] { return feed().value(u"snapshot"_s).toObject() == last; }),
                 QJsonDocument(feed()).toJson().constData());

        // The first listed display (by name: "Clubhouse TV") shows the feed, claimed by this
        // program; its claim is renewed without anybody touching it.
        QVERIFY(ui.waitUntil([&] { return ui.isEnabled(u"Show the score on Clubhouse TV"_s); }, limitMs));
        QVERIFY2(ui.click(u"Show the score on Clubhouse TV"_s), ui.lastError().constData());
        QVERIFY(eventually([&] {
            return record(u"displayDevices/display-clubhouse/currentMatchId"_s).toString() == feedMatchId;
        }));
        QVERIFY(ui.waitUntil([&] { return ui.exists(u"Release Clubhouse TV"_s); }, limitMs));
        const QJsonObject claim = record(u"displayClaims/display-clubhouse"_s).toObject();
        QCOMPARE(claim.value(u"currentMatchId"_s).toString(), feedMatchId);
        QCOMPARE(claim.value(u"controllerSessionId"_s).toString(), feed().value(u"sessionId"_s).toString());
        QCOMPARE(claim.value(u"controllerUid"_s).toString(), u"demo-scorer"_s);
        QVERIFY(eventually([&] {
            const QJsonObject renewed = record(u"displayClaims/display-clubhouse"_s).toObject();
            return renewed.value(u"expiresAt"_s).toDouble() > claim.value(u"expiresAt"_s).toDouble() &&
                   renewed.value(u"currentMatchId"_s).toString() == feedMatchId;
        }));
        // The other displays are untouched.
        QCOMPARE(record(u"displayDevices/display-pavilion/currentMatchId"_s).toString(), QString());
        QCOMPARE(record(u"displayDevices/display-nets/currentMatchId"_s).toString(),
                 u"league:greenfield-cc:2nd-xi-v-oakley"_s);

        // Another colour theme is published at once.
        QVERIFY2(ui.click(u"Colour"_s), ui.lastError().constData());
        QVERIFY(ui.waitUntil([&] { return ui.find(u"Amber"_s, true).value(u"found"_s).toBool(); }, limitMs));
        QVERIFY2(ui.click(u"Amber"_s, true), ui.lastError().constData());
        QVERIFY(eventually([&] { return feed().value(u"theme"_s).toString() == u"yellow"_s; }));
        QCOMPARE(feed().value(u"snapshot"_s).toObject(), last);

        // Stopping marks the feed stopped.
        QVERIFY2(ui.click(u"Stop sharing"_s), ui.lastError().constData());
        QVERIFY(eventually([&] {
            const QJsonObject stopped = feed();
            return stopped.value(u"sourceStatus"_s).toString() == u"stopped"_s &&
                   stopped.value(u"expiresAt"_s).toDouble() == 0;
        }));
        QVERIFY(ui.waitUntil([&] { return ui.showsText(u"Sharing stopped. Displays retain the last score."_s); },
                             limitMs));
        QVERIFY(ui.isEnabled(u"Start sharing"_s));
        expectGone(program);
    }

    // The Bluetooth source with the simulated phone playing a recorded Play-Cricket Scorer
    // innings: the feed ends with the innings' last score.
    void sharesFromTheSimulatedPhone()
    {
        const QString script = QStringLiteral(SCORIVA_SOURCE_DIR "/assets/samples/play_cricket_innings.log");
        PlayCricketBluetoothScore recorded;
        QFile log(script);
        QVERIFY(log.open(QIODevice::ReadOnly));
        for (QByteArray line : log.readAll().split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                recorded.add(QString::fromUtf8(line));
        }
        QVERIFY(recorded.snapshot());
        const QJsonObject last = recorded.snapshot()->toJsonObject();

        CompanionProgram::Options phone = options();
        phone.bluetoothScript = script;
        phone.bluetoothIntervalMs = 100;
        CompanionProgram program(phone);
        startProgram(program);
        signIn(program, u"scorer@demo-scoriva.test"_s);
        auto &ui = program.ui();
        QVERIFY2(ui.click(u"Play-Cricket Bluetooth"_s), ui.lastError().constData());
        QVERIFY(ui.waitUntil([&] { return ui.showsText(u"Score source: Play-Cricket Scorer"_s); }, limitMs));
        QVERIFY(ui.waitUntil([&] { return ui.isEnabled(u"Start listening"_s); }, limitMs));
        QVERIFY2(ui.click(u"Start listening"_s), ui.lastError().constData());
        QVERIFY2(ui.waitUntil([&] { return ui.isEnabled(u"Start sharing"_s); }, limitMs),
                 qPrintable(ui.texts().join(u'\n')));
        QVERIFY2(ui.click(u"Start sharing"_s), ui.lastError().constData());
        QVERIFY2(eventually([&] {
            const QJsonObject now = feed();
            return now.value(u"sourceStatus"_s).toString() == u"live"_s &&
                   now.value(u"snapshot"_s).toObject() == last;
        }), QJsonDocument(feed()).toJson().constData());
        QVERIFY(ui.waitUntil([&] { return ui.showsText(u"Sharing live from Play-Cricket Scorer."_s); }, limitMs));
        expectGone(program);
    }

    // Exit while sharing stops the feed but keeps the choice: the next start shares again by
    // itself once the scorer is signed in.
    void resumesSharingAfterARestart()
    {
        startSimulator(u"1"_s);
        const QString config = _work->filePath(u"config"_s);
        QString firstSession;
        {
            CompanionProgram program(options(config));
            startProgram(program);
            signIn(program, u"scorer@demo-scoriva.test"_s);
            startSharing(program);
            firstSession = feed().value(u"sessionId"_s).toString();
            expectGone(program);
            QVERIFY2(feed().value(u"sourceStatus"_s).toString() == u"stopped"_s, qPrintable(program.log()));
        }
        QCOMPARE(feed().value(u"sessionId"_s).toString(), firstSession);

        CompanionProgram again(options(config));
        startProgram(again);
        signIn(again, u"scorer@demo-scoriva.test"_s);
        // Nobody presses "Start sharing".
        QVERIFY(eventually([&] {
            const QJsonObject now = feed();
            return now.value(u"sourceStatus"_s).toString() == u"live"_s &&
                   now.value(u"sessionId"_s).toString() != firstSession;
        }));
        auto &ui = again.ui();
        QVERIFY(ui.waitUntil([&] { return ui.isEnabled(u"Stop sharing"_s); }, limitMs));
        QVERIFY(!ui.isEnabled(u"Start sharing"_s));
        expectGone(again);
    }

    // A second companion of the club (another user, on another computer's configuration) is
    // refused while the first one holds the feed, and the feed stays the first one's.
    void refusesASecondCompanion()
    {
        startSimulator(u"1"_s);
        CompanionProgram first(options());
        startProgram(first);
        signIn(first, u"scorer@demo-scoriva.test"_s);
        startSharing(first);
        const QString session = feed().value(u"sessionId"_s).toString();

        CompanionProgram second(options());
        startProgram(second);
        signIn(second, u"admin@demo-scoriva.test"_s);
        auto &ui = second.ui();
        QVERIFY(ui.waitUntil([&] { return ui.isEnabled(u"Start sharing"_s); }, limitMs));
        QVERIFY2(ui.click(u"Start sharing"_s), ui.lastError().constData());
        // The refusal is the status until the next read of the file (within a second) says the
        // file is ready again: looked for without pause.
        const bool refused = scoriva::test::pollUntil([&] { return ui.showsText(refusal); }, limitMs, 0);
        QVERIFY2(refused, qPrintable(ui.texts().join(u'\n')));
        // Sharing is off again there, and not to be resumed at its next start.
        QVERIFY(ui.waitUntil([&] { return ui.isEnabled(u"Start sharing"_s) && !ui.isEnabled(u"Stop sharing"_s); },
                             limitMs));
        QSettings preferences(second.folder(u"config"_s) + u"/Brenvoll/Scoriva Dudu.conf"_s, QSettings::IniFormat);
        QVERIFY2(preferences.contains(u"pcsProResumeSharing"_s), qPrintable(preferences.allKeys().join(u", "_s)));
        QCOMPARE(preferences.value(u"pcsProResumeSharing"_s).toBool(), false);
        const QJsonObject now = feed();
        QCOMPARE(now.value(u"sessionId"_s).toString(), session);
        QCOMPARE(now.value(u"ownerUid"_s).toString(), u"demo-scorer"_s);
        QCOMPARE(now.value(u"sourceStatus"_s).toString(), u"live"_s);
        QVERIFY(ui.isEnabled(u"Start sharing"_s));
        expectGone(second);
        // The first one shares on (on a slow machine a late write of its own may be reported
        // meanwhile; it is still sharing when that has passed, which a refusal would have ended).
        auto &firstUi = first.ui();
        QVERIFY2(firstUi.waitUntil([&] { return firstUi.showsText(u"Sharing live from PCS Pro."_s); }, limitMs),
                 qPrintable(firstUi.texts().join(u'\n')));
        QVERIFY(firstUi.isEnabled(u"Stop sharing"_s));
        expectGone(first);
    }

    // A viewer of the club gets the access notice, and signs out again.
    void showsTheAccessNoticeToAViewer()
    {
        CompanionProgram program(options());
        startProgram(program);
        signIn(program, u"viewer@demo-scoriva.test"_s, false);
        auto &ui = program.ui();
        QVERIFY(ui.waitUntil([&] {
            return ui.showsText(u"An active club scorer or administrator account is required."_s);
        }, limitMs));
        QVERIFY(!ui.exists(u"Start sharing"_s));
        QVERIFY2(ui.click(u"Sign out"_s), ui.lastError().constData());
        QVERIFY(ui.waitUntil([&] { return ui.exists(u"Sign in"_s); }, limitMs));
        expectGone(program);
    }
};

QTEST_GUILESS_MAIN(CompanionE2eTest)
#include "companion_e2e_test.moc"
