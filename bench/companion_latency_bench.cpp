// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// How long a ball takes to reach the live feed: from the moment the scoring program has finished
// rewriting its scoreboard file to the moment the feed record in the cloud holds the new score.
// The companion controller runs as in the program (real timers, real file, the local cloud
// emulator on its own thread over loopback), once with the folder watch and once with the
// one-second tick alone; the file is rewritten in place and replaced by renaming, each at a
// random moment relative to the tick. Each run also counts the cloud requests per published
// ball.
//
// Then the recovery from single network faults of the feed's requests: a hung request, an
// answer cut off half-way, three 503 answers, a burst of six 412 answers, and a 401 (an expired
// token). The fault is set, a ball is written (its publish meets the fault), the next ball
// follows one second later, and the figure is the time from that next ball's write to the feed
// holding it.
//
// Then outages of the feed's requests as the scorer sees them: the cloud cut off (no network),
// hung, or answering 500, 503, 429 or 401 to every request for five seconds while a ball is
// written. For each: how long the status still said "Sharing live" with the ball not at the cloud
// (the scorer told the displays have what they have not), how long until it told the trouble
// (a failure, or the score as still on its way), and from the cloud's return to the ball at the
// feed.
//
//     companion_latency_bench [samples with the watch (100)] [samples with the tick alone (40)]
//                             [rounds per fault (3); 0 skips the faults] [outage rounds (2)]
#include "bench_util.h"

#include "common/cloud_emulator_fixture.h"
#include "common/test_authentication_service.h"
#include "core/data/realtime_database_rest_client.h"
#include "core/preference_store.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"
#include "features/companion/presentation/pcs_pro_companion_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

const QString feedPath = u"pcsProFeeds/club-1/main"_s;

QByteArray scoreboard(qint64 runs)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nvplay><scoreboard>"
                      "<field key=\"CurrentBattingTeamName\">Greenfield CC</field>"
                      "<field key=\"CurrentBowlingTeamName\">Riverside Town</field>"
                      "<field key=\"InningsRuns\">") +
           QByteArray::number(runs) +
           QByteArray("</field><field key=\"InningsWickets\">4</field>"
                      "<field key=\"InningsCompletedOvers\">18</field>"
                      "<field key=\"CurrentOverBallsCompleted\">3</field>"
                      "<field key=\"CurrentRunRate\">6.90</field>"
                      "</scoreboard></nvplay>\n");
}

void writeInPlace(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

void replaceByRename(const QString &path, const QByteArray &bytes)
{
    const QString temporary = path + u".tmp"_s;
    writeInPlace(temporary, bytes);
    std::filesystem::rename(temporary.toStdString(), path.toStdString());
}

void spinFor(qint64 ms)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(ms - waited.elapsed()) + 1);
}

// The cloud on a thread of its own, as a real one answers in parallel with the program, with a
// watcher that notes when the feed record first holds the awaited score.
class Cloud
{
public:
    Cloud()
    {
        _anchor.moveToThread(&_thread);
        _thread.start();
        QMetaObject::invokeMethod(
            &_anchor,
            [this] {
                emulator::CloudEmulatorOptions options;
                options.projectId = test::CloudEmulatorFixture::projectId();
                options.recordRequests = true; // counted and cleared by takeRequests()
                _emulator = std::make_unique<emulator::CloudEmulator>(options);
                _emulator->listen(0);
                _endpoint = DatabaseEndpoint{_emulator->baseUrl().toString(),
                                             _emulator->databaseName()};
                _watch = std::make_unique<QTimer>();
                _watch->setTimerType(Qt::PreciseTimer);
                _watch->setInterval(1);
                QObject::connect(_watch.get(), &QTimer::timeout, [this] { look(); });
                _watch->start();
            },
            Qt::BlockingQueuedConnection);
    }

    ~Cloud()
    {
        QMetaObject::invokeMethod(
            &_anchor,
            [this] {
                _watch.reset();
                _emulator.reset();
            },
            Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }

    [[nodiscard]] DatabaseEndpoint endpoint() const { return _endpoint; }

    // Runs `change` on the emulator's thread and waits for it.
    void onEmulator(const std::function<void(emulator::CloudEmulator &)> &change)
    {
        QMetaObject::invokeMethod(
            &_anchor, [&] { change(*_emulator); }, Qt::BlockingQueuedConnection);
    }

    // The database requests since the last call: those of the feed record, and all of them.
    struct Requests
    {
        int feed = 0;
        int all = 0;
    };
    Requests takeRequests()
    {
        Requests counted;
        onEmulator([&](emulator::CloudEmulator &cloud) {
            const auto requests = cloud.requests();
            counted.all = int(requests.size());
            for (const auto &request : requests)
                counted.feed += request.path == u'/' + feedPath + u".json"_s ? 1 : 0;
            cloud.clearRequests();
        });
        return counted;
    }

    // From now on, note the moment (nanoseconds on `clock`) the feed holds `runs`.
    void await(qint64 runs, const QElapsedTimer *clock)
    {
        _clock = clock;
        _seenAt.store(0);
        _awaited.store(runs);
    }
    [[nodiscard]] qint64 seenAt() const { return _seenAt.load(); }

private:
    void look()
    {
        const qint64 awaited = _awaited.load();
        if (awaited < 0 || _seenAt.load() != 0)
            return;
        const double runs = _emulator->value(feedPath)
                                .toObject()
                                .value(u"snapshot"_s)
                                .toObject()
                                .value(u"runs"_s)
                                .toDouble(-1);
        if (qint64(runs) == awaited)
            _seenAt.store(_clock->nsecsElapsed());
    }

    QThread _thread;
    QObject _anchor;
    std::unique_ptr<emulator::CloudEmulator> _emulator;
    std::unique_ptr<QTimer> _watch;
    DatabaseEndpoint _endpoint;
    const QElapsedTimer *_clock = nullptr;
    std::atomic<qint64> _awaited{-1};
    std::atomic<qint64> _seenAt{0};
};

// Wall-clock figures only: the time spans several threads and the cloud.
void printLatency(const char *name, const bench::Figures &f)
{
    std::printf("%-44s median %9.4f ms   p95 %9.4f ms   min %9.4f ms   (%d runs)\n", name,
                f.medianMs, f.p95Ms, f.minMs, f.runs);
}

struct Result
{
    bench::Figures inPlace;
    bench::Figures renamed;
    bench::Figures all;
    double feedRequestsPerBall = 0;
    double requestsPerBall = 0;
};

// A companion sharing the scoreboard file of its own folder, as in the program.
class SharingCompanion
{
public:
    SharingCompanion(Cloud &cloud, bool watch, qint64 firstRuns)
        : file(folder.filePath(u"nvplay-scoreboard1.xml"_s))
    {
        writeInPlace(file, scoreboard(firstRuns));
        auth.signIn(u"scorer"_s, test::CloudEmulatorFixture::idToken(u"scorer"_s));
        client = std::make_unique<RealtimeDatabaseRestClient>(cloud.endpoint(), &auth);
        PcsProCompanionOptions options;
        options.preferences =
            std::make_shared<SettingsPreferenceStore>(folder.filePath(u"preferences.ini"_s));
        options.watchFile = watch;
        controller = std::make_unique<PcsProCompanionController>(
            PcsProFileReader(file),
            std::make_unique<PcsProCompanionRepository>(&auth, u"club-1"_s, client.get()),
            options);
        test::awaitTask(controller->initialize());
        test::awaitTask(controller->feed()->start());
        if (!controller->sharing()) {
            std::fprintf(stderr, "sharing did not start: %s\n", qPrintable(controller->status()));
            std::exit(1);
        }
    }
    ~SharingCompanion() { test::awaitTask(controller->close()); }

    // Writes the score `runs` (in place or renamed over the file) and notes the moment on `clock`.
    qint64 write(qint64 runs, bool rename, const QElapsedTimer &clock) const
    {
        if (rename)
            replaceByRename(file, scoreboard(runs));
        else
            writeInPlace(file, scoreboard(runs));
        return clock.nsecsElapsed();
    }

    // Waits until the cloud has seen the awaited score; fails the benchmark after `limitMs`.
    void waitForFeed(Cloud &cloud, qint64 runs, qint64 limitMs) const
    {
        QElapsedTimer limit;
        limit.start();
        while (cloud.seenAt() == 0) {
            if (limit.elapsed() > limitMs) {
                std::fprintf(stderr, "the score %lld never reached the feed: %s\n",
                             static_cast<long long>(runs), qPrintable(controller->status()));
                std::exit(1);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }

    QTemporaryDir folder;
    QString file;
    test::TestAuthenticationService auth;
    std::unique_ptr<RealtimeDatabaseRestClient> client;
    std::unique_ptr<PcsProCompanionController> controller;
};

Result run(Cloud &cloud, bool watch, int samples, qint64 &nextRuns)
{
    SharingCompanion companion(cloud, watch, nextRuns++);
    cloud.takeRequests();

    QElapsedTimer clock;
    clock.start();
    QList<double> inPlace, renamed, all;
    for (int i = 0; i < samples; ++i) {
        spinFor(QRandomGenerator::global()->bounded(1000)); // any moment relative to the tick
        const qint64 runs = nextRuns++;
        const bool rename = i % 2 == 1;
        cloud.await(runs, &clock);
        const qint64 written = companion.write(runs, rename, clock);
        companion.waitForFeed(cloud, runs, 15000);
        const double ms = double(cloud.seenAt() - written) / 1e6;
        (rename ? renamed : inPlace).append(ms);
        all.append(ms);
    }
    // The publish of the last ball has ended (its answer came back) before the count.
    spinFor(300);
    const Cloud::Requests requests = cloud.takeRequests();
    return Result{bench::summarise(inPlace),
                  bench::summarise(renamed),
                  bench::summarise(all),
                  double(requests.feed) / samples,
                  double(requests.all) / samples};
}

// ---- Recovery from single faults ---------------------------------------------------------------

struct FaultCase
{
    const char *name;
    std::function<void(emulator::CloudEmulator &)> inject;
};

QList<FaultCase> faultCases()
{
    const QString feed = feedPath;
    return {
        {"hung request", [feed](auto &cloud) { cloud.hangNextRequests(1, feed); }},
        {"answer cut off", [feed](auto &cloud) { cloud.dropNextRequests(1, feed); }},
        {"three 503 answers",
         [feed](auto &cloud) {
             cloud.failNextRequests(3, 503, "{\"error\" : \"Service Unavailable\"}",
                                    "application/json; charset=utf-8", feed);
         }},
        {"burst of six 412 answers",
         [feed](auto &cloud) { cloud.conflictNextConditionalWrites(6, feed); }},
        {"401 (expired token)",
         [feed](auto &cloud) {
             cloud.failNextRequests(1, 401, "{\n  \"error\" : \"Auth token is expired\"\n}\n",
                                    "application/json; charset=utf-8", feed);
         }},
    };
}

void recoverFromFaults(Cloud &cloud, int rounds, qint64 &nextRuns)
{
    SharingCompanion companion(cloud, true, nextRuns++);
    QElapsedTimer clock;
    clock.start();
    for (const FaultCase &fault : faultCases()) {
        QList<double> samples;
        int requests = 0;
        for (int round = 0; round < rounds; ++round) {
            spinFor(500 + QRandomGenerator::global()->bounded(1000));
            cloud.takeRequests();
            cloud.onEmulator(fault.inject);
            // The ball whose publish meets the fault...
            const qint64 faulted = nextRuns++;
            cloud.await(faulted, &clock);
            companion.write(faulted, false, clock);
            spinFor(1000);
            // ... and the next ball, one second later.
            const qint64 next = nextRuns++;
            cloud.await(next, &clock);
            const qint64 written = companion.write(next, true, clock);
            companion.waitForFeed(cloud, next, 90000);
            samples.append(double(cloud.seenAt() - written) / 1e6);
            spinFor(300);
            requests += cloud.takeRequests().feed;
            cloud.onEmulator([](auto &emulator) { emulator.clearFaults(); });
        }
        const bench::Figures f = bench::summarise(samples);
        std::printf("%-28s next ball -> feed: median %8.1f ms   max %8.1f ms   "
                    "feed requests %4.1f per fault   (%d rounds)\n",
                    fault.name, f.medianMs, samples.isEmpty() ? 0.0 : *std::max_element(
                                                                    samples.begin(), samples.end()),
                    double(requests) / rounds, f.runs);
        std::fflush(stdout);
    }
}

// ---- Outages as the scorer sees them ------------------------------------------------------------

void outages(Cloud &cloud, int rounds, qint64 &nextRuns)
{
    const QString feed = feedPath;
    const auto answering = [feed](int status, QByteArray body) {
        return [feed, status, body](emulator::CloudEmulator &c) {
            c.failNextRequests(1000000, status, body, "application/json; charset=utf-8", feed);
        };
    };
    const QList<FaultCase> cases = {
        {"no network (cut)", [feed](auto &c) { c.cutNextRequests(1000000, feed); }},
        {"time-out (hang)", [feed](auto &c) { c.hangNextRequests(1000000, feed); }},
        {"500", answering(500, QByteArray())},
        {"503", answering(503, "{\"error\" : \"Service Unavailable\"}")},
        {"429", answering(429, "{\"error\" : \"Too many requests\"}")},
        {"401 (refused sign-in)", answering(401, "{\"error\" : \"Permission denied\"}")},
    };
    constexpr qint64 outageMs = 5000;
    SharingCompanion companion(cloud, true, nextRuns++);
    const PcsProCompanionController &controller = *companion.controller;
    QElapsedTimer clock;
    clock.start();
    std::printf("%-24s %22s %22s %24s\n", "outage (5 s)", "'live' without the ball",
                "ball -> trouble told", "cloud back -> ball at feed");
    for (const FaultCase &fault : cases) {
        QList<double> falseLive, told, recovered;
        QString during;
        for (int round = 0; round < rounds; ++round) {
            spinFor(1500);
            cloud.onEmulator(fault.inject);
            const qint64 runs = nextRuns++;
            cloud.await(runs, &clock);
            const qint64 written = companion.write(runs, false, clock);
            qint64 lastLive = written, toldAt = -1;
            QElapsedTimer outage;
            outage.start();
            while (outage.elapsed() < outageMs) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                const StatusKind kind = controller.statusKind();
                if (kind == StatusKind::Live && toldAt < 0)
                    lastLive = clock.nsecsElapsed();
                else if (kind != StatusKind::Live && toldAt < 0)
                    toldAt = clock.nsecsElapsed();
            }
            // A status back at "live" while the cloud is still away would count on; it cannot
            // be: nothing got through.
            falseLive.append(double(lastLive - written) / 1e6);
            told.append(toldAt < 0 ? double(outageMs) : double(toldAt - written) / 1e6);
            during = controller.status();
            cloud.onEmulator([](auto &emulator) { emulator.clearFaults(); });
            const qint64 back = clock.nsecsElapsed();
            companion.waitForFeed(cloud, runs, 90000);
            recovered.append(double(cloud.seenAt() - back) / 1e6);
        }
        const auto median = [](const QList<double> &v) { return bench::summarise(v).medianMs; };
        std::printf("%-24s %19.0f ms %19.0f ms %21.0f ms   (%d rounds)\n      status: %s\n",
                    fault.name, median(falseLive), median(told), median(recovered), rounds,
                    qPrintable(during));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int watchSamples = argc > 1 ? QByteArray(argv[1]).toInt() : 100;
    const int tickSamples = argc > 2 ? QByteArray(argv[2]).toInt() : 40;
    const int faultRounds = argc > 3 ? QByteArray(argv[3]).toInt() : 3;
    const int outageRounds = argc > 4 ? QByteArray(argv[4]).toInt() : 2;

    Cloud cloud;
    qint64 runs = 1;
    const Result watched = run(cloud, true, watchSamples, runs);
    printLatency("file rewrite -> feed, watch, in place", watched.inPlace);
    printLatency("file rewrite -> feed, watch, renamed", watched.renamed);
    printLatency("file rewrite -> feed, watch, all", watched.all);
    std::printf("%-44s %6.2f feed, %6.2f all\n", "requests per published ball, watch",
                watched.feedRequestsPerBall, watched.requestsPerBall);
    std::fflush(stdout);
    const Result ticked = run(cloud, false, tickSamples, runs);
    printLatency("file rewrite -> feed, tick alone, in place", ticked.inPlace);
    printLatency("file rewrite -> feed, tick alone, renamed", ticked.renamed);
    printLatency("file rewrite -> feed, tick alone, all", ticked.all);
    std::printf("%-44s %6.2f feed, %6.2f all\n", "requests per published ball, tick alone",
                ticked.feedRequestsPerBall, ticked.requestsPerBall);
    std::fflush(stdout);
    if (faultRounds > 0) {
        std::printf("\nRecovery from single faults of the feed's requests:\n");
        recoverFromFaults(cloud, faultRounds, runs);
    }
    if (outageRounds > 0) {
        std::printf("\nOutages of the feed's requests, as the scorer sees them:\n");
        outages(cloud, outageRounds, runs);
    }
    return 0;
}
