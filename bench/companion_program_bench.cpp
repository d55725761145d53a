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
// 3. Cost: the processor time per minute and the peak resident memory (from /proc) over a
//    stretch of sharing with a ball every three seconds, after a few seconds to settle, with the
//    window shown and with it closed (hidden to the tray), on an X server (Xvfb, with a tray host
//    on a private session bus, as on a Linux desktop; OpenGL there is Mesa's software rasteriser)
//    and offscreen, with the program's own choice of scene graph and with each one forced
//    (SCORIVA_QUICK_BACKEND). The same for the baseline, quick_baseline_window: a minimal Qt Quick
//    Material window with eight cards updated once a second, on the software scene graph.
// 4. Cloud requests per published ball over the balls of 2 (from the cloud's request log), and
//    the recovery from single faults of the feed's requests (a hung request, an answer cut off
//    half-way, three 503 answers, a burst of six 412 answers, a 401): the fault is set, a ball is
//    written, the next ball follows a second later, and the figure is the time from that next
//    ball's write to the feed holding it.
//
// Where the processor time goes: with SCORIVA_BENCH_CALLGRIND set to a folder, each program of
// the cost cases runs under valgrind's callgrind, which counts only over the measured stretch
// and writes its profile into that folder (the figures themselves then mean nothing).
//
//     companion_program_bench [balls (100)] [sharing seconds (60)] [starts (5)]
//                             [rounds per fault (3); 0 skips the faults]
//                             [cost cases: "all" (default), "none", or the words a case's
//                              name must contain, as "x11,hidden"]
#include "bench_util.h"
#include "program_bench_support.h"

#include "features/score_sources/domain/pcs_score_snapshot.h"
#include "match_simulator/match_simulation.h"

#include "common/auth_emulator_fixture.h"
#include "common/child_process.h"
#include "common/desktop_session.h"
#include "programs/companion_program.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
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
#include <optional>
#include <unistd.h>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::DesktopSession;
using scoriva::test::CompanionProgram;
using namespace scoriva::bench;

namespace {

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
void recoverFromFaults(CloudProcess &cloud, FeedStream &feed, BenchMatch &match, int rounds)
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
            match.ball(); // its publish meets the fault
            QTest::qWait(1000);
            const QByteArray next = match.next();
            expected = snapshotOf(next);
            arrived = false;
            match.write(next);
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

// ---- 3. The running cost ------------------------------------------------------------------------

struct CostCase
{
    QString name;     // "x11 program own shown", ...
    bool x11 = false; // on the X desktop, else offscreen
    bool baseline = false;
    QString backend;  // SCORIVA_QUICK_BACKEND; empty: the program's own choice
    bool hidden = false;
};

struct CostFigures
{
    double cpuPerMinute = 0;
    double peakMiB = 0;
    QString window;   // "shown", "hidden", "minimised"
    QString graphics; // the scene graph the window used
};

QList<CostCase> costCases(const QString &filter)
{
    QList<CostCase> cases;
    for (const bool x11 : {true, false}) {
        for (const QString &backend : {QString(), u"software"_s, u"opengl"_s}) {
            for (const bool hidden : {false, true}) {
                cases.append({u"%1 program %2 %3"_s.arg(x11 ? u"x11"_s : u"offscreen"_s,
                                                       backend.isEmpty() ? u"own"_s : backend,
                                                       hidden ? u"hidden"_s : u"shown"_s),
                              x11, false, backend, hidden});
            }
        }
        for (const bool hidden : {false, true}) {
            cases.append({u"%1 baseline software %2"_s.arg(x11 ? u"x11"_s : u"offscreen"_s,
                                                          hidden ? u"hidden"_s : u"shown"_s),
                          x11, true, u"software"_s, hidden});
        }
    }
    if (filter == u"all"_s)
        return cases;
    if (filter == u"none"_s)
        return {};
    const QStringList words = filter.split(u',', Qt::SkipEmptyParts);
    QList<CostCase> chosen;
    for (const CostCase &c : cases) {
        const QStringList parts = c.name.split(u' ');
        if (std::all_of(words.cbegin(), words.cend(), [&](const QString &w) { return parts.contains(w); }))
            chosen.append(c);
    }
    return chosen;
}

// The folder for callgrind's profiles; empty: no profiling.
QString callgrindFolder()
{
    return qEnvironmentVariable("SCORIVA_BENCH_CALLGRIND");
}

// Switches callgrind's counting on or off in the process.
void countInstructions(qint64 pid, bool on)
{
    if (callgrindFolder().isEmpty())
        return;
    QProcess control;
    control.start(u"callgrind_control"_s, {u"-i"_s, on ? u"on"_s : u"off"_s, QString::number(pid)});
    if (!control.waitForFinished(60000) || control.exitCode() != 0)
        fail(u"callgrind_control failed: "_s + QString::fromUtf8(control.readAll()));
}

// Measures a running process over `seconds` of the match, its instructions counted meanwhile
// where a valgrind run counts them.
CostFigures measureStretch(qint64 pid, int seconds, BenchMatch &match)
{
    const StretchFigures stretch = measureWhileBowling(pid, seconds, match, [pid] { countInstructions(pid, true); });
    countInstructions(pid, false);
    CostFigures figures;
    figures.cpuPerMinute = stretch.cpuPerMinute;
    figures.peakMiB = stretch.peakMiB;
    return figures;
}

CostFigures measureProgram(const CostCase &cost, CompanionProgram::Options options, const DesktopSession *desktop,
                           FeedStream &feed, int seconds, BenchMatch &match)
{
    if (cost.x11) {
        options.platform = u"xcb"_s;
        options.display = desktop->display;
        options.sessionBus = desktop->sessionBus;
    }
    if (!cost.backend.isEmpty())
        options.environment.insert(u"SCORIVA_QUICK_BACKEND"_s, cost.backend);
    if (const QString folder = callgrindFolder(); !folder.isEmpty()) {
        options.wrapper = {u"valgrind"_s, u"--tool=callgrind"_s, u"--instr-atstart=no"_s,
                           u"--callgrind-out-file=%1/%2.%p"_s.arg(folder, QString(cost.name).replace(u' ', u'-'))};
    }
    CompanionProgram program(options);
    startSharing(program, feed);
    auto &ui = program.ui();

    CostFigures figures;
    figures.graphics = ui.graphics();
    figures.window = u"shown"_s;
    if (cost.hidden) {
        const std::optional<bool> visible = ui.closeWindow();
        if (!visible)
            fail(u"the window could not be closed: "_s + QString::fromUtf8(ui.lastError()));
        // Without a tray (offscreen) the program only minimises its window.
        figures.window = *visible ? u"minimised"_s : u"hidden"_s;
    }
    const CostFigures stretch = measureStretch(program.processId(), seconds, match);
    figures.cpuPerMinute = stretch.cpuPerMinute;
    figures.peakMiB = stretch.peakMiB;
    if (feed.value().value(u"sourceStatus"_s).toString() != u"live"_s)
        fail(u"sharing ended during the measurement"_s);
    if (program.exitThroughTray() != 0)
        fail(u"the program did not exit cleanly: "_s + program.log());
    return figures;
}

CostFigures measureBaseline(const CostCase &cost, const DesktopSession *desktop, int seconds,
                            BenchMatch &match)
{
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, cost.x11 ? u"xcb"_s : u"offscreen"_s);
    if (cost.x11) {
        environment.insert(u"DISPLAY"_s, desktop->display);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, desktop->sessionBus);
    }
    window.setProcessEnvironment(environment);
    test::dieWithThisProcess(window);
    QStringList arguments;
    if (cost.hidden)
        arguments << u"--hide-after"_s << u"2000"_s;
    window.start(QStringLiteral(SCORIVA_BINARY_DIR "/bench/quick_baseline_window"), arguments);
    QByteArray output;
    const QByteArray ready = cost.hidden ? "hidden" : "shown";
    if (!window.waitForStarted(10000) ||
        !QTest::qWaitFor([&] { return (output += window.readAllStandardOutput()).contains(ready); }, 30000))
        fail(u"the baseline window did not come up: "_s + QString::fromUtf8(output + window.readAllStandardError()));
    // The balls are written as for the program, though nothing reads them here.
    CostFigures figures = measureStretch(window.processId(), seconds, match);
    figures.window = cost.hidden ? u"hidden"_s : u"shown"_s;
    figures.graphics = u"software"_s;
    window.kill();
    window.waitForFinished(5000);
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int balls = argc > 1 ? std::atoi(argv[1]) : 100;
    const int sharingSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int starts = argc > 3 ? std::atoi(argv[3]) : 5;
    const int faultRounds = argc > 4 ? std::atoi(argv[4]) : 3;
    const QString costFilter = argc > 5 ? QString::fromLocal8Bit(argv[5]) : u"all"_s;
    const QList<CostCase> costs = costCases(costFilter);
    if (!QFileInfo(CompanionProgram::executable()).isExecutable())
        fail(u"scoriva_dudu is not built"_s);

    std::printf("Starting the Firebase Auth emulator and the local cloud...\n");
    std::fflush(stdout);
    test::AuthEmulatorFixture auth;
    startAuthWithScorer(auth);
    CloudProcess cloud;
    cloud.start();

    QTemporaryDir work;
    BenchMatch match(work);
    CompanionProgram::Options options = programOptions(auth.host(), cloud.host(), match);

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

    FeedStream feed(cloud.port());
    QList<double> latencies;
    double feedRequestsPerBall = 0;
    if (balls > 0 || faultRounds > 0) {
        // The program that shares.
        CompanionProgram program(options);
        startSharing(program, feed);

        // 2. Latency over the balls.
        std::printf("Measuring %d balls...\n", balls);
        std::fflush(stdout);
        cloud.takeFeedRequests();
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
            const QByteArray document = match.next();
            expected = snapshotOf(document);
            arrived = false;
            match.write(document);
            sinceWrite.start();
            if (!QTest::qWaitFor([&] { return arrived; }, 30000))
                fail(u"ball %1 did not reach the feed"_s.arg(ball + 1));
            // A pause of its own before the next ball, at a moment unrelated to the program's tick.
            QTest::qWait(150 + int(QRandomGenerator::global()->bounded(850)));
        }
        feed.changed = nullptr;
        QTest::qWait(300); // the last publish's answer is logged
        feedRequestsPerBall = double(cloud.takeFeedRequests()) / std::max(balls, 1);

        if (faultRounds > 0)
            recoverFromFaults(cloud, feed, match, faultRounds);
        if (program.exitThroughTray() != 0)
            fail(u"the program did not exit cleanly"_s);
    }

    // 3. The running cost, case by case, each with a program (or baseline window) of its own.
    std::optional<DesktopSession> desktop;
    QList<std::pair<CostCase, CostFigures>> costFigures;
    for (const CostCase &cost : costs) {
        if (cost.x11 && !desktop) {
            desktop.emplace();
            if (const QString failure = desktop->start(); !failure.isEmpty())
                fail(failure);
        }
        std::printf("Cost: %s, sharing for %d s...\n", qUtf8Printable(cost.name), sharingSeconds);
        std::fflush(stdout);
        const DesktopSession *x11 = desktop ? &*desktop : nullptr;
        costFigures.append({cost, cost.baseline
                                      ? measureBaseline(cost, x11, sharingSeconds, match)
                                      : measureProgram(cost, options, x11, feed, sharingSeconds, match)});
    }

    std::printf("\nscoriva_dudu against the local cloud (%d cores)\n", QThread::idealThreadCount());
    if (!startSamples.isEmpty())
        printFigures("start to first frame", bench::summarise(startSamples));
    if (!latencies.isEmpty()) {
        printFigures("file rewrite to feed record", bench::summarise(latencies));
        std::printf("%-44s %8.2f\n", "feed requests per published ball", feedRequestsPerBall);
    }
    if (!costFigures.isEmpty()) {
        std::printf("\nRunning cost while sharing, a ball every 3 s: processor time per minute and peak resident\n"
                    "memory over %d s (after 6 s to settle). Xvfb's OpenGL is Mesa's software rasteriser.\n",
                    sharingSeconds);
        std::printf("%-10s %-9s %-10s %-10s %-10s %12s %10s\n", "server", "program", "requested", "used", "window",
                    "CPU s/min", "peak MiB");
        for (const auto &[cost, figures] : costFigures) {
            std::printf("%-10s %-9s %-10s %-10s %-10s %12.2f %10.1f\n", cost.x11 ? "Xvfb" : "offscreen",
                        cost.baseline ? "baseline" : "companion",
                        cost.backend.isEmpty() ? "(own)" : qUtf8Printable(cost.backend),
                        qUtf8Printable(figures.graphics.isEmpty() ? u"?"_s : figures.graphics),
                        qUtf8Printable(figures.window), figures.cpuPerMinute, figures.peakMiB);
        }
    }
    return 0;
}

#include "companion_program_bench.moc"
