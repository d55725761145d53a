// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// scripts/demo without the program: it starts the cloud with the demo club, the Auth emulator
// with the club's accounts (when installed), the simulated match and the display pages; Ctrl+C,
// or the end of any service it started but the cloud, stops everything, and no process of its
// session is left. A cloud stopped by hand is started again on its saved data.
#include "common/wait_until.h"
#include "features/score_sources/data/pcs_pro_file_reader.h"
#include "match_simulator/scoreboard_file_writer.h"

#include "common/cloud_emulator_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

// The processes of a session (by /proc), other than zombies.
QList<int> sessionMembers(int session)
{
    QList<int> members;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 3 && fields[3].toInt() == session && fields[0] != "Z")
            members << pid;
    }
    return members;
}

// Whether the process has a handler for the signal (the SigCgt mask of /proc/{pid}/status).
bool catchesSignal(int pid, int signal)
{
    QFile status(u"/proc/"_s + QString::number(pid) + u"/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1U;
    }
    return false;
}

} // namespace

class DemoScriptTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _work;
    QProcess _demo;
    QString _output;
    QString _cloudHost;
    QString _authHost;
    int _session = -1; // the script's session, process group and process id
    test::CloudEmulatorFixture _http; // only its raw requests

    // The pid a service of the demo runs as, from the list the demo keeps.
    int servicePid(const QByteArray &name) const
    {
        QFile pids(_work.filePath(u"pids"_s));
        if (!pids.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : pids.readAll().split('\n')) {
            if (line.startsWith(QByteArray(name + ' ')))
                return line.mid(name.size() + 1).toInt();
        }
        return 0;
    }

    void startDemo(const QStringList &more = {u"--no-program"_s})
    {
        _demo.setProgram(QStringLiteral(SCORIVA_SOURCE_DIR "/scripts/demo"));
        _demo.setArguments(QStringList{u"--no-build"_s, u"--build-dir"_s,
                                       QStringLiteral(SCORIVA_BINARY_DIR), u"--work-dir"_s, _work.path(),
                                       u"--interval"_s, u"0.05"_s, u"--overs"_s, u"5"_s, u"--seed"_s, u"8"_s} +
                           more);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"SCORIVA_DEMO_PASSWORD"_s, u"demo-test-pass"_s);
        // As on a machine without a desktop, whatever this one has.
        environment.remove(u"DISPLAY"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        _demo.setProcessEnvironment(environment);
        _demo.setProcessChannelMode(QProcess::MergedChannels);
        // Its own session and process group, as a terminal would give it.
        _demo.setChildProcessModifier([] { ::setsid(); });
        QObject::connect(&_demo, &QProcess::readyReadStandardOutput,
                         [this] { _output += QString::fromUtf8(_demo.readAllStandardOutput()); });
        _demo.start();
        QVERIFY(_demo.waitForStarted(10000));
        _session = int(_demo.processId());
        // The Auth emulator may take minutes to start on a busy machine.
        QVERIFY2(scoriva::test::pollUntil([this] { return _output.contains(u"demo: ready"_s) ||
                                                  _demo.state() == QProcess::NotRunning; },
                                 300000),
                 qPrintable(_output));
        QVERIFY2(_output.contains(u"demo: ready"_s), qPrintable(_output));
        const QRegularExpression cloud(u"Cloud database:  http://(127\\.0\\.0\\.1:\\d+)"_s);
        const QRegularExpression auth(u"Auth emulator:   (127\\.0\\.0\\.1:\\d+)"_s);
        _cloudHost = cloud.match(_output).captured(1);
        _authHost = auth.match(_output).captured(1);
        QVERIFY2(!_cloudHost.isEmpty(), qPrintable(_output));
    }

    int demoSession() const { return _session; }

    void expectNothingLeft(int exitCode)
    {
        QVERIFY2(_demo.waitForFinished(120000), qPrintable(_output));
        QCOMPARE(_demo.exitCode(), exitCode);
        // Processes that were just killed may take a moment to be reaped by init.
        QVERIFY2(scoriva::test::pollUntil([this] { return sessionMembers(demoSession()).isEmpty(); }, 30000),
                 qPrintable(_output));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_work.isValid()); }

    void cleanup()
    {
        if (_session <= 0)
            return;
        if (_demo.state() != QProcess::NotRunning) {
            ::kill(-pid_t(_session), SIGKILL);
            _demo.waitForFinished(10000);
        }
        for (const int pid : sessionMembers(_session))
            ::kill(pid, SIGKILL);
        _session = -1;
        _output.clear();
        QObject::disconnect(&_demo, nullptr, nullptr, nullptr);
    }

    void runsTheDemoAndStopsOnCtrlC()
    {
        startDemo();
        if (QTest::currentTestFailed())
            return; // what the demo printed is in the failure
        // The demo club's cloud and its display pages.
        const auto get = [this](const QString &path) {
            return _http.send("GET", QUrl(u"http://"_s + _cloudHost + path));
        };
        QCOMPARE(get(u"/display/display-pavilion"_s).status, 200);
        const QJsonObject devices = QJsonDocument::fromJson(get(u"/displayDevices.json"_s).body).object();
        QCOMPARE(devices.keys(), (QStringList{u"display-clubhouse"_s, u"display-nets"_s,
                                               u"display-pavilion"_s, u"display-riverside"_s}));
        // The match, where the program reads it.
        const PcsProFileReader reader(simulator::ScoreboardFileWriter::pathFor(_work.filePath(u"localappdata"_s)));
        QVERIFY(scoriva::test::pollUntil([&] {
            try {
                return reader.readNow()->battingTeam == u"Greenfield CC"_s;
            } catch (const std::exception &) {
                return false;
            }
        }, 30000));
        // The accounts sign in with the printed password and carry the profiles' uids.
        if (!_authHost.isEmpty()) {
            QVERIFY(_output.contains(u"demo-test-pass"_s));
            for (const QString &who : {u"scorer"_s, u"admin"_s, u"viewer"_s}) {
                const HttpAnswer answer = _http.send(
                    "POST",
                    QUrl(u"http://"_s + _authHost +
                         u"/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=demo"_s),
                    QJsonDocument(QJsonObject{{u"email"_s, QString(who + u"@demo-scoriva.test"_s)},
                                              {u"password"_s, u"demo-test-pass"_s},
                                              {u"returnSecureToken"_s, true}})
                        .toJson());
                QCOMPARE(answer.status, 200);
                QCOMPARE(QJsonDocument::fromJson(answer.body).object().value(u"localId"_s).toString(),
                         who == u"admin"_s ? u"demo-admin"_s : u"demo-"_s + who);
            }
        } else {
            qWarning("The Auth emulator is not installed here: the accounts were not checked");
        }
        QVERIFY(sessionMembers(demoSession()).size() >= 3);

        // Ctrl+C at the terminal: SIGINT to the foreground process group, the script's.
        QCOMPARE(::kill(-pid_t(_session), SIGINT), 0);
        expectNothingLeft(130);
        QVERIFY_THROWS_EXCEPTION(std::exception, _http.send("GET", QUrl(u"http://"_s + _cloudHost + u"/.json"_s)));
    }

    // The demo's cloud saves its data in the work folder: started again by the command the demo
    // prints, it still holds what was written (the displays' claims and the feed survive an
    // outage of the cloud). The demo also writes and prints the program's start by hand.
    void theCloudKeepsItsDataAndTheProgramCanStartAgain()
    {
        startDemo({u"--no-program"_s, u"--no-auth"_s});
        if (QTest::currentTestFailed())
            return; // what the demo printed is in the failure
        const QList<QPair<QByteArray, QByteArray>> owner{{"Authorization", "Bearer owner"}};
        const QUrl claim(u"http://"_s + _cloudHost + u"/displayClaims/display-pavilion.json"_s);
        QCOMPARE(_http.send("PUT", claim, R"({"currentMatchId":"pcs-pro:greenfield-cc:main"})", owner).status, 200);

        const QString startProgram = _work.filePath(u"start-program"_s);
        QVERIFY2(_output.contains(startProgram), qPrintable(_output));
        QFile script(startProgram);
        QVERIFY(script.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(script.readAll());
        QVERIFY2(text.contains(u"FIREBASE_DATABASE_EMULATOR_HOST="_s + _cloudHost), qPrintable(text));
        QVERIFY2(text.contains(u"/src/runner/scoriva_dudu"_s), qPrintable(text));
        QVERIFY(QFileInfo(startProgram).isExecutable());

        const QRegularExpression again(u"started again on it:\n +(.+)\n"_s);
        const QString command = again.match(_output).captured(1).trimmed();
        QVERIFY2(command.contains(u"--persist"_s), qPrintable(_output));
        QCOMPARE(::kill(-pid_t(_session), SIGINT), 0);
        expectNothingLeft(130);

        QProcess cloud;
        cloud.setProcessChannelMode(QProcess::MergedChannels);
        cloud.start(u"bash"_s, {u"-c"_s, u"exec "_s + command});
        QVERIFY(cloud.waitForStarted(10000));
        QString log;
        QVERIFY2(scoriva::test::pollUntil([&] {
            log += QString::fromUtf8(cloud.readAll());
            return log.contains(u"listening on "_s + _cloudHost) || cloud.state() == QProcess::NotRunning;
        }, 30000), qPrintable(log));
        QVERIFY2(log.contains(u"listening on "_s + _cloudHost), qPrintable(log));
        const HttpAnswer kept = _http.send("GET", claim, QByteArray(), owner);
        cloud.terminate();
        cloud.waitForFinished(10000);
        QCOMPARE(kept.status, 200);
        QCOMPARE(QJsonDocument::fromJson(kept.body).object().value(u"currentMatchId"_s).toString(),
                 u"pcs-pro:greenfield-cc:main"_s);
    }

    // When a service ends by itself (as when the program exits), the demo ends with it.
    void stopsWhenAServiceEnds()
    {
        startDemo({u"--no-program"_s, u"--no-auth"_s});
        if (QTest::currentTestFailed())
            return; // what the demo printed is in the failure
        const int simulator = servicePid("simulator");
        QVERIFY(simulator > 0);
        QCOMPARE(::kill(simulator, SIGKILL), 0);
        expectNothingLeft(1);
        QVERIFY2(_output.contains(u"the simulator ended"_s), qPrintable(_output));
    }

    // The program runs pointed at the demo's cloud and match; its exit (here asked for as the
    // system asks at logout, through the same exit sequence as the tray's "Exit") ends the demo
    // with the program's exit code.
    void endsWithTheProgram()
    {
        const QString program = QStringLiteral(SCORIVA_BINARY_DIR "/src/runner/scoriva_dudu");
        if (!QFileInfo(program).isExecutable())
            QSKIP("scoriva_dudu is not built");
        startDemo({u"--no-auth"_s});
        if (QTest::currentTestFailed())
            return; // what the demo printed is in the failure
        QVERIFY2(_output.contains(u"starting the program"_s), qPrintable(_output));
        const int pid = servicePid("program");
        QVERIFY(pid > 0);
        // Once the program runs (the demo's job has become scoriva_dudu) and catches SIGTERM, the
        // request reaches its exit sequence.
        const QString exe = QFileInfo(program).canonicalFilePath();
        QVERIFY2(scoriva::test::pollUntil([&] {
            return QFileInfo(u"/proc/"_s + QString::number(pid) + u"/exe"_s).symLinkTarget() == exe &&
                   catchesSignal(pid, SIGTERM);
        }, 120000), qPrintable(_output));
        // The program's environment: the demo's cloud, Auth emulator and LOCALAPPDATA.
        QFile environ(u"/proc/"_s + QString::number(pid) + u"/environ"_s);
        QVERIFY(environ.open(QIODevice::ReadOnly));
        const QList<QByteArray> variables = environ.readAll().split('\0');
        QVERIFY(variables.contains(QByteArray("FIREBASE_DATABASE_EMULATOR_HOST=" + _cloudHost.toUtf8())));
        QVERIFY(variables.contains(QByteArray("LOCALAPPDATA=" + _work.filePath(u"localappdata"_s).toUtf8())));
        QCOMPARE(::kill(pid, SIGTERM), 0);
        expectNothingLeft(0);
    }

    // Without a desktop the demo does the scorer's part through the program's automation
    // socket: signed in, sharing the match, the feed on the first display, the window pictured;
    // Ctrl+C then stops the program with everything else.
    void signsInAndSharesWithoutADesktop()
    {
        if (!QFileInfo(QStringLiteral(SCORIVA_BINARY_DIR "/src/runner/scoriva_dudu")).isExecutable())
            QSKIP("scoriva_dudu is not built");
        startDemo({});
        if (QTest::currentTestFailed())
            return; // what the demo printed is in the failure
        if (_authHost.isEmpty())
            QSKIP("the Auth emulator is not installed here");
        QVERIFY2(_output.contains(u"signed in as the scorer, sharing the match"_s), qPrintable(_output));
        const auto get = [this](const QString &path) {
            return QJsonDocument::fromJson(_http.send("GET", QUrl(u"http://"_s + _cloudHost + path)).body).object();
        };
        // The displays' buttons come on with sharing, before its first write has landed.
        QVERIFY2(scoriva::test::pollUntil([&] {
            return get(u"/pcsProFeeds/greenfield-cc/main.json"_s).contains(u"ownerUid"_s);
        }, 10000), qPrintable(_output));
        const QJsonObject feed = get(u"/pcsProFeeds/greenfield-cc/main.json"_s);
        QCOMPARE(feed.value(u"ownerUid"_s).toString(), u"demo-scorer"_s);
        // The demo's match rewrites the file in place now and then, pausing half way; a read that
        // catches it there does not count as the file's failure unless it lasts.
        QVERIFY2(scoriva::test::pollUntil([&] {
            return get(u"/pcsProFeeds/greenfield-cc/main.json"_s).value(u"sourceStatus"_s).toString() ==
                   u"live"_s;
        }, 10000), qPrintable(_output));
        // The demo pressed "Show the score on Clubhouse TV"; the assignment follows.
        QVERIFY(scoriva::test::pollUntil([&] {
            return get(u"/displayDevices/display-clubhouse.json"_s).value(u"currentMatchId"_s).toString() ==
                   u"pcs-pro:greenfield-cc:main"_s;
        }, 60000));
        QVERIFY(scoriva::test::pollUntil([this] { return QFile::exists(_work.filePath(u"window.png"_s)); }, 60000));

        // The cloud stopped by hand: the Auth emulator, the match and the program run on, and
        // the cloud started again on its saved data by the printed command has the program
        // sharing on it again.
        const QString command =
            QRegularExpression(u"started again on it:\n +(.+)\n"_s).match(_output).captured(1).trimmed();
        QVERIFY2(command.contains(u"--persist"_s), qPrintable(_output));
        const double sequence = get(u"/pcsProFeeds/greenfield-cc/main.json"_s).value(u"sequence"_s).toDouble();
        QVERIFY(sequence >= 1);
        QCOMPARE(::kill(servicePid("cloud"), SIGTERM), 0);
        QVERIFY2(scoriva::test::pollUntil([this] { return _output.contains(u"everything else runs on"_s); }, 30000),
                 qPrintable(_output));
        for (const char *service : {"auth", "simulator", "program"})
            QVERIFY2(::kill(servicePid(service), 0) == 0, service);
        QCOMPARE(_demo.state(), QProcess::Running);
        QProcess cloud;
        cloud.setProcessChannelMode(QProcess::MergedChannels);
        cloud.start(u"bash"_s, {u"-c"_s, u"exec "_s + command});
        QVERIFY(cloud.waitForStarted(10000));
        const bool sharingAgain = scoriva::test::pollUntil([&] {
            try {
                const QJsonObject now = get(u"/pcsProFeeds/greenfield-cc/main.json"_s);
                return now.value(u"sequence"_s).toDouble() > sequence &&
                       now.value(u"ownerUid"_s).toString() == u"demo-scorer"_s;
            } catch (const std::exception &) {
                return false; // not listening yet
            }
        }, 60000);
        cloud.terminate();
        cloud.waitForFinished(10000);
        QVERIFY2(sharingAgain, qPrintable(_output + QString::fromUtf8(cloud.readAll())));

        QCOMPARE(::kill(-pid_t(_session), SIGINT), 0);
        expectNothingLeft(130);
    }
};

QTEST_GUILESS_MAIN(DemoScriptTest)
#include "demo_script_test.moc"
