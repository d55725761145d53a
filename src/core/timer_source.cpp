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
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, &_timer, std::move(callback));
        _timer.start();
    }

private:
    QTimer _timer;
};

class QtTimerSource : public TimerSource
{
public:
    std::unique_ptr<PeriodicTimer> startPeriodic(std::chrono::milliseconds period,
                                                 std::function<void()> callback) override
    {
        return std::make_unique<QtPeriodicTimer>(period, std::move(callback));
    }
};

} // namespace

TimerSource &TimerSource::system()
{
    static QtTimerSource source;
    return source;
}

} // namespace scoriva
