// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The signed transport on its own: the server's clock, the one renewal of the token after a 401,
// the conditional write's failures, and each lane's time limit.
#include "common/repository_fixture.h"

#include <QTest>

#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

using Lane = ClubRecordsTransport::Lane;

// The path of a single claim record, used by every write on the records' lane.
const QString claimPath = u"displayClaims/d1"_s;
const QString feedPath = u"pcsProFeeds/club-1/main"_s;

// A decision that writes a small claim, whatever is stored.
TransactionDecision commitClaim(const QJsonValue &)
{
    // The decision ignores the value it is given, so each test measures only how the transport
    // reads, retries and fails, never the content of the decision.
    return TransactionDecision::write(QJsonObject{{u"displayId"_s, u"d1"_s}});
}

} // namespace

class ClubRecordsTransportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void clock_data()
    {
        // When false, the emulator refuses the request for its server time, so the transport must
        // fall back to the response's Date header.
        QTest::addColumn<bool>("serveInfo");
        QTest::addColumn<double>("offset");
        QTest::addColumn<int>("fault"); // 0 none, 1 a null answer, 2 no answer (the cloud is gone)
        QTest::addColumn<QString>("expected"); // the offset, "date" (from the Date header), or the failure
        // The served offset is kept in whole milliseconds: 1234.6 is expected as 1235, and -20.5
        // as -21, so halves round away from zero.
        QTest::newRow("served, rounded up") << true << 1234.6 << 0 << u"1235"_s;
        QTest::newRow("served, negative half away from zero") << true << -20.5 << 0 << u"-21"_s;
        QTest::newRow("refused as by the real service: from the Date header")
            << false << 7200000.0 << 0 << u"date"_s;
        QTest::newRow("served but null: from the Date header") << true << -7200000.0 << 1 << u"date"_s;
        // With no answer, syncClock fails and the offset keeps its initial value of 0.
        QTest::newRow("no answer at all: fails, the offset stays")
            << false << 7200000.0 << 2 << u"0"_s;
    }

    void clock()
    {
        QFETCH(bool, serveInfo);
        QFETCH(double, offset);
        QFETCH(int, fault);
        QFETCH(QString, expected);
        RepositoryFixture f;
        const auto transport = f.makeTransport();
        f.cloud.emulator().setServeInfo(serveInfo);
        f.cloud.emulator().setServerTimeOffset(offset);
        if (fault == 1)
            f.cloud.emulator().failNextRequests(1, 200, "null");
        // Stopping the cloud leaves every request without an answer, including the Date header
        // fallback.
        if (fault == 2)
            f.cloud.stop();
        const QString result = outcome(transport->syncClock());
        // Only the no-answer row fails; a refused or null server-time answer still ends "ok"
        // through the Date header.
        QCOMPARE(result == u"ok"_s, fault != 2);
        if (expected == u"date"_s) {
            // The server's clock to the second, so within about a second of the true offset.
            const qint64 trueOffset =
                QDateTime::currentMSecsSinceEpoch() + qint64(offset) - RepositoryFixture::startClock;
            // The 1500 ms margin covers the Date header's whole-second resolution plus the time
            // the test itself takes.
            QVERIFY2(std::abs(transport->serverTimeOffsetMs() - trueOffset) < 1500,
                     qPrintable(QString::number(transport->serverTimeOffsetMs() - trueOffset)));
        } else {
            QCOMPARE(transport->serverTimeOffsetMs(), expected.toLongLong());
        }
        // now() is the fixture clock plus the offset in every row, including the failed one whose
        // offset stayed 0.
        QCOMPARE(transport->now(), RepositoryFixture::startClock + transport->serverTimeOffsetMs());
    }

    // A 401 renews the ID token once and sends the request again; a second 401 is final.
    void unauthorizedRenewsTheTokenOnce_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("expired token: renewed, then written")
            << 0 << u"ok"_s << QStringList{u"GET 401"_s, u"GET"_s, u"PUT"_s};
        QTest::newRow("refused twice") << 2 << u"Permission denied"_s
                                       << QStringList{u"GET 401"_s, u"GET 401"_s};
    }

    void unauthorizedRenewsTheTokenOnce()
    {
        QFETCH(int, refusals);
        QFETCH(QString, result);
        QFETCH(QStringList, requests);
        RepositoryFixture f;
        const auto transport = f.makeTransport();
        // The laptop slept: the token the service still holds has expired at the database.
        f.auth.setToken(CloudEmulatorFixture::idToken(u"scorer-uid"_s, -60));
        // The token that the forced refresh hands back, used for the single resend.
        f.auth.setRenewedToken(CloudEmulatorFixture::idToken(u"scorer-uid"_s));
        if (refusals > 0)
            f.cloud.emulator().failNextRequests(refusals, 401, "{\"error\" : \"Permission denied\"}");
        // Clearing here keeps the compared list to the write's own requests.
        f.cloud.emulator().clearRequests();
        QCOMPARE(outcome(transport->write(Lane::Records, claimPath, commitClaim)), result);
        // A successful write is a GET followed by a conditional PUT. A final refusal stops after
        // the second GET, with no PUT.
        QCOMPARE(f.requestsTo(claimPath), requests);
        // Exactly one forced refresh in both rows, so a second 401 is not met with another
        // renewal.
        QCOMPARE(f.auth.forcedRefreshes, 1);
        QCOMPARE(f.stored(claimPath).isNull(), result != u"ok"_s);
    }

    void writeFailures_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("puts");
        QTest::newRow("no entity tag") << 0 << u"Firebase did not return a transaction marker."_s
                                       << 0;
        QTest::newRow("five conflicts")
            << 1 << u"The scoreboard changed concurrently. Please try again."_s << 5;
        QTest::newRow("one conflict, then written") << 2 << u"ok"_s << 2;
        QTest::newRow("error member of a refused read (and of its retry)") << 3 << u"Permission denied"_s << 0;
        QTest::newRow("numeric error member") << 4 << u"42"_s << 0;
        QTest::newRow("null error member") << 5 << u"Firebase returned HTTP 500."_s << 0;
        QTest::newRow("no JSON body") << 6 << u"Firebase returned HTTP 503."_s << 0;
    }

    void writeFailures()
    {
        QFETCH(int, fault);
        QFETCH(QString, expected);
        QFETCH(int, puts);
        RepositoryFixture f;
        const auto transport = f.makeTransport();
        auto &emulator = f.cloud.emulator();
        switch (fault) {
        // A 200 with body null and no ETag leaves nothing to condition the PUT on, so no PUT is
        // sent.
        case 0: emulator.failNextRequests(1, 200, "null"); break;
        // Five conflicting conditional PUTs in a row exhaust the retries and end with the
        // concurrency message. One conflict is retried and written on the second PUT.
        case 1: emulator.conflictNextConditionalWrites(5); break;
        case 2: emulator.conflictNextConditionalWrites(1); break;
        // Two 401s: the read and its retry after renewal are both refused, and the error member's
        // text becomes the failure.
        case 3: emulator.failNextRequests(2, 401, "{\"error\" : \"Permission denied\"}"); break;
        // A numeric error member is reported as its number in text, "42".
        case 4: emulator.failNextRequests(1, 400, "{\"error\": 42}"); break;
        // A null error member, like a body that is not JSON, falls back to a message naming the
        // HTTP status.
        case 5: emulator.failNextRequests(1, 500, "{\"error\": null}"); break;
        case 6: emulator.failNextRequests(1, 503, "<html>busy</html>", "text/html"); break;
        }
        emulator.clearRequests();
        QCOMPARE(outcome(transport->write(Lane::Records, claimPath, commitClaim)), expected);
        int putCount = 0;
        for (const auto &request : emulator.requests()) {
            if (request.method == "PUT") {
                ++putCount;
                // Every PUT must carry a non-empty if-match, so every write is conditional.
                QVERIFY(!request.headers.value("if-match").isEmpty());
            }
            // Every request, reads included, asks for the ETag with x-firebase-etag: true.
            QCOMPARE(request.headers.value("x-firebase-etag"), QByteArray("true"));
        }
        QCOMPARE(putCount, puts);
        // A failed write leaves nothing stored at the claim path.
        QCOMPARE(f.stored(claimPath).isNull(), expected != u"ok"_s);
    }

    // Each lane has its own time limit and text: the feed's is shorter, so that a newer score does
    // not wait behind a stuck write.
    void timeLimits_data()
    {
        QTest::addColumn<Lane>("lane");
        QTest::addColumn<int>("recordsLimitMs");
        QTest::addColumn<int>("feedLimitMs");
        QTest::addColumn<QString>("expected");
        // With the other lane's limit (an hour here) the wait would outlast the test's.
        QTest::newRow("the feed's lane, by the feed's limit")
            << Lane::Feed << 3600000 << 300
            << u"Firebase did not answer within 8 seconds. Check the internet connection."_s;
        QTest::newRow("the records' lane, by the common limit")
            << Lane::Records << 600 << 3600000
            << u"Firebase did not answer within 30 seconds. Check the internet connection."_s;
    }

    void timeLimits()
    {
        QFETCH(Lane, lane);
        QFETCH(int, recordsLimitMs);
        QFETCH(int, feedLimitMs);
        QFETCH(QString, expected);
        RepositoryFixture f;
        // The first argument is the records' lane limit and the second the feed's lane limit.
        const auto transport = f.makeTransport(std::chrono::milliseconds(recordsLimitMs),
                                               std::chrono::milliseconds(feedLimitMs));
        const QString path = lane == Lane::Feed ? feedPath : claimPath;
        // Only the next request to this path goes unanswered, so only the lane's timer can end the
        // write.
        f.cloud.emulator().hangNextRequests(1, path);
        QCOMPARE(outcome(transport->write(lane, path, commitClaim)), expected);
        // A timed-out write stores nothing.
        QVERIFY(f.stored(path).isNull());
    }
};

QTEST_GUILESS_MAIN(ClubRecordsTransportTest)
#include "club_records_transport_test.moc"
