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
// 4. Cloud requests per published ball over the balls of 2 (from the cloud's request log), and
//    the recovery from single faults of the feed's requests (a hung request, an answer cut off
//    half-way, three 503 answers, a burst of six 412 answers, a 401): the fault is set, a ball is
//    written, the next ball follows a second later, and the figure is the time from that next
//    ball's write to the feed holding it.
//
//     companion_program_bench [balls (100)] [sharing seconds (60)] [starts (5)]
//                             [rounds per fault (3); 0 skips the faults]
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
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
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
        // With the request log, from which the feed's requests are counted.
        _process.start(QStringLiteral(SCORIVA_BINARY_DIR "/tools/cloud_emulator/scoriva_cloud_emulator"),
                       {u"--port"_s, u"0"_s, u"--log"_s, u"--seed"_s,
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

    // The requests of the feed record answered (or given up) since the last call, from the log.
    int takeFeedRequests()
    {
        int count = 0;
        for (const QByteArray &line : _process.readAll().split('\n'))
            count += line.contains(" /pcsProFeeds/greenfield-cc/main.json") ? 1 : 0;
        return count;
    }

    // One command of the emulator's admin interface ("POST", "hang", {"count": 1}).
    void admin(const QByteArray &verb, const QString &what, const QJsonObject &arguments = {})
    {
        QNetworkRequest request(QUrl(u"http://%1/.emulator/%2"_s.arg(host(), what)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        std::unique_ptr<QNetworkReply> reply(_network.sendCustomRequest(
            request, verb, QJsonDocument(arguments).toJson(QJsonDocument::Compact)));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000) ||
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            fail(u"the cloud emulator refused "_s + what + u": "_s + QString::fromUtf8(reply->readAll()));
    }

private:
    QNetworkAccessManager _network;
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

// ---- 4. Recovery from single faults of the feed's requests -------------------------------------

struct FaultCase
{
    const char *name;
    const char *command;
    QJsonObject arguments;
};

QList<FaultCase> faultCases()
{
    const QString feed = u"pcsProFeeds/greenfield-cc/main"_s;
    return {
        {"hung request", "hang", {{u"count"_s, 1}, {u"path"_s, feed}}},
        {"answer cut off", "drop", {{u"count"_s, 1}, {u"path"_s, feed}}},
        {"three 503 answers", "fail",
         {{u"count"_s, 3}, {u"status"_s, 503}, {u"body"_s, u"{\"error\" : \"Service Unavailable\"}"_s},
          {u"path"_s, feed}}},
        {"burst of six 412 answers", "conflict", {{u"count"_s, 6}, {u"path"_s, feed}}},
        {"401 (expired token)", "fail",
         {{u"count"_s, 1}, {u"status"_s, 401}, {u"body"_s, u"{\"error\" : \"Auth token is expired\"}"_s},
          {u"path"_s, feed}}},
    };
}

// Writes the balls of `match` while faults are set, and prints how long the next ball took.
void recoverFromFaults(CloudProcess &cloud, FeedStream &feed, simulator::ScoreboardFileWriter &writer,
                       simulator::MatchSimulation &match, QString &signature, int rounds)
{
    std::printf("\nRecovery from single faults of the feed's requests (%d rounds each):\n", rounds);
    QElapsedTimer sinceWrite;
    QJsonObject expected;
    bool arrived = false;
    feed.changed = [&](const QJsonObject &value) {
        if (!arrived && value.value(u"snapshot"_s).toObject() == expected)
            arrived = true;
    };
    for (const FaultCase &fault : faultCases()) {
        QList<double> samples;
        int requests = 0;
        for (int round = 0; round < rounds; ++round) {
            QTest::qWait(500 + int(QRandomGenerator::global()->bounded(1000)));
            cloud.takeFeedRequests();
            cloud.admin("POST", QString::fromLatin1(fault.command), fault.arguments);
            writer.replace(nextDocument(match, &signature)); // its publish meets the fault
            QTest::qWait(1000);
            const QByteArray next = nextDocument(match, &signature);
            expected = snapshotOf(next);
            arrived = false;
            writer.replace(next);
            sinceWrite.start();
            if (!QTest::qWaitFor([&] { return arrived; }, 90000))
                fail(u"after the fault \"%1\" the next ball did not reach the feed"_s.arg(
                    QString::fromLatin1(fault.name)));
            samples.append(double(sinceWrite.nsecsElapsed()) / 1e6);
            QTest::qWait(300);
            requests += cloud.takeFeedRequests();
            cloud.admin("DELETE", u"faults"_s);
        }
        const bench::Figures f = bench::summarise(samples);
        std::printf("%-28s next ball -> feed: median %8.1f ms   max %8.1f ms   feed requests %4.1f per fault\n",
                    fault.name, f.medianMs, *std::max_element(samples.begin(), samples.end()),
                    double(requests) / rounds);
        std::fflush(stdout);
    }
    feed.changed = nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int balls = argc > 1 ? std::atoi(argv[1]) : 100;
    const int sharingSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int starts = argc > 3 ? std::atoi(argv[3]) : 5;
    const int faultRounds = argc > 4 ? std::atoi(argv[4]) : 3;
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
    cloud.takeFeedRequests();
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
    QTest::qWait(300); // the last publish's answer is logged
    const double feedRequestsPerBall = double(cloud.takeFeedRequests()) / std::max(balls, 1);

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
    const double sharedSeconds = double(sharing.elapsed()) / 1000;
    if (feed.value().value(u"sourceStatus"_s).toString() != u"live"_s)
        fail(u"sharing ended during the measurement"_s);
    if (faultRounds > 0)
        recoverFromFaults(cloud, feed, writer, match, signature, faultRounds);
    if (program.exitThroughTray() != 0)
        fail(u"the program did not exit cleanly"_s);

    std::printf("\nscoriva_dudu against the local cloud (%d cores)\n", QThread::idealThreadCount());
    printFigures("start to first frame", bench::summarise(startSamples));
    printFigures("file rewrite to feed record", bench::summarise(latencies));
    std::printf("%-44s %8.2f\n", "feed requests per published ball", feedRequestsPerBall);
    std::printf("%-44s %8.2f s CPU over %.0f s (%.2f %% of one core)\n", "cost while sharing",
                after.cpuSeconds - before.cpuSeconds, sharedSeconds,
                100 * (after.cpuSeconds - before.cpuSeconds) / sharedSeconds);
    std::printf("%-44s %8.1f MiB\n", "peak resident memory (whole run)", double(after.peakRssKiB) / 1024);
    return 0;
}
