// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The event loop's timers with the longest period the end-to-end tests set: long periods are
// shortened to it, and without it they keep their own.
#include "core/timer_source.h"

#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;
using namespace scoriva;

class TimerSourceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { TimerSource::setLongestSystemPeriod(0ms); }

    void shortensLongPeriods()
    {
        TimerSource::setLongestSystemPeriod(20ms);
        int fired = 0;
        const auto timer = TimerSource::system().startPeriodic(std::chrono::hours(1), [&fired] { ++fired; });
        QVERIFY(QTest::qWaitFor([&] { return fired >= 3; }, 30000));
    }

    void noLimitByDefault()
    {
        int fired = 0;
        const auto timer = TimerSource::system().startPeriodic(std::chrono::hours(1), [&fired] { ++fired; });
        QTest::qWait(100);
        QCOMPARE(fired, 0);
    }
};

QTEST_GUILESS_MAIN(TimerSourceTest)
#include "timer_source_test.moc"
