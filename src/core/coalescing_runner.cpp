// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "core/coalescing_runner.h"

#include "core/completion_latch.h"

#include <exception>
#include <optional>
#include <utility>

namespace scoriva {

// One run of a job: its key, when it began, and the latch its end sets.
struct CoalescingRunner::Run
{
    QString key;
    qint64 startedAt = 0;
    bool abandoned = false;
    bool followsAbandoned = false;
    std::exception_ptr failure;
    CompletionLatch ended;
};

// Shared by the runner and the coroutine that runs the jobs, which may outlive it.
struct CoalescingRunner::State
{
    struct Waiting
    {
        QString key;
        Job job;
    };

    Options options;
    bool gone = false;
    std::shared_ptr<Run> running;
    std::optional<Waiting> waiting;
    // The last run that ended was abandoned: the next one is not.
    bool lastAbandoned = false;

    [[nodiscard]] qint64 now() const
    {
        if (options.clock)
            return options.clock();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

CoalescingRunner::CoalescingRunner() : CoalescingRunner(Options{}) {}

CoalescingRunner::CoalescingRunner(Options options) : _state(std::make_shared<State>())
{
    _state->options = std::move(options);
}

CoalescingRunner::~CoalescingRunner()
{
    _state->gone = true;
    _state->waiting.reset();
}

bool CoalescingRunner::running() const
{
    return _state->running != nullptr;
}

bool CoalescingRunner::waiting() const
{
    return _state->waiting.has_value();
}

QString CoalescingRunner::runningKey() const
{
    return _state->running ? _state->running->key : QString();
}

bool CoalescingRunner::abandoned() const
{
    return _state->running && _state->running->abandoned;
}

void CoalescingRunner::dropWaiting()
{
    _state->waiting.reset();
}

std::shared_ptr<CoalescingRunner::Run> CoalescingRunner::_begin(State &state, QString key)
{
    auto run = std::make_shared<Run>();
    run->key = std::move(key);
    run->startedAt = state.now();
    run->followsAbandoned = std::exchange(state.lastAbandoned, false);
    state.running = run;
    return run;
}

QCoro::Task<> CoalescingRunner::run(QString key, Job job, bool force)
{
    const std::shared_ptr<State> state = _state;
    if (state->running) {
        if (!force && key == state->running->key)
            co_return;
        state->waiting = State::Waiting{std::move(key), std::move(job)};
        _abandonIfStuck(*state);
        co_return;
    }
    const std::shared_ptr<Run> run = _begin(*state, std::move(key));
    _drive(state, std::move(job)); // runs at once, up to the job's first wait
    co_await run->ended.wait();
    if (run->failure)
        std::rethrow_exception(run->failure);
}

QCoro::Task<> CoalescingRunner::runningEnded()
{
    if (const std::shared_ptr<Run> run = _state->running)
        co_await run->ended.wait();
}

void CoalescingRunner::_abandonIfStuck(State &state)
{
    Run &run = *state.running;
    const auto after = state.options.abandonAfter;
    if (after.count() <= 0 || run.abandoned || run.followsAbandoned ||
        state.now() - run.startedAt < after.count())
        return;
    run.abandoned = true;
    if (state.options.abandon)
        state.options.abandon(); // last: the job may end (and the next begin) inside it
}

QCoro::Task<> CoalescingRunner::_drive(std::shared_ptr<State> state, Job job)
{
    for (;;) {
        std::exception_ptr failure;
        try {
            co_await job();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::shared_ptr<Run> ended = std::exchange(state->running, nullptr);
        ended->failure = failure;
        state->lastAbandoned = ended->abandoned;
        std::optional<State::Waiting> next;
        if (!state->gone)
            next = std::exchange(state->waiting, std::nullopt);
        std::shared_ptr<Run> following;
        if (next) {
            following = _begin(*state, std::move(next->key));
            job = std::move(next->job);
        }
        // Whoever waited for this run resumes here, and may offer jobs or destroy the runner.
        ended->ended.set();
        if (!following)
            co_return;
        if (state->gone) {
            following->ended.set();
            co_return;
        }
    }
}

} // namespace scoriva
