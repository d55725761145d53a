// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "timer_source.h"

#include <QTimer>

namespace scoriva {

namespace {

class QtPeriodicTimer : public PeriodicTimer
{
public:
    QtPeriodicTimer(std::chrono::milliseconds period, std::function<void()> callback)
    {
        _timer.setInterval(period);
        // Coarse: the event loop may move a tick by a twentieth of its period so that the
        // timers of one period wake the process together, once, rather than each on its own.
        _timer.setTimerType(Qt::CoarseTimer);
        QObject::connect(&_timer, &QTimer::timeout, &_timer, std::move(callback));
        _timer.start();
    }

    [[nodiscard]] std::chrono::milliseconds period() const override
    {
        return _timer.intervalAsDuration();
    }

private:
    QTimer _timer;
};

// Fired by a timer of the event loop's own that calls back into a context object of this one:
// destroying this object, even from the callback, cancels the call and leaves the timer alone.
class QtOnceTimer : public PeriodicTimer
{
public:
    QtOnceTimer(std::chrono::milliseconds delay, std::function<void()> callback) : _delay(delay)
    {
        QTimer::singleShot(delay, Qt::CoarseTimer, &_context, std::move(callback));
    }

    [[nodiscard]] std::chrono::milliseconds period() const override { return _delay; }

private:
    std::chrono::milliseconds _delay;
    QObject _context;
};

class QtTimerSource : public TimerSource
{
public:
    std::unique_ptr<PeriodicTimer> startPeriodic(std::chrono::milliseconds period,
                                                 std::function<void()> callback) override
    {
        if (longest.count() > 0)
            period = std::min(period, longest);
        return std::make_unique<QtPeriodicTimer>(period, std::move(callback));
    }

    std::unique_ptr<PeriodicTimer> startOnce(std::chrono::milliseconds delay,
                                             std::function<void()> callback) override
    {
        if (longest.count() > 0)
            delay = std::min(delay, longest);
        return std::make_unique<QtOnceTimer>(delay, std::move(callback));
    }

    std::chrono::milliseconds longest{0};
};

QtTimerSource &qtTimerSource()
{
    static QtTimerSource source;
    return source;
}

} // namespace

TimerSource &TimerSource::system()
{
    return qtTimerSource();
}

void TimerSource::setLongestSystemPeriod(std::chrono::milliseconds longest)
{
    qtTimerSource().longest = longest;
}

} // namespace scoriva
