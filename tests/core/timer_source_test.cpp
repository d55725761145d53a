// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The event loop's timers with the longest period the end-to-end tests set: long periods are
// shortened to it (and then fire at that pace), shorter ones and, without it, all keep their own.
#include "core/timer_source.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using namespace scoriva;

class TimerSourceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { TimerSource::setLongestSystemPeriod(0ms); }

    void periods_data()
    {
        QTest::addColumn<int>("longestMs"); // 0: no limit
        QTest::addColumn<int>("askedMs");
        QTest::addColumn<int>("runsWithMs");
        const int hour = 3600000;
        QTest::newRow("no limit by default: an hour stays an hour") << 0 << hour << hour;
        QTest::newRow("an hour shortened to the limit") << 20 << hour << 20;
        QTest::newRow("a shorter period kept") << 20 << 5 << 5;
        QTest::newRow("the limit itself kept") << 20 << 20 << 20;
    }

    void periods()
    {
        QFETCH(int, longestMs);
        QFETCH(int, askedMs);
        QFETCH(int, runsWithMs);
        if (longestMs > 0)
            TimerSource::setLongestSystemPeriod(std::chrono::milliseconds(longestMs));
        const auto timer = TimerSource::system().startPeriodic(std::chrono::milliseconds(askedMs), [] {});
        QCOMPARE(qint64(timer->period().count()), qint64(runsWithMs));
    }

    void shortenedTimersFire()
    {
        TimerSource::setLongestSystemPeriod(20ms);
        int fired = 0;
        const auto timer = TimerSource::system().startPeriodic(std::chrono::hours(1), [&fired] { ++fired; });
        QTRY_VERIFY_WITH_TIMEOUT(fired >= 3, 30000);
    }

    // A one-shot call runs once; one that is no longer wanted neither runs nor wakes the event
    // loop (a process that sleeps between balls is woken only for what it has to do); and a
    // callback may replace its own timer by the next.
    void onceTimers()
    {
        int fired = 0;
        auto once = TimerSource::system().startOnce(10ms, [&fired] { ++fired; });
        QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 30000);
        bool later = false;
        const auto after = TimerSource::system().startOnce(30ms, [&later] { later = true; });
        QTRY_VERIFY_WITH_TIMEOUT(later, 30000);
        QCOMPARE(fired, 1);

        once = TimerSource::system().startOnce(20ms, [&fired] { ++fired; });
        once.reset();
        QCoreApplication::sendPostedEvents();
        int wakes = 0;
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, this,
                [&wakes] { ++wakes; });
        QEventLoop loop;
        QTimer::singleShot(200ms, &loop, &QEventLoop::quit);
        loop.exec(); // asleep until the quit
        QCOMPARE(fired, 1);
        QCOMPARE(wakes, 1);
        disconnect(QAbstractEventDispatcher::instance(), nullptr, this, nullptr);

        std::function<void()> next = [&] {
            if (++fired < 4)
                once = TimerSource::system().startOnce(5ms, next);
        };
        once = TimerSource::system().startOnce(5ms, next);
        QTRY_COMPARE_WITH_TIMEOUT(fired, 4, 30000);
    }
};

QTEST_GUILESS_MAIN(TimerSourceTest)
#include "timer_source_test.moc"
