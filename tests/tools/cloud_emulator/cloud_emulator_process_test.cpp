// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The scoriva_cloud_emulator executable: started from one command with a seed file, it prints its
// port, answers over HTTP, logs its requests and keeps its data in the persistence file.
#include "common/await_task.h"
#include "common/test_data.h"
#include "core/data/cloud_http_client.h"

#include <QFile>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::writeFile;

namespace {

// Path of the built emulator, fixed at compile time from the build directory.
const QString program = QStringLiteral(SCORIVA_BINARY_DIR "/tools/cloud_emulator/scoriva_cloud_emulator");

// A running emulator process, ended when it goes away.
class EmulatorProcess
{
public:
    explicit EmulatorProcess(const QStringList &arguments)
    {
        _process.start(program, arguments);
        QVERIFY(_process.waitForStarted(10000));
        // The port is printed on the first stdout line, so this waits until a whole line is
        // buffered or the process has exited. After an exit, readLine returns whatever is left and
        // the check below fails with that text.
        while (!_process.canReadLine() && _process.state() == QProcess::Running)
            _process.waitForReadyRead(10000);
        const QString line = QString::fromUtf8(_process.readLine());
        // The regex needs a space after the port digits, so a cut-off line does not match. On a
        // mismatch, the failure message carries the line and all stderr so far.
        const auto match = QRegularExpression(u"listening on 127\\.0\\.0\\.1:(\\d+) "_s).match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line + QString::fromUtf8(_process.readAllStandardError())));
        _port = match.captured(1).toUShort();
    }
    ~EmulatorProcess()
    {
        // terminate rather than kill gives the emulator the chance to shut down by itself and
        // write its persistence file.
        _process.terminate();
        _process.waitForFinished(10000);
    }

    [[nodiscard]] quint16 port() const { return _port; }
    QProcess &process() { return _process; }

    HttpAnswer send(const QByteArray &verb, const QString &path, const QByteArray &body = QByteArray())
    {
        QNetworkRequest request(QUrl(u"http://127.0.0.1:"_s + QString::number(_port) + path));
        request.setRawHeader("Authorization", "Bearer owner");
        return test::awaitTask(_http.send(request, verb, body));
    }

private:
    QProcess _process;
    quint16 _port = 0;
    CloudHttpClient _http{nullptr, std::chrono::seconds(20)};
};

} // namespace

class CloudEmulatorProcessTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void startsWithSeedAndKeepsItsData()
    {
        const QString seed = _dir.filePath(u"seed.json"_s);
        const QString saved = _dir.filePath(u"saved.json"_s);
        writeFile(seed, "{\"pcsProFeeds\":{\"c1\":{\"main\":{\"sequence\":3}}}}");
        // With port 0 the emulator picks a free port and prints it. --serve-info enables
        // /.info/serverTimeOffset.json, which answers 400 without it (see rulesFileApplies). --log
        // writes each request and its status to stderr.
        const QStringList arguments{u"--port"_s, u"0"_s, u"--seed"_s, seed, u"--persist"_s, saved,
                                    u"--time-offset"_s, u"250"_s, u"--serve-info"_s, u"--log"_s};
        {
            EmulatorProcess emulator(arguments);
            // The ns query parameter does not change which value is read.
            QCOMPARE(emulator.send("GET", u"/pcsProFeeds/c1/main/sequence.json?ns=demo-scoriva-default-rtdb"_s).body,
                     QByteArray("3"));
            QCOMPARE(emulator.send("GET", u"/.info/serverTimeOffset.json"_s).body, QByteArray("250"));
            QCOMPARE(emulator.send("PUT", u"/pcsProFeeds/c1/main/sequence.json"_s, "4").status, 200);
            // Ending the process inside this scope makes stderr complete before it is read. It
            // also lets the file be saved before a second emulator starts with the same arguments.
            emulator.process().terminate();
            QVERIFY(emulator.process().waitForFinished(10000));
            const QString log = QString::fromUtf8(emulator.process().readAllStandardError());
            QVERIFY2(log.contains(u"PUT /pcsProFeeds/c1/main/sequence.json -> 200"_s), qPrintable(log));
        }
        QVERIFY(QFile::exists(saved));
        // The saved data wins over the seed at the next start.
        EmulatorProcess again(arguments);
        // The seed still says 3, so 4 can only come from the file the first process wrote.
        QCOMPARE(again.send("GET", u"/pcsProFeeds/c1/main/sequence.json"_s).body, QByteArray("4"));
    }

    void rulesFileApplies()
    {
        EmulatorProcess emulator({u"--port"_s, u"0"_s, u"--seed"_s,
                                  QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_seed.json"),
                                  u"--rules"_s,
                                  QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_rules.json")});
        // This client sends no Authorization header, unlike EmulatorProcess::send, so the statuses
        // below are those of an anonymous caller under the demo rules.
        CloudHttpClient http(nullptr, std::chrono::seconds(20));
        const QString base = u"http://127.0.0.1:"_s + QString::number(emulator.port());
        const auto status = [&](const QString &path) {
            return test::awaitTask(http.send(QNetworkRequest(QUrl(base + path)), "GET")).status;
        };
        QCOMPARE(status(u"/displayDevices.json"_s), 200);
        QCOMPARE(status(u"/users/demo-scorer.json"_s), 401);
        QCOMPARE(status(u"/.info/serverTimeOffset.json"_s), 400); // without --serve-info
    }

    // Each row is a start that must fail with the given exit code: 2 for an unparsable option
    // value, 1 for a file that cannot be used. The bad-rules row passes the seed file as the rules
    // file.
    void badStartsFail_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("bad port") << QStringList{u"--port"_s, u"x"_s} << 2;
        QTest::newRow("missing seed") << QStringList{u"--port"_s, u"0"_s, u"--seed"_s, u"/nonexistent/seed.json"_s} << 1;
        QTest::newRow("bad rules") << QStringList{u"--port"_s, u"0"_s, u"--rules"_s,
                                                  QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_seed.json")}
                                   << 1;
    }

    void badStartsFail()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QProcess process;
        process.start(program, arguments);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), exitCode);
        // A failing start must also say why on stderr.
        QVERIFY(!process.readAllStandardError().isEmpty());
    }
};

QTEST_GUILESS_MAIN(CloudEmulatorProcessTest)
#include "cloud_emulator_process_test.moc"
