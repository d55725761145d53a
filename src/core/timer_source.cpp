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

// A single-shot timer of its own, stopped when this object is destroyed: a call that is no longer
// wanted does not wake the event loop.
class QtOnceTimer : public PeriodicTimer
{
public:
    QtOnceTimer(std::chrono::milliseconds delay, std::function<void()> callback)
        : _delay(delay), _callback(std::move(callback)), _timer(std::make_unique<QTimer>())
    {
        _timer->setSingleShot(true);
        _timer->setTimerType(Qt::CoarseTimer);
        QObject::connect(_timer.get(), &QTimer::timeout, _timer.get(), [this] { _fire(); });
        _timer->start(delay);
    }

    [[nodiscard]] std::chrono::milliseconds period() const override { return _delay; }

private:
    // The callback may destroy this object (to start the next): the timer that is calling goes at
    // the event loop's next turn, and the callback runs from a copy of its own.
    void _fire()
    {
        _timer.release()->deleteLater();
        const std::function<void()> callback = std::move(_callback);
        callback();
    }

    std::chrono::milliseconds _delay;
    std::function<void()> _callback;
    std::unique_ptr<QTimer> _timer;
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
