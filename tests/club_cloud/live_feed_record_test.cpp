// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The live feed record on its own: the lease rules of publish and stop, the sequence, one
// conditional PUT per ball and its fallbacks, and abandoning a stuck publish.
#include "common/repository_fixture.h"
#include "common/wait_until.h"

#include "features/club_cloud/data/live_feed_record.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

// The feed of club "club-1" at "main"; matchId below is built from the same two parts.
const QString feedPath = u"pcsProFeeds/club-1/main"_s;
// The failure text of a publish refused because another session holds a live lease.
const QString refusal =
    u"This club already has an active PCS Pro companion. Exit it or wait one minute."_s;
// Both session IDs are 32 hex characters. The fixture's feed writes as ownSession, and
// otherSession stands for another companion.
const QString ownSession = u"00112233445566778899aabbccddeeff"_s;
const QString otherSession = u"0123456789abcdef0123456789abcdef"_s;

// The feed of club "club-1" as session `ownSession` writes it.
struct FeedFixture : RepositoryFixture
{
    // The feed uses the fixture's transport, so its requests go to the emulator and its times come
    // from the fixture clock.
    LiveFeedRecord feed{makeTransport(), u"club-1"_s, ownSession};
};

QJsonObject object(const QJsonValue &value)
{
    // A value that is not an object, such as nothing stored, becomes an empty object, so a missing
    // record can still be indexed.
    return value.toObject();
}

// A feed record as another tool would have stored it.
QJsonObject feedRecord(const QString &sessionId, const QJsonValue &expiresAt,
                       const QJsonValue &sequence)
{
    // Every member differs from what publish writes: owner "someone", updatedAt 1, runs 99 and a
    // red/compact/large appearance. This shows which members a publish replaces and which a stop
    // keeps.
    return QJsonObject{{u"ownerUid"_s, u"someone"_s},     {u"sessionId"_s, sessionId},
                       {u"updatedAt"_s, 1},                {u"expiresAt"_s, expiresAt},
                       {u"sequence"_s, sequence},          {u"sourceStatus"_s, u"live"_s},
                       {u"snapshot"_s, QJsonObject{{u"runs"_s, 99}}},
                       {u"theme"_s, u"red"_s},             {u"layout"_s, u"compact"_s},
                       {u"scale"_s, u"large"_s}};
}

QCoro::Task<> publishRuns(LiveFeedRecord &feed, qint64 runs)
{
    // The runs value distinguishes each ball's snapshot, which the tests compare with
    // sampleSnapshot(runs).
    return feed.publish(sampleRecord(runs));
}

} // namespace

class LiveFeedRecordTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void paths()
    {
        FeedFixture f;
        QCOMPARE(f.feed.path(), feedPath);
        QCOMPARE(f.feed.matchId(), u"pcs-pro:club-1:main"_s);
    }

    // A feed record's key names all it holds, so that any change of it makes a write due.
    void feedRecordKey()
    {
        const FeedRecord record = sampleRecord(7);
        // The key joins the snapshot's signature, status, theme, layout and scale with "|". The
        // sample record gives live, default, detailed and standard.
        QCOMPARE(record.key(),
                 QString(record.snapshot->signature() + u"|live|default|detailed|standard"_s));
        // With no snapshot and no appearance, the signature and the three appearance parts are
        // empty, leaving "|file-error|||".
        QCOMPARE(FeedRecord{.sourceStatus = u"file-error"_s}.key(), u"|file-error|||"_s);
    }

    // One row per kind of stored record; publish and stop are each tried on a fresh copy.
    void publishAndStop_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("publish"); // "seq N", or the failure's text
        QTest::addColumn<QString>("stop");    // "seq N", "unchanged", or the failure's text
        // Leases are judged against the fixture clock, which publish and stop also write as
        // updatedAt.
        const qint64 now = RepositoryFixture::startClock;
        QTest::newRow("none") << QJsonValue() << u"seq 1"_s << u"unchanged"_s;
        QTest::newRow("not an object") << QJsonValue(u"garbage"_s) << u"seq 1"_s
                                       << u"unchanged"_s;
        // Another session's lease blocks a publish only while expiresAt is later than now. At
        // exactly now it counts as ended, and 0 means stopped.
        QTest::newRow("other session, lease live")
            << QJsonValue(feedRecord(otherSession, now + 1, 4)) << refusal << u"unchanged"_s;
        QTest::newRow("other session, lease ends now")
            << QJsonValue(feedRecord(otherSession, now, 4)) << u"seq 1"_s << u"unchanged"_s;
        QTest::newRow("other session, stopped")
            << QJsonValue(feedRecord(otherSession, 0, 4)) << u"seq 1"_s << u"unchanged"_s;
        // The own session continues its stored sequence, 5 to 6, and a stop takes the next number
        // the same way.
        QTest::newRow("own session, live") << QJsonValue(feedRecord(ownSession, now + 5000, 5))
                                           << u"seq 6"_s << u"seq 6"_s;
        QTest::newRow("own session, stopped") << QJsonValue(feedRecord(ownSession, 0, 3)) << u"seq 4"_s
                                              << u"seq 4"_s;
        // A fractional sequence of 7.6 counts as 8, so the next is 9.
        QTest::newRow("own session, sequence 7.6") << QJsonValue(feedRecord(ownSession, 0, 7.6))
                                                   << u"seq 9"_s << u"seq 9"_s;
        // A missing sequence counts as 0, so the next is 1.
        QTest::newRow("own session, sequence missing")
            << QJsonValue(feedRecord(ownSession, 0, QJsonValue())) << u"seq 1"_s << u"seq 1"_s;
        // A non-numeric expiresAt fails the publish. A stop of another session's record does not
        // fail on it and leaves the record unchanged.
        QTest::newRow("expiresAt not a number")
            << QJsonValue(feedRecord(otherSession, u"soon"_s, 1))
            << u"The stored record's expiresAt is not a number."_s << u"unchanged"_s;
        // A non-numeric own sequence fails both publish and stop, since both need it to take the
        // next number.
        QTest::newRow("own sequence not a number")
            << QJsonValue(feedRecord(ownSession, 0, u"x"_s))
            << u"The stored record's sequence is not a number."_s
            << u"The stored record's sequence is not a number."_s;
    }

    void publishAndStop()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(QString, publish);
        QFETCH(QString, stop);
        // Each row runs twice, publish then stop, each on a new fixture so that neither sees the
        // other's write.
        for (const bool publishing : {true, false}) {
            FeedFixture f;
            f.cloud.emulator().setValue(feedPath, stored);
            // Kept to prove that refused and unchanged cases wrote nothing.
            const QJsonValue before = f.stored(feedPath);
            const QString expected = publishing ? publish : stop;

            const QString result =
                publishing ? outcome(f.feed.publish(FeedRecord{.snapshot = sampleSnapshot(),
                                                               .sourceStatus = u"live"_s,
                                                               .theme = u"green"_s,
                                                               .layout = u"minimal"_s,
                                                               .scale = u"large"_s}))
                           : outcome(f.feed.stop());
            const QJsonObject after = object(f.stored(feedPath));
            if (expected.startsWith(u"seq "_s)) {
                QCOMPARE(result, u"ok"_s);
                // Strips "seq " to get the expected number.
                const qint64 sequence = expected.mid(4).toLongLong();
                QCOMPARE(after[u"sequence"_s].toInteger(), sequence);
                QCOMPARE(after[u"sessionId"_s].toString(), ownSession);
                QCOMPARE(after[u"updatedAt"_s].toInteger(), RepositoryFixture::startClock);
                if (publishing) {
                    // A publish replaces the whole record with its own values. The owner is the
                    // signed-in uid, and expiresAt is the clock plus 60000. Nothing from the
                    // stored record, such as runs 99 or the red theme, survives.
                    QCOMPARE(after,
                             (QJsonObject{{u"ownerUid"_s, u"scorer-uid"_s},
                                          {u"sessionId"_s, ownSession},
                                          {u"updatedAt"_s, RepositoryFixture::startClock},
                                          {u"expiresAt"_s, RepositoryFixture::startClock + 60000},
                                          {u"sequence"_s, sequence},
                                          {u"sourceStatus"_s, u"live"_s},
                                          {u"snapshot"_s, sampleSnapshot()->toJsonObject()},
                                          {u"theme"_s, u"green"_s},
                                          {u"layout"_s, u"minimal"_s},
                                          {u"scale"_s, u"large"_s}}));
                } else {
                    // A stop keeps the score and the appearance for the displays.
                    QJsonObject expectedRecord = stored.toObject();
                    // Of the stored members, only updatedAt, expiresAt (0), sequence and
                    // sourceStatus ("stopped") change.
                    expectedRecord.insert(u"updatedAt"_s, RepositoryFixture::startClock);
                    expectedRecord.insert(u"expiresAt"_s, 0);
                    expectedRecord.insert(u"sequence"_s, sequence);
                    expectedRecord.insert(u"sourceStatus"_s, u"stopped"_s);
                    QCOMPARE(after, expectedRecord);
                }
            } else {
                // Unchanged rows report ok, and the others report their failure text. Either way
                // the stored value must be exactly as before.
                QCOMPARE(result, expected == u"unchanged"_s ? u"ok"_s : expected);
                QCOMPARE(f.stored(feedPath), before);
            }
        }
    }

    void sequenceRunsOnAcrossStops()
    {
        FeedFixture f;
        const auto publish = [&] {
            awaitTask(f.feed.publish(sampleRecord()));
        };
        // Publish, publish, stop, publish gives sequences 1, 2, 3 and 4, so a stop takes a number
        // of its own.
        publish();
        // The clock moves so the check below shows that each publish renews the lease from the
        // current clock.
        f.clock += 3000;
        publish();
        QJsonObject record = object(f.stored(feedPath));
        QCOMPARE(record[u"sequence"_s].toInteger(), 2);
        QCOMPARE(record[u"expiresAt"_s].toInteger(), f.clock + 60000);
        awaitTask(f.feed.stop());
        publish();
        record = object(f.stored(feedPath));
        QCOMPARE(record[u"sequence"_s].toInteger(), 4);
        QCOMPARE(record[u"sourceStatus"_s].toString(), u"live"_s);
    }

    // Publishing ball after ball: one conditional PUT each against the ETag of the last write.
    void oneRequestPerBall()
    {
        FeedFixture f;
        f.cloud.emulator().clearRequests();
        for (qint64 ball = 1; ball <= 5; ++ball) {
            // The clock moves by 1000 after each publish, so the lease written was the clock minus
            // 1000 plus 60000.
            awaitTask(publishRuns(f.feed, ball));
            f.clock += 1000;
            const QJsonObject record = object(f.stored(feedPath));
            QCOMPARE(record[u"sequence"_s].toInteger(), ball);
            QCOMPARE(record[u"snapshot"_s].toObject(), sampleSnapshot(ball)->toJsonObject());
            QCOMPARE(record[u"expiresAt"_s].toInteger(), f.clock - 1000 + 60000);
        }
        const auto requests = f.cloud.emulator().requests();
        // Only the first ball needs a read, since no ETag is known yet. Each later ball is a
        // single PUT conditioned on the last answer's ETag.
        QCOMPARE(f.requestsTo(feedPath), (QStringList{u"GET"_s, u"PUT"_s, u"PUT"_s, u"PUT"_s, u"PUT"_s,
                                               u"PUT"_s}));
        for (const auto &request : requests) {
            QCOMPARE(request.headers.value("x-firebase-etag"), QByteArray("true"));
            if (request.method == "PUT")
                QVERIFY(!request.headers.value("if-match").isEmpty());
        }
        // A stop keeps the chain: the next ball is again one request.
        awaitTask(f.feed.stop());
        awaitTask(publishRuns(f.feed, 6));
        QCOMPARE(f.requestsTo(feedPath), (QStringList{u"GET"_s, u"PUT"_s, u"PUT"_s}));
        // Five balls, then the stop's 6, then this ball's 7.
        QCOMPARE(object(f.stored(feedPath))[u"sequence"_s].toInteger(), 7);
    }

    // After a first publish, something happens before the next; the next publish's requests.
    void fastPathFallsBack_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QString>("result");
        QTest::addColumn<qint64>("sequence"); // stored afterwards
        // With nothing in between, the second publish uses the stored ETag: one PUT, sequence 2.
        QTest::newRow("nothing: one PUT") << 0 << QStringList{u"PUT"_s} << u"ok"_s << qint64(2);
        // Setting the sequence to 41 directly changes the record, so the conditional PUT gets 412.
        // The read-then-write that follows continues the own session's 41 to 42.
        QTest::newRow("another writer changed the record: 412, then the transaction")
            << 1 << QStringList{u"PUT 412"_s, u"GET"_s, u"PUT"_s} << u"ok"_s << qint64(42);
        // The other companion wrote sequence 1. The own PUT gets 412, and the fresh read finds a
        // live lease, so the publish is refused and sequence 1 stays.
        QTest::newRow("another companion took the lapsed lease: 412, then refused")
            << 2 << QStringList{u"PUT 412"_s, u"GET"_s} << refusal << qint64(1);
        // The 200 without an ETag leaves no ETag for the next publish, so it reads first. Nothing
        // was written, so this publish gets sequence 2.
        QTest::newRow("the last answer carried no ETag: the transaction")
            << 3 << QStringList{u"GET"_s, u"PUT"_s} << u"ok"_s << qint64(2);
        // A failed publish drops the stored ETag, so the next one reads first. The failed one
        // wrote nothing, so sequence 2 follows.
        QTest::newRow("the last publish failed: the transaction")
            << 4 << QStringList{u"GET"_s, u"PUT"_s} << u"ok"_s << qint64(2);
        // A 401 on the fast-path PUT renews the token once and resends the same PUT without a
        // read.
        QTest::newRow("a 401 on the fast path: renewed and sent again")
            << 5 << QStringList{u"PUT 401"_s, u"PUT"_s} << u"ok"_s << qint64(2);
    }

    void fastPathFallsBack()
    {
        QFETCH(int, event);
        QFETCH(QStringList, requests);
        QFETCH(QString, result);
        QFETCH(qint64, sequence);
        FeedFixture f;
        auto &emulator = f.cloud.emulator();
        awaitTask(publishRuns(f.feed, 1));
        f.clock += 1000;
        switch (event) {
        case 1: // same session, but the record is not what this companion wrote
            // Same session and owner, but the record's ETag no longer matches the one this feed
            // holds.
            emulator.setValue(feedPath + u"/sequence"_s, 41);
            break;
        case 2: { // the lease lapsed and another companion took the feed
            // The first publish's lease ended at startClock + 60000. Moving to startClock + 61000
            // lets another session take the feed.
            f.clock += 60000;
            LiveFeedRecord other(f.makeTransport(), u"club-1"_s, otherSession);
            awaitTask(publishRuns(other, 7));
            break;
        }
        case 3: // a write whose answer carried no ETag (nothing written here)
            // Consumed by the publish of ball 2 below, before the cleared request list.
            emulator.failNextRequests(1, 200, "{}");
            QCOMPARE(outcome(publishRuns(f.feed, 2)), u"ok"_s);
            break;
        case 4:
            // The error member "busy" becomes this publish's failure text.
            emulator.failNextRequests(1, 503, "{\"error\":\"busy\"}");
            QCOMPARE(outcome(publishRuns(f.feed, 2)), u"busy"_s);
            break;
        case 5:
            // Queued for the next request, which is the fast-path PUT of ball 3 below.
            emulator.failNextRequests(1, 401, "{\"error\":\"Auth token is expired\"}");
            break;
        }
        emulator.clearRequests();
        const QJsonValue before = f.stored(feedPath);
        QCOMPARE(outcome(publishRuns(f.feed, 3)), result);
        QCOMPARE(f.requestsTo(feedPath), requests);
        const QJsonObject record = object(f.stored(feedPath));
        QCOMPARE(record[u"sequence"_s].toInteger(), sequence);
        if (result == u"ok"_s) {
            QCOMPARE(record[u"sessionId"_s].toString(), ownSession);
            QCOMPARE(record[u"snapshot"_s].toObject(), sampleSnapshot(3)->toJsonObject());
        } else {
            QCOMPARE(f.stored(feedPath), before);
        }
        // Only the 401 row renews the token.
        QCOMPARE(f.auth.forcedRefreshes, event == 5 ? 1 : 0);
    }


    // A stuck publish can be abandoned for a newer score: it ends at once, and the next one goes
    // through.
    void abandonedPublish()
    {
        FeedFixture f;
        awaitTask(publishRuns(f.feed, 1));
        // The next request to the feed, the fast-path PUT of ball 2, is never answered.
        f.cloud.emulator().hangNextRequests(1, feedPath);
        f.cloud.emulator().clearRequests();
        auto stuck = publishRuns(f.feed, 2);
        // Waits up to 10000 ms until the stuck publish has actually sent its request.
        QVERIFY(pollUntil([&] { return !f.cloud.emulator().requests().isEmpty(); }, 10000));
        QCOMPARE(f.cloud.emulator().requests().constLast().method, QByteArray("PUT"));
        // Abandoning ends the stuck publish at once, with no answer from the emulator.
        f.feed.abandonPublish();
        QCOMPARE(outcome(std::move(stuck)), u"The write was abandoned for a newer score."_s);
        f.cloud.emulator().clearRequests();
        awaitTask(publishRuns(f.feed, 3));
        QCOMPARE(f.requestsTo(feedPath), (QStringList{u"GET"_s, u"PUT"_s})); // no ETag trusted after it
        // The abandoned ball wrote nothing, so ball 3 is stored with sequence 2.
        QCOMPARE(object(f.stored(feedPath))[u"sequence"_s].toInteger(), 2);
    }

    void signedOut()
    {
        FeedFixture f;
        f.auth.signOut();
        f.cloud.emulator().clearRequests();
        // Both publish and stop fail with the sign-in text before any request is sent.
        QCOMPARE(outcome(f.feed.publish(sampleRecord())), u"Sign in before sharing."_s);
        QCOMPARE(outcome(f.feed.stop()), u"Sign in before sharing."_s);
        QCOMPARE(f.requestCount(), 0);
    }
};

QTEST_GUILESS_MAIN(LiveFeedRecordTest)
#include "live_feed_record_test.moc"
