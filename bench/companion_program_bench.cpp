// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The real program, measured from outside: scoriva_dudu offscreen, signed in as the demo scorer
// through its automation socket, against the Firebase Auth emulator and the local cloud
// (scoriva_cloud_emulator in its own process, seeded with the demo club).
//
// 1. Start: from starting the process to its window's first drawn frame (as the program notes
//    it), over several starts.
// 2. Latency: from the moment a scoreboard file rewrite (a whole file renamed over the old one, as
//    PCS Pro writes it) is complete to the moment the live feed record holds the new score, as the
//    feed's event stream reports it; one ball of the simulated match after another.
// 3. Cost: the program's processor time and peak resident memory (from /proc) over a stretch of
//    sharing with a ball every few seconds.
//
//     companion_program_bench [balls (100)] [sharing seconds (60)] [starts (5)]
#include "bench_util.h"

#include "features/pcs_pro_companion/domain/pcs_score_snapshot.h"
#include "match_simulator/match_simulation.h"
#include "match_simulator/scoreboard_file_writer.h"

#include "common/auth_emulator_fixture.h"
#include "e2e/companion_program.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::CompanionProgram;

namespace {

const QString password = u"bench-demo-pass"_s;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "companion_program_bench: %s\n", qUtf8Printable(why));
    std::exit(1);
}

// The local cloud in its own process, with the demo club.
class CloudProcess
{
public:
    void start()
    {
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.start(QStringLiteral(SCORIVA_BINARY_DIR "/tools/cloud_emulator/scoriva_cloud_emulator"),
                       {u"--port"_s, u"0"_s, u"--seed"_s,
                        QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_seed.json"), u"--rules"_s,
                        QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_rules.json")});
        const QRegularExpression listening(u"listening on (127\\.0\\.0\\.1):(\\d+)"_s);
        QString output;
        if (!QTest::qWaitFor([&] {
                output += QString::fromUtf8(_process.readAll());
                const auto match = listening.match(output);
                if (match.hasMatch())
                    _port = quint16(match.captured(2).toUInt());
                return _port != 0 || _process.state() == QProcess::NotRunning;
            }, 30000) || _port == 0)
            fail(u"the cloud emulator did not start: "_s + output);
    }
    ~CloudProcess()
    {
        _process.terminate();
        _process.waitForFinished(5000);
    }
    [[nodiscard]] quint16 port() const { return _port; }
    [[nodiscard]] QString host() const { return u"127.0.0.1:%1"_s.arg(_port); }

private:
    QProcess _process;
    quint16 _port = 0;
};

// The feed's event stream: the last value of pcsProFeeds/greenfield-cc/main, and a callback on
// every change.
class FeedStream
{
public:
    explicit FeedStream(quint16 port)
    {
        QObject::connect(&_socket, &QTcpSocket::readyRead, [this] { read(); });
        _socket.connectToHost(u"127.0.0.1"_s, port);
        _socket.write("GET /pcsProFeeds/greenfield-cc/main.json HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Authorization: Bearer owner\r\nAccept: text/event-stream\r\n\r\n");
    }

    std::function<void(const QJsonObject &)> changed;
    [[nodiscard]] const QJsonObject &value() const { return _value; }

private:
    void read()
    {
        _buffer += _socket.readAll();
        if (!_headDone) {
            const qsizetype end = _buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            _buffer.remove(0, end + 4);
            _headDone = true;
        }
        qsizetype end;
        while ((end = _buffer.indexOf("\n\n")) >= 0) {
            QByteArray name;
            QJsonObject data;
            for (const QByteArray &line : _buffer.left(end).split('\n')) {
                if (line.startsWith("event: "))
                    name = line.mid(7);
                else if (line.startsWith("data: "))
                    data = QJsonDocument::fromJson(line.mid(6)).object();
            }
            _buffer.remove(0, end + 2);
            if (name != "put" && name != "patch")
                continue;
            const QString path = data.value(u"path"_s).toString();
            const QJsonValue changedValue = data.value(u"data"_s);
            if (path == u"/"_s) {
                _value = changedValue.toObject();
            } else {
                // A change below the feed: "/snapshot", "/theme", ...
                const QString key = path.mid(1).section(u'/', 0, 0);
                if (path.count(u'/') == 1)
                    _value.insert(key, changedValue);
                else
                    continue; // not written so by the program
            }
            if (changed)
                changed(_value);
        }
    }

    QTcpSocket _socket;
    QByteArray _buffer;
    bool _headDone = false;
    QJsonObject _value;
};

struct ProcessFigures
{
    double cpuSeconds = 0; // user + system
    qint64 peakRssKiB = 0;
};

ProcessFigures processFigures(qint64 pid)
{
    ProcessFigures figures;
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the whole line: 11 and 12 after the name.
        const double ticks = double(sysconf(_SC_CLK_TCK));
        figures.cpuSeconds = (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
    }
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                figures.peakRssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return figures;
}

// The next ball of the match whose score differs from the last one written.
QByteArray nextDocument(simulator::MatchSimulation &match, QString *signature)
{
    for (int step = 0; step < 1000; ++step) {
        match.advance();
        const QByteArray document = match.document();
        const PcsScoreSnapshotPtr snapshot = PcsScoreSnapshot::parse(QString::fromUtf8(document));
        if (snapshot && snapshot->signature() != *signature) {
            *signature = snapshot->signature();
            return document;
        }
    }
    fail(u"the simulated match stopped changing"_s);
}

QJsonObject snapshotOf(const QByteArray &document)
{
    return PcsScoreSnapshot::parse(QString::fromUtf8(document))->toJsonObject();
}

void printFigures(const char *what, const bench::Figures &figures)
{
    std::printf("%-44s median %8.1f ms   p95 %8.1f ms   min %8.1f ms   (%d samples)\n", what, figures.medianMs,
                figures.p95Ms, figures.minMs, figures.runs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int balls = argc > 1 ? std::atoi(argv[1]) : 100;
    const int sharingSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int starts = argc > 3 ? std::atoi(argv[3]) : 5;
    if (!QFileInfo(CompanionProgram::executable()).isExecutable())
        fail(u"scoriva_dudu is not built"_s);

    std::printf("Starting the Firebase Auth emulator and the local cloud...\n");
    std::fflush(stdout);
    test::AuthEmulatorFixture auth;
    if (const QString missing = test::AuthEmulatorFixture::missingReason(); !missing.isEmpty())
        fail(missing);
    if (const QString error = auth.start(); !error.isEmpty())
        fail(error);
    auth.createAccount(u"scorer@demo-scoriva.test"_s, password, u"demo-scorer"_s);
    CloudProcess cloud;
    cloud.start();

    QTemporaryDir work;
    const QString localAppData = work.filePath(u"localappdata"_s);
    QDir().mkpath(localAppData);
    simulator::ScoreboardFileWriter writer(simulator::ScoreboardFileWriter::pathFor(localAppData));
    simulator::MatchSimulation match({7, 20});
    QString signature;
    writer.replace(nextDocument(match, &signature));

    CompanionProgram::Options options;
    options.authHost = auth.host();
    options.cloudHost = cloud.host();
    options.localAppData = localAppData;
    options.longestPeriodMs = 0; // the program's own periods

    // 1. Start to first frame.
    QList<double> startSamples;
    for (int i = 0; i < starts; ++i) {
        CompanionProgram program(options);
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        if (!program.start())
            fail(u"the program did not start: "_s + program.log());
        auto &ui = program.ui();
        if (!ui.waitUntil([&] { return ui.firstFrame() > 0; }, 60000))
            fail(u"the program drew no frame"_s);
        startSamples.append(double(ui.firstFrame() - started));
        if (program.exitThroughTray() != 0)
            fail(u"the program did not exit cleanly: "_s + program.log());
    }

    // The program that shares.
    CompanionProgram program(options);
    if (!program.start())
        fail(u"the program did not start: "_s + program.log());
    auto &ui = program.ui();
    if (!ui.waitUntil([&] { return ui.exists(u"Sign in"_s); }, 60000))
        fail(u"no sign-in screen: "_s + ui.texts().join(u" | "_s));
    ui.type(u"Email"_s, u"scorer@demo-scoriva.test"_s);
    ui.key(u"Tab"_s);
    ui.type(QString(), password);
    ui.key(u"Return"_s);
    if (!ui.waitUntil([&] { return ui.isEnabled(u"Start sharing"_s); }, 60000))
        fail(u"sharing cannot start: "_s + ui.texts().join(u" | "_s));
    FeedStream feed(cloud.port());
    ui.click(u"Start sharing"_s);
    if (!QTest::qWaitFor([&] { return feed.value().value(u"sourceStatus"_s).toString() == u"live"_s; }, 60000))
        fail(u"the feed did not go live"_s);

    // 2. Latency over the balls.
    std::printf("Measuring %d balls...\n", balls);
    std::fflush(stdout);
    QList<double> latencies;
    QElapsedTimer sinceWrite;
    QJsonObject expected;
    bool arrived = false;
    feed.changed = [&](const QJsonObject &value) {
        if (!arrived && value.value(u"snapshot"_s).toObject() == expected) {
            arrived = true;
            latencies.append(double(sinceWrite.nsecsElapsed()) / 1e6);
        }
    };
    for (int ball = 0; ball < balls; ++ball) {
        const QByteArray document = nextDocument(match, &signature);
        expected = snapshotOf(document);
        arrived = false;
        writer.replace(document);
        sinceWrite.start();
        if (!QTest::qWaitFor([&] { return arrived; }, 30000))
            fail(u"ball %1 did not reach the feed"_s.arg(ball + 1));
        // A pause of its own before the next ball, at a moment unrelated to the program's tick.
        QTest::qWait(150 + int(QRandomGenerator::global()->bounded(850)));
    }
    feed.changed = nullptr;

    // 3. Cost while sharing: a ball every three seconds, as in the demo.
    std::printf("Sharing for %d s...\n", sharingSeconds);
    std::fflush(stdout);
    const ProcessFigures before = processFigures(program.processId());
    QElapsedTimer sharing;
    sharing.start();
    while (sharing.elapsed() < qint64(sharingSeconds) * 1000) {
        writer.replace(nextDocument(match, &signature));
        QTest::qWait(3000);
    }
    const ProcessFigures after = processFigures(program.processId());
    if (feed.value().value(u"sourceStatus"_s).toString() != u"live"_s)
        fail(u"sharing ended during the measurement"_s);
    if (program.exitThroughTray() != 0)
        fail(u"the program did not exit cleanly"_s);

    std::printf("\nscoriva_dudu against the local cloud (%d cores)\n", QThread::idealThreadCount());
    printFigures("start to first frame", bench::summarise(startSamples));
    printFigures("file rewrite to feed record", bench::summarise(latencies));
    std::printf("%-44s %8.2f s CPU over %.0f s (%.2f %% of one core)\n", "cost while sharing",
                after.cpuSeconds - before.cpuSeconds, double(sharing.elapsed()) / 1000,
                100 * (after.cpuSeconds - before.cpuSeconds) / (double(sharing.elapsed()) / 1000));
    std::printf("%-44s %8.1f MiB\n", "peak resident memory (whole run)", double(after.peakRssKiB) / 1024);
    return 0;
}
