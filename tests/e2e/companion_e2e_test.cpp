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
#include "features/pcs_pro_companion/data/pcs_pro_file_reader.h"
#include "features/pcs_pro_companion/domain/play_cricket_bluetooth_score.h"
#include "match_simulator/scoreboard_file_writer.h"

#include "common/auth_emulator_fixture.h"
#include "common/cloud_emulator_fixture.h"
#include "e2e/companion_program.h"

#include <QJsonArray>
#include <QSet>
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

    // A record of the cloud, read over REST as its owner; null when there is none.
    QJsonValue record(const QString &path)
    {
        const HttpAnswer answer = _cloud.send("GET", _cloud.url(path), QByteArray(), {{"Authorization", "Bearer owner"}});
        if (answer.status != 200)
            throw std::runtime_error("the cloud answered " + std::to_string(answer.status));
        return QJsonDocument::fromJson(u"[%1]"_s.arg(QString::fromUtf8(answer.body)).toUtf8()).array().at(0);
    }
    QJsonObject feed() { return record(feedPath).toObject(); }

    // Polls the condition while this process keeps serving the program (the cloud is in-process).
    template<typename Condition>
    bool eventually(const Condition &condition, int timeoutMs = limitMs)
    {
        return QTest::qWaitFor([&] {
            try {
                return bool(condition());
            } catch (const std::exception &) {
                return false;
            }
        }, timeoutMs);
    }

    // The match simulator, writing a ball every `interval` seconds where the program reads.
    void startSimulator(const QString &interval)
    {
        _simulator = std::make_unique<QProcess>();
        _simulator->setProcessChannelMode(QProcess::MergedChannels);
        const pid_t parent = getpid();
        _simulator->setChildProcessModifier([parent] {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(1);
        });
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

    // The scoreboard file's score as the program reads it.
    QJsonObject fileSnapshot() const
    {
        const PcsProFileReader reader(simulator::ScoreboardFileWriter::pathFor(localAppData()));
        for (int attempt = 0; attempt < 50; ++attempt) {
            try {
                return reader.readNow()->toJsonObject();
            } catch (const std::exception &) {
                QTest::qWait(100); // caught half-written
            }
        }
        return {};
    }

    // Signs in on the sign-in screen and waits for the home screen.
    void signIn(CompanionProgram &program, const QString &email)
    {
        auto &ui = program.ui();
        QVERIFY2(ui.waitUntil([&] { return ui.exists(u"Sign in"_s); }, startLimitMs), qPrintable(program.log()));
        ui.type(u"Email"_s, email);
        ui.type(u"Password"_s, password);
        ui.click(u"Sign in"_s);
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
        ui.click(u"Start sharing"_s);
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
        ui.screenshot(picture);
        QCOMPARE(QImage(picture).size(), QSize(840, 720));
        expectGone(program);
    }
};

QTEST_GUILESS_MAIN(CompanionE2eTest)
#include "companion_e2e_test.moc"
