// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What the benchmarks of the real program share: the local cloud in its own process with its
// request log, the feed's event stream, a process's processor time and peak memory from /proc,
// the simulated match's balls in the scoreboard file, and signing in and starting to share as a user would.
#pragma once

#include "features/score_sources/domain/pcs_score_snapshot.h"
#include "match_simulator/match_simulation.h"
#include "match_simulator/scoreboard_file_writer.h"

#include "common/auth_emulator_fixture.h"
#include "programs/companion_program.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unistd.h>

namespace scoriva::bench {

using namespace Qt::StringLiterals;
using scoriva::test::CompanionProgram;

inline const QString password = QStringLiteral("bench-demo-pass");

// Ends the benchmark with the reason on standard error.
[[noreturn]] inline void fail(const QString &why)
{
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(QCoreApplication::applicationName()),
                 qUtf8Printable(why));
    std::exit(1);
}

// The local cloud in its own process: the demo club, or the data and rules files given.
class CloudProcess
{
public:
    static QString demoSeed() { return QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_seed.json"); }
    static QString demoRules() { return QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_rules.json"); }

    void start(const QString &seed = demoSeed(), const QString &rules = demoRules())
    {
        _process.setProcessChannelMode(QProcess::MergedChannels);
        // With the request log, from which the requests are counted.
        _process.start(QStringLiteral(SCORIVA_BINARY_DIR "/tools/cloud_emulator/scoriva_cloud_emulator"),
                       {u"--port"_s, u"0"_s, u"--log"_s, u"--seed"_s, seed, u"--rules"_s, rules});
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
        for (const QByteArray &line : takeLog())
            count += line.contains(" /pcsProFeeds/greenfield-cc/main.json") ? 1 : 0;
        return count;
    }

    // The lines of the request log since the last call: "{time} {method} {path}?{query} ->
    // {status} ({ms} ms, {bytes} bytes)".
    QList<QByteArray> takeLog()
    {
        QList<QByteArray> lines = _process.readAll().split('\n');
        lines.removeAll(QByteArray());
        return lines;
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

inline ProcessFigures processFigures(qint64 pid)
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

// Starts the process's peak resident memory afresh from its current size.
inline bool resetPeakMemory(qint64 pid)
{
    QFile clear(u"/proc/%1/clear_refs"_s.arg(pid));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// The simulated match as PCS Pro writes it for the program: the scoreboard file under a local
// app data folder of its own in `work`, with the first ball written at once.
class BenchMatch
{
public:
    explicit BenchMatch(const QTemporaryDir &work)
        : _localAppData(work.filePath(QStringLiteral("localappdata"))),
          _writer((QDir().mkpath(_localAppData), simulator::ScoreboardFileWriter::pathFor(_localAppData))),
          _match({7, 20})
    {
        write(next());
    }

    // The local app data folder the program is to be given (its PCS Pro folder is below it).
    [[nodiscard]] const QString &localAppData() const { return _localAppData; }
    // The next ball whose score differs from the last one taken, not yet written.
    QByteArray next()
    {
        for (int step = 0; step < 1000; ++step) {
            _match.advance();
            const QByteArray document = _match.document();
            const PcsScoreSnapshotPtr snapshot = PcsScoreSnapshot::parse(QString::fromUtf8(document));
            if (snapshot && snapshot->signature() != _signature) {
                _signature = snapshot->signature();
                return document;
            }
        }
        fail(QStringLiteral("the simulated match stopped changing"));
    }
    void write(const QByteArray &document) { _writer.replace(document); }
    // Writes the next ball.
    void ball() { write(next()); }
    // Writes the next ball and waits the match's pace (three seconds) after it.
    void bowl()
    {
        ball();
        QTest::qWait(3000);
    }

private:
    QString _localAppData;
    simulator::ScoreboardFileWriter _writer;
    simulator::MatchSimulation _match;
    QString _signature;
};

// How the benchmarks start the program: against the two emulators, on the match's file, with the
// program's own periods.
inline CompanionProgram::Options programOptions(const QString &authHost, const QString &cloudHost,
                                                const BenchMatch &match)
{
    CompanionProgram::Options options;
    options.authHost = authHost;
    options.cloudHost = cloudHost;
    options.localAppData = match.localAppData();
    options.longestPeriodMs = 0;
    return options;
}

// What a stretch of sharing cost the program's process.
struct StretchFigures
{
    double cpuPerMinute = 0;
    double peakMiB = 0;
};

// Measures process `pid` over `seconds` of the match at its pace, after two balls to settle (what
// starting left behind is not counted). `started` runs once the peak memory is reset, as the
// measurement starts; `bowled` after each ball of the stretch.
inline StretchFigures measureWhileBowling(qint64 pid, int seconds, BenchMatch &match,
                                          const std::function<void()> &started = {},
                                          const std::function<void()> &bowled = {})
{
    for (int ball = 0; ball < 2; ++ball)
        match.bowl();
    if (!resetPeakMemory(pid))
        fail(QStringLiteral("the peak memory of process %1 could not be reset").arg(pid));
    if (started)
        started();
    const ProcessFigures before = processFigures(pid);
    QElapsedTimer stretch;
    stretch.start();
    while (stretch.elapsed() < qint64(seconds) * 1000) {
        match.bowl();
        if (bowled)
            bowled();
    }
    const ProcessFigures after = processFigures(pid);
    return {(after.cpuSeconds - before.cpuSeconds) * 60000.0 / double(stretch.elapsed()),
            double(after.peakRssKiB) / 1024};
}

// Starts the Firebase Auth emulator with the demo's scorer, as the program benchmarks sign in.
inline void startAuthWithScorer(test::AuthEmulatorFixture &auth)
{
    if (const QString missing = test::AuthEmulatorFixture::missingReason(); !missing.isEmpty())
        fail(missing);
    if (const QString error = auth.start(); !error.isEmpty())
        fail(error);
    auth.createAccount(QStringLiteral("scorer@demo-scoriva.test"), password, QStringLiteral("demo-scorer"));
}

// Starts the program, signs in as the demo's scorer as a user would and starts sharing; returns
// once the feed is live.
inline void startSharing(CompanionProgram &program, FeedStream &feed)
{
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
    ui.click(u"Start sharing"_s);
    if (!QTest::qWaitFor([&] { return feed.value().value(u"sourceStatus"_s).toString() == u"live"_s; }, 60000))
        fail(u"the feed did not go live"_s);
}

} // namespace scoriva::bench
