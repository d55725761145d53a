// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Periodic timers through a small source, so that code driven by timers can be run by a test
// without waiting for real time to pass.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace scoriva {

// A running timer; destroying it cancels it.
class PeriodicTimer
{
public:
    virtual ~PeriodicTimer() = default;

    // The period it runs with: the one asked for, or for the event loop's timers the longest
    // period set, when that is shorter.
    [[nodiscard]] virtual std::chrono::milliseconds period() const = 0;
};

class TimerSource
{
public:
    virtual ~TimerSource() = default;

    // Calls `callback` every `period`, the first time one period from now, until the returned
    // timer is destroyed. Callbacks run on the thread of the event loop that called this.
    [[nodiscard]] virtual std::unique_ptr<PeriodicTimer>
    startPeriodic(std::chrono::milliseconds period, std::function<void()> callback) = 0;
    // Calls `callback` once, `delay` from now, unless the returned timer is destroyed first. The
    // callback may destroy the timer that called it (to start the next).
    [[nodiscard]] virtual std::unique_ptr<PeriodicTimer>
    startOnce(std::chrono::milliseconds delay, std::function<void()> callback) = 0;

    // The event loop's own timers.
    [[nodiscard]] static TimerSource &system();
    // Makes the event loop's timers run no period longer than `longest` (zero: no limit, the
    // default). Only for the end-to-end tests, which drive the real program and cannot wait
    // half a minute for each renewal; the runner sets it when the automation driver asks.
    static void setLongestSystemPeriod(std::chrono::milliseconds longest);
};

} // namespace scoriva
