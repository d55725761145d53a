// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The runner behind the companion's publishes and file reads: one job at a time, only the newest
// waiting one after it, a stop that waits for the running job, and a stuck job abandoned for a
// newer one. The jobs are held by gates the test opens; time is a number the test moves.
#include "common/await_task.h"
#include "core/coalescing_runner.h"
#include "core/completion_latch.h"

#include <QStringList>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

// Holds a job until the test opens it; the job then fails when `fails` is set.
struct Gate
{
    CompletionLatch opened;
    bool fails = false;

    void open(bool fail = false)
    {
        fails = fail;
        opened.set();
    }
};

QCoro::Task<> gatedJob(QStringList *log, QString name, std::shared_ptr<Gate> gate)
{
    log->append(name);
    co_await gate->opened.wait();
    log->append(name + u" ended"_s);
    if (gate->fails)
        throw std::runtime_error("job failed");
}

QCoro::Task<> failingAtOnce()
{
    throw std::runtime_error("failed at once");
    co_return;
}

// A job named `name` held by `gate`; it writes its start and end to `log`.
CoalescingRunner::Job gated(QStringList *log, const QString &name, std::shared_ptr<Gate> gate)
{
    return [log, name, gate] { return gatedJob(log, name, gate); };
}

// A job that ends at once.
CoalescingRunner::Job immediate(QStringList *log, const QString &name)
{
    auto gate = std::make_shared<Gate>();
    gate->open();
    return gated(log, name, gate);
}

// Keeps a started task and tells whether it has ended, and how.
struct Started
{
    explicit Started(QCoro::Task<> task) : watcher(watch(std::move(task), this)) {}
    static QCoro::Task<> watch(QCoro::Task<> task, Started *self)
    {
        try {
            co_await std::move(task);
        } catch (...) {
            self->failed = true;
        }
        self->ended = true;
    }
    bool ended = false;
    bool failed = false;
    QCoro::Task<> watcher;
};

} // namespace

class CoalescingRunnerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // While a job runs, offered jobs replace one another: only the newest runs after it. The
    // caller that started a job waits for that job alone.
    void oneAtATimeAndOnlyTheNewestWaits()
    {
        CoalescingRunner runner;
        QStringList log;
        const auto first = std::make_shared<Gate>();
        const auto third = std::make_shared<Gate>();
        Started starter(runner.run(u"a"_s, gated(&log, u"a"_s, first)));
        QVERIFY(runner.running() && !starter.ended);
        QCOMPARE(runner.runningKey(), u"a"_s);
        Started second(runner.run(u"b"_s, immediate(&log, u"b"_s)));
        Started newest(runner.run(u"c"_s, gated(&log, u"c"_s, third)));
        QVERIFY(second.ended && newest.ended); // they wait without their callers
        QVERIFY(runner.waiting());
        QCOMPARE(log, QStringList{u"a"_s});

        first->open();
        QVERIFY(starter.ended && !starter.failed);
        QCOMPARE(log, (QStringList{u"a"_s, u"a ended"_s, u"c"_s}));
        QVERIFY(runner.running() && !runner.waiting());
        QCOMPARE(runner.runningKey(), u"c"_s);
        third->open();
        QVERIFY(!runner.busy());
        QCOMPARE(runner.runningKey(), QString());

        // Idle again: the next job runs at once.
        awaitTask(runner.run(u"d"_s, immediate(&log, u"d"_s)));
        QCOMPARE(log.last(), u"d ended"_s);
    }

    void repeatOfTheRunningJob_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("waits");
        QTest::newRow("same key") << u"a"_s << false << false;
        QTest::newRow("same key, forced") << u"a"_s << true << true;
        QTest::newRow("other key") << u"b"_s << false << true;
    }
    void repeatOfTheRunningJob()
    {
        QFETCH(QString, key);
        QFETCH(bool, force);
        QFETCH(bool, waits);
        CoalescingRunner runner;
        QStringList log;
        const auto gate = std::make_shared<Gate>();
        Started starter(runner.run(u"a"_s, gated(&log, u"a"_s, gate)));
        Started offered(runner.run(key, immediate(&log, u"again"_s), force));
        QCOMPARE(runner.waiting(), waits);
        gate->open();
        QCOMPARE(log.contains(u"again ended"_s), waits);
        QVERIFY(!runner.busy());
    }

    // A stop drops the waiting job and waits for the running one, but not for one offered after.
    void runningEndedWaitsForTheRunningJobOnly()
    {
        CoalescingRunner runner;
        QStringList log;
        awaitTask(runner.runningEnded()); // nothing runs
        const auto first = std::make_shared<Gate>();
        const auto later = std::make_shared<Gate>();
        Started starter(runner.run(u"a"_s, gated(&log, u"a"_s, first)));
        Started dropped(runner.run(u"b"_s, immediate(&log, u"b"_s)));
        runner.dropWaiting();
        QVERIFY(!runner.waiting());
        Started stop(runner.runningEnded());
        Started afterStop(runner.run(u"c"_s, gated(&log, u"c"_s, later)));
        QVERIFY(!stop.ended);
        first->open();
        QVERIFY(stop.ended && starter.ended);
        QVERIFY(runner.running()); // "c" runs on
        QCOMPARE(log, (QStringList{u"a"_s, u"a ended"_s, u"c"_s}));
        later->open();
        QVERIFY(!runner.busy());
    }

    // The caller that started a job gets its failure; a job that waited fails unseen, and the
    // runner goes on.
    void failures()
    {
        CoalescingRunner runner;
        QStringList log;
        const auto first = std::make_shared<Gate>();
        const auto second = std::make_shared<Gate>();
        Started starter(runner.run(u"a"_s, gated(&log, u"a"_s, first)));
        Started follower(runner.run(u"b"_s, gated(&log, u"b"_s, second)));
        first->open(true);
        QVERIFY(starter.ended && starter.failed);
        QVERIFY(follower.ended && !follower.failed);
        second->open(true);
        QVERIFY(!runner.busy());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 awaitTask(runner.run(u"c"_s, [] { return failingAtOnce(); })));
        QVERIFY(!runner.busy());
    }

    // A job that has run `abandonAfter` is abandoned when a newer one is offered, once; the job
    // after an abandoned one is never abandoned, the one after that may be again.
    void stuckJobIsAbandonedForANewerOne()
    {
        qint64 now = 1000;
        int abandons = 0;
        std::shared_ptr<Gate> stuck;
        CoalescingRunner runner({.abandonAfter = 3s,
                                 .abandon =
                                     [&] {
                                         ++abandons;
                                         stuck->open(true); // ends inside the call
                                     },
                                 .clock = [&] { return now; }});
        QStringList log;
        stuck = std::make_shared<Gate>();
        Started first(runner.run(u"a"_s, gated(&log, u"a"_s, stuck)));
        now += 2999;
        Started early(runner.run(u"b"_s, immediate(&log, u"b"_s)));
        QCOMPARE(abandons, 0);
        now += 1;
        Started repeat(runner.run(u"a"_s, immediate(&log, u"a again"_s))); // nothing newer
        QCOMPARE(abandons, 0);
        QVERIFY(runner.running() && !runner.abandoned());

        // The newer job comes now: "a" is abandoned and "c" follows at once.
        const auto follower = std::make_shared<Gate>();
        Started newer(runner.run(u"c"_s, gated(&log, u"c"_s, follower)));
        QCOMPARE(abandons, 1);
        QVERIFY(first.ended && first.failed);
        QCOMPARE(log, (QStringList{u"a"_s, u"a ended"_s, u"c"_s}));
        QCOMPARE(runner.runningKey(), u"c"_s);

        // "c" follows an abandoned job: it runs to its end however long it takes.
        now += 60000;
        const auto last = std::make_shared<Gate>();
        Started waiting(runner.run(u"d"_s, gated(&log, u"d"_s, last)));
        QCOMPARE(abandons, 1);
        QVERIFY(!runner.abandoned());
        follower->open();
        QCOMPARE(runner.runningKey(), u"d"_s);

        // "d" follows one that ended normally: it may be abandoned again.
        stuck = last;
        now += 3000;
        Started another(runner.run(u"e"_s, immediate(&log, u"e"_s)));
        QCOMPARE(abandons, 2);
        QVERIFY(!runner.busy());
        QCOMPARE(log.last(), u"e ended"_s);
    }

    void withoutAbandonAfterNothingIsAbandoned()
    {
        qint64 now = 0;
        int abandons = 0;
        CoalescingRunner runner({.abandon = [&] { ++abandons; }, .clock = [&] { return now; }});
        QStringList log;
        const auto gate = std::make_shared<Gate>();
        Started first(runner.run(u"a"_s, gated(&log, u"a"_s, gate)));
        now += 3600000;
        Started newer(runner.run(u"b"_s, immediate(&log, u"b"_s)));
        QCOMPARE(abandons, 0);
        gate->open();
        QVERIFY(!runner.busy());
    }

    // Destroyed while a job runs: the waiting job never runs, the running one ends harmlessly
    // and its caller and the stop that waited for it go on.
    void destroyedWhileAJobRuns()
    {
        QStringList log;
        const auto gate = std::make_shared<Gate>();
        auto runner = std::make_unique<CoalescingRunner>();
        Started starter(runner->run(u"a"_s, gated(&log, u"a"_s, gate)));
        Started waiting(runner->run(u"b"_s, immediate(&log, u"b"_s)));
        Started stop(runner->runningEnded());
        runner.reset();
        gate->open();
        QVERIFY(starter.ended && stop.ended);
        QCOMPARE(log, (QStringList{u"a"_s, u"a ended"_s}));
    }

    // The caller of the running job destroys the runner when it resumes: the waiting job that
    // had already become the next one never runs.
    void destroyedByTheResumedCaller()
    {
        QStringList log;
        const auto gate = std::make_shared<Gate>();
        auto runner = std::make_unique<CoalescingRunner>();
        auto destroyWhenEnded = [](CoalescingRunner *runner,
                                   std::unique_ptr<CoalescingRunner> *owner,
                                   std::shared_ptr<Gate> gate, QStringList *log) -> QCoro::Task<> {
            co_await runner->run(u"a"_s, gated(log, u"a"_s, gate));
            owner->reset();
        };
        Started starter(destroyWhenEnded(runner.get(), &runner, gate, &log));
        Started waiting(runner->run(u"b"_s, immediate(&log, u"b"_s)));
        gate->open();
        QVERIFY(starter.ended && !runner);
        QCOMPARE(log, (QStringList{u"a"_s, u"a ended"_s}));
    }
};

QTEST_GUILESS_MAIN(CoalescingRunnerTest)
#include "coalescing_runner_test.moc"
