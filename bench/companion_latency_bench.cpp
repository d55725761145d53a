// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// How long a ball takes to reach the live feed: from the moment the scoring program has finished
// rewriting its scoreboard file to the moment the feed record in the cloud holds the new score.
// The companion controller runs as in the program (real timers, real file, the local cloud
// emulator on its own thread over loopback), once with the folder watch and once with the
// one-second tick alone; the file is rewritten in place and replaced by renaming, each at a
// random moment relative to the tick.
//
//     companion_latency_bench [samples with the watch] [samples with the tick alone]
#include "bench_util.h"

#include "common/cloud_emulator_fixture.h"
#include "common/test_authentication_service.h"
#include "core/data/realtime_database_rest_client.h"
#include "core/preference_store.h"
#include "features/pcs_pro_companion/data/pcs_pro_companion_repository.h"
#include "features/pcs_pro_companion/presentation/pcs_pro_companion_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <filesystem>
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
                options.recordRequests = false;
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
};

Result run(Cloud &cloud, bool watch, int samples, qint64 &nextRuns)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(u"nvplay-scoreboard1.xml"_s);
    writeInPlace(file, scoreboard(nextRuns++));

    test::TestAuthenticationService auth;
    auth.signIn(u"scorer"_s, test::CloudEmulatorFixture::idToken(u"scorer"_s));
    RealtimeDatabaseRestClient client(cloud.endpoint(), &auth);
    PcsProCompanionOptions options;
    options.preferences =
        std::make_shared<SettingsPreferenceStore>(folder.filePath(u"preferences.ini"_s));
    options.watchFile = watch;
    PcsProCompanionController controller(
        PcsProFileReader(file),
        std::make_unique<PcsProCompanionRepository>(&auth, u"club-1"_s, &client), options);
    test::awaitTask(controller.initialize());
    test::awaitTask(controller.startSharing());
    if (!controller.sharing()) {
        std::fprintf(stderr, "sharing did not start: %s\n", qPrintable(controller.status()));
        std::exit(1);
    }

    QElapsedTimer clock;
    clock.start();
    QList<double> inPlace, renamed, all;
    for (int i = 0; i < samples; ++i) {
        spinFor(QRandomGenerator::global()->bounded(1000)); // any moment relative to the tick
        const qint64 runs = nextRuns++;
        const bool rename = i % 2 == 1;
        cloud.await(runs, &clock);
        if (rename)
            replaceByRename(file, scoreboard(runs));
        else
            writeInPlace(file, scoreboard(runs));
        const qint64 written = clock.nsecsElapsed();
        QElapsedTimer limit;
        limit.start();
        while (cloud.seenAt() == 0) {
            if (limit.elapsed() > 15000) {
                std::fprintf(stderr, "the score %lld never reached the feed: %s\n",
                             static_cast<long long>(runs), qPrintable(controller.status()));
                std::exit(1);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        const double ms = double(cloud.seenAt() - written) / 1e6;
        (rename ? renamed : inPlace).append(ms);
        all.append(ms);
    }
    test::awaitTask(controller.close());
    return Result{bench::summarise(inPlace), bench::summarise(renamed), bench::summarise(all)};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int watchSamples = argc > 1 ? QByteArray(argv[1]).toInt() : 100;
    const int tickSamples = argc > 2 ? QByteArray(argv[2]).toInt() : 40;

    Cloud cloud;
    qint64 runs = 1;
    const Result watched = run(cloud, true, watchSamples, runs);
    printLatency("file rewrite -> feed, watch, in place", watched.inPlace);
    printLatency("file rewrite -> feed, watch, renamed", watched.renamed);
    printLatency("file rewrite -> feed, watch, all", watched.all);
    const Result ticked = run(cloud, false, tickSamples, runs);
    printLatency("file rewrite -> feed, tick alone, in place", ticked.inPlace);
    printLatency("file rewrite -> feed, tick alone, renamed", ticked.renamed);
    printLatency("file rewrite -> feed, tick alone, all", ticked.all);
    return 0;
}
