// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Runs asynchronous jobs one at a time, and after the running one only the newest of those that
// came meanwhile: a job offered while another runs waits in place of any job already waiting, so
// nothing queues up and what runs next is always the newest. The companion runs its feed
// publishes (the newest score) and its file reads (one more read for a change seen during a read)
// through it.
//
//     CoalescingRunner publishes({.abandonAfter = 3s, .abandon = [&] { feed.abandon(); }});
//     co_await publishes.run(key, [=] { return publish(score); }); // ends with that publish
//     co_await publishes.runningEnded();                            // a stop waits for it
//
// A job is known by a key that says what it does (for a publish, its publish key). A job offered
// with the key of the running one, without `force`, repeats it and is dropped.
//
// With `abandonAfter` set, a job that has run that long when a newer job is offered is abandoned
// for it: `abandon` is called, which is to make the job end soon, and the newer job follows. The
// job after an abandoned one is never abandoned, so that a slow but working connection still gets
// through.
//
// Single-threaded (the UI thread). A job may outlive the runner: once the runner is destroyed the
// waiting job is dropped, and the end of the running one touches nothing of the runner.
#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace scoriva {

class CoalescingRunner
{
public:
    using Job = std::function<QCoro::Task<>()>;

    struct Options
    {
        // How long a job runs before a newer one may have it abandoned; zero: never.
        std::chrono::milliseconds abandonAfter{0};
        // Makes the running job end soon (it may end inside the call).
        std::function<void()> abandon;
        // A monotonic clock in milliseconds; empty: the system's.
        std::function<qint64()> clock;
    };

    CoalescingRunner();
    explicit CoalescingRunner(Options options);
    ~CoalescingRunner();
    CoalescingRunner(const CoalescingRunner &) = delete;
    CoalescingRunner &operator=(const CoalescingRunner &) = delete;

    // When no job runs: runs `job` at once and ends when it has ended, passing on its failure.
    // While a job runs: ends at once; `job` waits for the running one in place of any waiting
    // job, unless it has the running job's key and is not forced. A job that waits is run after
    // the running one without anybody awaiting it: its failure is dropped.
    QCoro::Task<> run(QString key, Job job, bool force = false);
    // Drops the waiting job, if any.
    void dropWaiting();
    // Ends when the job that runs now has ended (the job that follows it is not waited for); at
    // once when none runs.
    QCoro::Task<> runningEnded();

    [[nodiscard]] bool running() const;
    [[nodiscard]] bool waiting() const;
    [[nodiscard]] bool busy() const { return running() || waiting(); }
    // The running job's key; empty when none runs.
    [[nodiscard]] QString runningKey() const;
    // Whether the running job has been abandoned (its failure is then no news).
    [[nodiscard]] bool abandoned() const;

private:
    struct Run;
    struct State;

    static QCoro::Task<> _drive(std::shared_ptr<State> state, Job job);
    static std::shared_ptr<Run> _begin(State &state, QString key);
    static void _abandonIfStuck(State &state);

    std::shared_ptr<State> _state;
};

} // namespace scoriva
