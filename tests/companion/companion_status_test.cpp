// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The companion's one status line, alone: what it tells, and which failures count as trouble on
// the way to the cloud that the program gets over by itself.
#include "core/data/realtime_database_exception.h"
#include "core/errors.h"
#include "core/network_error.h"
#include "features/companion/presentation/companion_status.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace scoriva;

Q_DECLARE_METATYPE(std::exception_ptr)

class CompanionStatusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Told only when something of it changed; the brief is the text unless given.
    void set()
    {
        CompanionStatus status(u"Starting companion…"_s, StatusKind::Progress);
        QSignalSpy changed(&status, &CompanionStatus::changed);
        QCOMPARE(status.text(), u"Starting companion…"_s);
        QCOMPARE(status.kind(), StatusKind::Progress);
        QCOMPARE(status.brief(), status.text());
        status.set(StatusKind::Progress, u"Starting companion…"_s);
        QCOMPARE(changed.size(), 0);
        status.set(StatusKind::Failure, u"Can't reach the club's live feed."_s, u"Host not found"_s,
                   u"can't reach the live feed"_s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(status.detail(), u"Host not found"_s);
        QCOMPARE(status.brief(), u"can't reach the live feed"_s);
        status.set(StatusKind::Failure, u"Can't reach the club's live feed."_s); // detail gone
        QCOMPARE(changed.size(), 2);
        QVERIFY(status.detail().isEmpty());
        QCOMPARE(status.brief(), status.text());
        status.set(StatusKind::Warning, u"Can't reach the club's live feed."_s); // the kind alone
        QCOMPARE(changed.size(), 3);
        QCOMPARE(status.kind(), StatusKind::Warning);
    }

    void kindNames_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("progress") << int(StatusKind::Progress) << u"progress"_s;
        QTest::newRow("ready") << int(StatusKind::Ready) << u"ready"_s;
        QTest::newRow("live") << int(StatusKind::Live) << u"live"_s;
        QTest::newRow("warning") << int(StatusKind::Warning) << u"warning"_s;
        QTest::newRow("failure") << int(StatusKind::Failure) << u"failure"_s;
    }
    void kindNames()
    {
        QFETCH(int, kind);
        QTEST(statusKindName(StatusKind(kind)), "name");
    }

    // Only no answer (unreachable) and no answer in time (not answering) are trouble on the way;
    // an answer that refuses, and every other failure, are not.
    void cloudTrouble_data()
    {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<int>("trouble");
        QTest::newRow("no answer") << std::make_exception_ptr(NetworkError(u"Host not found"_s))
                                   << int(CloudTrouble::unreachable);
        QTest::newRow("no answer in time")
            << std::make_exception_ptr(CloudTimeoutError(u"The request timed out."_s))
            << int(CloudTrouble::notAnswering);
        QTest::newRow("refused by the database")
            << std::make_exception_ptr(RealtimeDatabaseException(u"Permission denied"_s))
            << int(CloudTrouble::none);
        QTest::newRow("held by another companion")
            << std::make_exception_ptr(FeedHeldError()) << int(CloudTrouble::none);
        QTest::newRow("not the program's own")
            << std::make_exception_ptr(std::runtime_error("disk full")) << int(CloudTrouble::none);
        QTest::newRow("none") << std::exception_ptr() << int(CloudTrouble::none);
    }
    void cloudTrouble()
    {
        QFETCH(std::exception_ptr, failure);
        QTEST(int(cloudTroubleOf(failure)), "trouble");
    }
};

QTEST_GUILESS_MAIN(CompanionStatusTest)
#include "companion_status_test.moc"
