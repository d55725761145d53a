// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The companion's one status line, alone: what it tells, and which failures count as trouble on
// the way to the cloud that the program gets over by itself.
#include "core/auth/authentication_error.h"
#include "core/data/cloud_http_client.h"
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

    // Failures told apart by their types and the cloud's HTTP status, never by their words: no
    // answer, no answer in time, a failing or busy service are ridden out by trying again; a
    // refused sign-in, a denied access, a feed held by another companion and every other failure
    // are not.
    void cloudTrouble_data()
    {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<int>("trouble");
        QTest::addColumn<bool>("ridesOut");
        const auto answer = [](int status) {
            return std::make_exception_ptr(CloudAnswerError(status, u"Permission denied"_s));
        };
        QTest::newRow("no answer") << std::make_exception_ptr(NetworkError(u"Host not found"_s))
                                   << int(CloudTrouble::unreachable) << true;
        QTest::newRow("no answer in time")
            << std::make_exception_ptr(CloudTimeoutError(u"The request timed out."_s))
            << int(CloudTrouble::notAnswering) << true;
        QTest::newRow("sign-in service unreachable")
            << std::make_exception_ptr(AuthenticationError::networkFailure())
            << int(CloudTrouble::unreachable) << true;
        for (const int status : {500, 502, 503, 504})
            QTest::addRow("%d", status) << answer(status) << int(CloudTrouble::failing) << true;
        QTest::newRow("503 to the database client")
            << std::make_exception_ptr(
                   RealtimeDatabaseException(u"Firebase returned HTTP 503."_s, 503))
            << int(CloudTrouble::failing) << true;
        QTest::newRow("429") << answer(429) << int(CloudTrouble::busy) << true;
        QTest::newRow("401") << answer(401) << int(CloudTrouble::signInRefused) << false;
        QTest::newRow("renewal refused")
            << std::make_exception_ptr(AuthenticationError(u"user-disabled"_s, u"disabled"_s))
            << int(CloudTrouble::signInRefused) << false;
        QTest::newRow("403") << answer(403) << int(CloudTrouble::accessDenied) << false;
        QTest::newRow("400") << answer(400) << int(CloudTrouble::none) << false;
        QTest::newRow("refused by the database")
            << std::make_exception_ptr(RealtimeDatabaseException(u"Permission denied"_s))
            << int(CloudTrouble::none) << false;
        QTest::newRow("held by another companion")
            << std::make_exception_ptr(FeedHeldError()) << int(CloudTrouble::feedHeld) << false;
        QTest::newRow("not the program's own")
            << std::make_exception_ptr(std::runtime_error("disk full")) << int(CloudTrouble::none)
            << false;
        QTest::newRow("none") << std::exception_ptr() << int(CloudTrouble::none) << false;
    }
    void cloudTrouble()
    {
        QFETCH(std::exception_ptr, failure);
        QTEST(int(cloudTroubleOf(failure)), "trouble");
        QTEST(ridesOut(cloudTroubleOf(failure)), "ridesOut");
    }
};

QTEST_GUILESS_MAIN(CompanionStatusTest)
#include "companion_status_test.moc"
