// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Timers that fire only when a test moves time on, together with the clock the code
// under test reads.
//
//     qint64 clock = 1765000000000;
//     ManualTimers timers(&clock);
//     Thing thing(&timers, [&] { return clock; });
//     timers.advance(1000);   // the clock moves on; every timer due by then fires, in time order
#pragma once

#include "core/timer_source.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <memory>

namespace scoriva::test {

class ManualTimers : public TimerSource
{
public:
    explicit ManualTimers(qint64 *clock) : _clock(clock) {}

    std::unique_ptr<PeriodicTimer> startPeriodic(std::chrono::milliseconds period,
                                                 std::function<void()> callback) override
    {
        auto entry = std::make_shared<Entry>();
        entry->period = period.count();
        entry->due = *_clock + entry->period;
        entry->callback = std::move(callback);
        _entries.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    std::unique_ptr<PeriodicTimer> startOnce(std::chrono::milliseconds delay,
                                             std::function<void()> callback) override
    {
        auto handle = startPeriodic(delay, std::move(callback));
        _entries.back()->once = true;
        return handle;
    }

    // Moves the clock on by `ms`, firing every timer that falls due on the way at its due time.
    // `afterEach` runs after every firing (for example to let the work it started finish).
    void advance(qint64 ms, const std::function<void()> &afterEach = {})
    {
        const qint64 target = *_clock + ms;
        for (;;) {
            prune();
            std::shared_ptr<Entry> next;
            for (const auto &entry : _entries) {
                if (entry->running && entry->due <= target && (!next || entry->due < next->due))
                    next = entry;
            }
            if (!next)
                break;
            *_clock = next->due;
            next->due += next->period;
            ++next->fired;
            const std::function<void()> callback = next->callback; // it may cancel its timer
            if (next->once)
                next->running = false;
            callback();
            if (afterEach)
                afterEach();
        }
        *_clock = target;
    }

    // How many timers with this period are running.
    [[nodiscard]] int running(std::chrono::milliseconds period)
    {
        prune();
        return int(std::count_if(_entries.begin(), _entries.end(), [&](const auto &entry) {
            return entry->period == period.count();
        }));
    }

    [[nodiscard]] int runningCount()
    {
        prune();
        return int(_entries.size());
    }

private:
    struct Entry
    {
        qint64 period = 0;
        qint64 due = 0;
        int fired = 0;
        bool running = true;
        bool once = false;
        std::function<void()> callback;
    };

    class Handle : public PeriodicTimer
    {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : _entry(std::move(entry)) {}
        ~Handle() override
        {
            _entry->running = false;
            _entry->callback = nullptr;
        }

        [[nodiscard]] std::chrono::milliseconds period() const override
        {
            return std::chrono::milliseconds(_entry->period);
        }

    private:
        std::shared_ptr<Entry> _entry;
    };

    void prune()
    {
        _entries.remove_if([](const auto &entry) { return !entry->running; });
    }

    qint64 *_clock;
    std::list<std::shared_ptr<Entry>> _entries;
};

} // namespace scoriva::test
