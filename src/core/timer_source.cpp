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
// wanted does not wake the event loop. The callback may destroy this object; the timer, which
// holds the callback, then goes once the callback has returned.
class QtOnceTimer : public PeriodicTimer
{
public:
    QtOnceTimer(std::chrono::milliseconds delay, std::function<void()> callback)
        : _delay(delay), _timer(new QTimer)
    {
        _timer->setSingleShot(true);
        _timer->setTimerType(Qt::CoarseTimer);
        QObject::connect(_timer, &QTimer::timeout, _timer,
                         [firing = _firing, callback = std::move(callback)] {
                             const std::shared_ptr<bool> stillFiring = firing;
                             *stillFiring = true;
                             callback();
                             *stillFiring = false;
                         });
        _timer->start(delay);
    }

    ~QtOnceTimer() override
    {
        _timer->stop();
        if (*_firing)
            _timer->deleteLater();
        else
            delete _timer;
    }

    QtOnceTimer(const QtOnceTimer &) = delete;
    QtOnceTimer &operator=(const QtOnceTimer &) = delete;

    [[nodiscard]] std::chrono::milliseconds period() const override { return _delay; }

private:
    std::chrono::milliseconds _delay;
    std::shared_ptr<bool> _firing = std::make_shared<bool>(false);
    QTimer *_timer;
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
