// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The event loop's timers with the longest period the end-to-end tests set: long periods are
// shortened to it (and then fire at that pace), shorter ones and, without it, all keep their own.
#include "core/timer_source.h"

#include <QTest>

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
};

QTEST_GUILESS_MAIN(TimerSourceTest)
#include "timer_source_test.moc"
