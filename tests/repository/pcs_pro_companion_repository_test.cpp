// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "common/wait_until.h"
#include "repository_fixture.h"

#include "core/errors.h"
#include "core/json_value.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

// The club's feed as a database path; its REST form, "/pcsProFeeds/club-1/main.json", is what
// feedRequests filters on, and it is where every publish and stop in these tests is read back with
// f.stored.
const QString feedPath = u"pcsProFeeds/club-1/main"_s;
// The match id that names this feed, compared with feedMatchId() in sessionIds; it is also the
// value a display carries in currentMatchId while it shows the feed, so assignment and renewal
// tests look for it on display records.
const QString feedMatch = u"pcs-pro:club-1:main"_s;
// The failure text a publish gives when another session's lease on the feed is still live; both
// the stored-record rows and the fast-path rows expect it word for word.
const QString refusal =
    u"This club already has an active PCS Pro companion. Exit it or wait one minute."_s;

// The outcome of a task: "ok", or the status text of its failure.
template<typename T>
QString outcome(QCoro::Task<T> task)
{
    // awaitTask runs the task to its end, and any std::exception it throws is caught here, so a
    // data row can name success and failure in one string column. Exceptions not derived from
    // std::exception are not caught and end the test.
    try {
        awaitTask(std::move(task));
        return u"ok"_s;
    } catch (const std::exception &failure) {
        // The failure's status text, the same words the rows list, such as refusal or "Sign in
        // before sharing.".
        return failureStatusText(failure);
    }
}

QJsonObject object(const QJsonValue &value)
{
    // QJsonValue::toObject gives an empty object for null or non-object values, so a missing
    // record reads as empty and its members compare as 0 or an empty string.
    return value.toObject();
}

// A feed record as another tool would have stored it; "{own}" stands for the repository's id.
QJsonObject feedRecord(const QString &sessionId, const QJsonValue &expiresAt,
                       const QJsonValue &sequence)
{
    // Every member except the three parameters is fixed. ownerUid "someone" differs from
    // "scorer-uid", the user the publish rows expect, so a publish over this record shows the
    // owner replaced. expiresAt and sequence are QJsonValue so rows can pass a string or null and
    // reach the repository's "not a number" checks.
    return QJsonObject{{u"ownerUid"_s, u"someone"_s},     {u"sessionId"_s, sessionId},
                       {u"updatedAt"_s, 1},                {u"expiresAt"_s, expiresAt},
                       {u"sequence"_s, sequence},          {u"sourceStatus"_s, u"live"_s},
                       {u"snapshot"_s, QJsonObject{{u"runs"_s, 99}}},
                       {u"theme"_s, u"red"_s},             {u"layout"_s, u"compact"_s},
                       {u"scale"_s, u"large"_s}};
}

// The feed's requests since the last clear, as "GET", "PUT" or "PUT 412" (with the status when it
// was not 200).
QStringList feedRequests(RepositoryFixture &f)
{
    // Only requests on the feed's REST path are kept; display and claim requests made in the same
    // test do not appear.
    QStringList seen;
    for (const auto &request : f.cloud.emulator().requests()) {
        if (request.path != u"/pcsProFeeds/club-1/main.json"_s)
            continue;
        QString entry = QString::fromLatin1(request.method);
        // A 200 adds nothing, so "PUT" means a write that went through and "PUT 412" a conditional
        // write refused because the record changed.
        if (request.status != 200)
            entry += u' ' + QString::number(request.status);
        seen << entry;
    }
    // Clearing makes each call report only what happened since the previous one; a second call
    // with no requests in between returns an empty list. Callers that still need the raw requests
    // take them before calling this.
    f.cloud.emulator().clearRequests();
    return seen;
}

// A transaction's decision that writes an empty claim.
TransactionDecision commitEmpty(const QJsonValue &)
{
    // The decision ignores the current value and always writes, so when it is handed to
    // _transaction, only the request time limit decides the outcome.
    return TransactionDecision::write(QJsonObject{{u"displayId"_s, u"d1"_s}});
}

QCoro::Task<> publishRuns(PcsProCompanionRepository &repository, qint64 runs)
{
    // sampleRecord(runs) gives a different snapshot for each runs value, so each ball has a
    // different key and a write is due every time.
    return repository.publish(sampleRecord(runs));
}

// Standard error, captured from construction until text() is asked for.
class StandardErrorCapture
{
public:
    // Redirects file descriptor 2, not just the C stream, so anything written to the process's
    // standard error, by stdio or otherwise, lands in the temporary file.
    StandardErrorCapture()
    {
        // Without a file there is nothing to redirect into, and qFatal ends the test run at once.
        if (!_file.open())
            qFatal("no temporary file for standard error");
        // Flushing first sends text already buffered for stderr to the real standard error instead
        // of into the capture.
        std::fflush(stderr);
        // dup keeps a second descriptor on the original standard error so restore can put it back;
        // dup2 then points descriptor 2 at the temporary file.
        _saved = ::dup(2);
        ::dup2(_file.handle(), 2);
    }
    // If text() was never called, the destructor still puts standard error back.
    ~StandardErrorCapture() { restore(); }
    // Copying is deleted: two copies would each try to restore the same saved descriptor and close
    // it twice.
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

    // Restoring first means the file holds all that was captured and nothing more goes into it
    // while it is read.
    QString text()
    {
        restore();
        // Writes through descriptor 2 moved the file position to the end; seeking to 0 lets
        // readAll return everything from the start.
        _file.seek(0);
        const QByteArray written = _file.readAll();
        // Writing the captured bytes to the restored standard error keeps them in the test log as
        // if nothing had been captured.
        std::fwrite(written.constData(), 1, size_t(written.size()), stderr); // still shown
        return QString::fromUtf8(written);
    }

private:
    // Does nothing once restored (_saved is -1), so text() followed by the destructor restores
    // only once.
    void restore()
    {
        if (_saved < 0)
            return;
        // Buffered stdio output is flushed while descriptor 2 still points at the file, so it is
        // part of the capture.
        std::fflush(stderr);
        ::dup2(_saved, 2);
        ::close(_saved);
        // Marks the capture as ended so later calls return at once.
        _saved = -1;
    }
    QTemporaryFile _file;
    // -1 while not redirecting.
    int _saved = -1;
};

// A null club leaves ownerClubId out, which is how an unpaired display (d5) is modelled.
// lastDetachedMatchId "old" and model "LX-9" let assignAndRelease check that assignment clears the
// first, release keeps it, and neither touches the model.
QJsonObject device(const QString &club, const QString &name, const QString &match)
{
    QJsonObject record{{u"friendlyName"_s, name}, {u"currentMatchId"_s, match},
                       {u"lastDetachedMatchId"_s, u"old"_s}, {u"model"_s, u"LX-9"_s}};
    if (!club.isNull())
        record.insert(u"ownerClubId"_s, club);
    return record;
}

} // namespace

// Each slot builds its own RepositoryFixture, so no state carries between slots or data rows.
// f.clock is the repository's local clock, which stays at startClock unless a test advances it,
// and f.stored reads what the emulated database holds.
class PcsProCompanionRepositoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two repositories from one fixture must each get a 32-digit lowercase hexadecimal session id,
    // and the two must differ.
    void sessionIds()
    {
        RepositoryFixture f;
        const auto other = f.makeRepository();
        // Anchored at both ends, so an id with any other character or length fails.
        const QRegularExpression hex(u"^[0-9a-f]{32}$"_s);
        QVERIFY(hex.match(f.repository->sessionId()).hasMatch());
        QVERIFY(hex.match(other->sessionId()).hasMatch());
        // Distinct ids are what the lease logic tells sessions apart by.
        QVERIFY(f.repository->sessionId() != other->sessionId());
        // The feed's match id follows the club and feed, the same for every session.
        QCOMPARE(f.repository->feedMatchId(), feedMatch);
    }

    // Each row sets how the emulated service answers the clock request and the offset it reports;
    // fault and expected are read as their column comments say.
    void clock_data()
    {
        QTest::addColumn<bool>("serveInfo");
        QTest::addColumn<double>("offset");
        QTest::addColumn<int>("fault"); // 0 none, 1 a null answer, 2 no answer (the cloud is gone)
        QTest::addColumn<QString>("expected"); // the offset, "date" (from the Date header), or the failure
        // 1234.6 gives 1235 and -20.5 gives -21: the offset is rounded to whole milliseconds with
        // halves going away from zero.
        QTest::newRow("served, rounded up") << true << 1234.6 << 0 << u"1235"_s;
        QTest::newRow("served, negative half away from zero") << true << -20.5 << 0 << u"-21"_s;
        // With no info served, the offset comes from the answer's Date header; the two-hour offset
        // makes a fallback to 0 fail the tolerance check.
        QTest::newRow("refused as by the real service: from the Date header")
            << false << 7200000.0 << 0 << u"date"_s;
        // The negative offset makes the same check fail if a null answer were taken as a zero
        // offset.
        QTest::newRow("served but null: from the Date header") << true << -7200000.0 << 1 << u"date"_s;
        // The cloud is stopped, so the sync fails and the offset keeps its starting 0.
        QTest::newRow("no answer at all: fails, the offset stays")
            << false << 7200000.0 << 2 << u"0"_s;
    }

    // Runs one clock sync per row and checks the stored offset and now() against it.
    void clock()
    {
        QFETCH(bool, serveInfo);
        QFETCH(double, offset);
        QFETCH(int, fault);
        QFETCH(QString, expected);
        RepositoryFixture f;
        f.cloud.emulator().setServeInfo(serveInfo);
        f.cloud.emulator().setServerTimeOffset(offset);
        // The next request is answered with status 200 and a JSON null body.
        if (fault == 1)
            f.cloud.emulator().failNextRequests(1, 200, "null");
        // With the cloud stopped there is no answer at all.
        if (fault == 2)
            f.cloud.stop();
        // outcome turns a thrown failure into text, so a failing sync does not end the test.
        const QString result = outcome(f.repository->syncClock());
        // Only the no-answer row fails.
        QCOMPARE(result == u"ok"_s, fault != 2);
        // The emulated server's time is the real time plus the row's offset, while the
        // repository's local clock stays at startClock; their difference is the true offset. A
        // Date header has whole seconds and the request takes some time, so 1500 ms is allowed.
        if (expected == u"date"_s) {
            // The server's clock to the second, so within about a second of the true offset.
            const qint64 trueOffset =
                QDateTime::currentMSecsSinceEpoch() + qint64(offset) - RepositoryFixture::startClock;
            QVERIFY2(std::abs(f.repository->serverTimeOffsetMs() - trueOffset) < 1500,
                     qPrintable(QString::number(f.repository->serverTimeOffsetMs() - trueOffset)));
        } else {
            // The text column is parsed here; "0" for the failing row shows the offset did not
            // move.
            QCOMPARE(f.repository->serverTimeOffsetMs(), expected.toLongLong());
        }
        // now() is the local clock plus the offset, and the local clock has not moved from
        // startClock.
        QCOMPARE(f.repository->now(),
                 RepositoryFixture::startClock + f.repository->serverTimeOffsetMs());
    }

    // A feed record's key names all it holds, so that any change of it makes a write due.
    void feedRecordKey()
    {
        // sampleRecord(7) has a snapshot and the default theme, detailed layout and standard
        // scale.
        const FeedRecord record = sampleRecord(7);
        // The key is the snapshot's signature, then sourceStatus, theme, layout and scale, each
        // after a "|".
        QCOMPARE(record.key(),
                 QString(record.snapshot->signature() + u"|live|default|detailed|standard"_s));
        // With no snapshot the signature part is empty, and empty appearance members stay as empty
        // fields: five fields, four bars.
        QCOMPARE(FeedRecord{.sourceStatus = u"file-error"_s}.key(), u"|file-error|||"_s);
    }

    // One row per kind of stored record; publish and stop are each tried on a fresh copy.
    void publishAndStop_data()
    {
        // What the feed holds before the publish or stop; a null value means nothing is stored.
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("publish"); // "seq N", or the failure's text
        QTest::addColumn<QString>("stop");    // "seq N", "unchanged", or the failure's text
        // Rows place leases relative to startClock, the repository's clock throughout this test.
        const qint64 now = RepositoryFixture::startClock;
        const QString own = u"{own}"_s;
        // Same form as a session id, so it counts as foreign only because it differs from the
        // repository's id.
        const QString other = u"0123456789abcdef0123456789abcdef"_s;
        // Nothing stored: the first publish writes sequence 1; a stop has nothing to stop and
        // leaves the path empty.
        QTest::newRow("none") << QJsonValue() << u"seq 1"_s << u"unchanged"_s;
        QTest::newRow("not an object") << QJsonValue(u"garbage"_s) << u"seq 1"_s
                                       << u"unchanged"_s;
        // A lease one millisecond in the future still holds: the publish is refused and the stop
        // leaves another session's record alone.
        QTest::newRow("other session, lease live")
            << QJsonValue(feedRecord(other, now + 1, 4)) << refusal << u"unchanged"_s;
        // A lease whose expiresAt equals now has lapsed: a lease holds only while expiresAt is
        // later than now. Taking over restarts the sequence at 1 instead of continuing from 4.
        QTest::newRow("other session, lease ends now")
            << QJsonValue(feedRecord(other, now, 4)) << u"seq 1"_s << u"unchanged"_s;
        // expiresAt 0 is what a stop stores, so a stopped feed of another session is free to take.
        QTest::newRow("other session, stopped")
            << QJsonValue(feedRecord(other, 0, 4)) << u"seq 1"_s << u"unchanged"_s;
        // The own session continues its sequence, 5 to 6, for publish and stop alike, live lease
        // or not.
        QTest::newRow("own session, live") << QJsonValue(feedRecord(own, now + 5000, 5))
                                           << u"seq 6"_s << u"seq 6"_s;
        QTest::newRow("own session, stopped") << QJsonValue(feedRecord(own, 0, 3)) << u"seq 4"_s
                                              << u"seq 4"_s;
        // The expected 9 shows a stored 7.6 counts as 8 before one is added.
        QTest::newRow("own session, sequence 7.6") << QJsonValue(feedRecord(own, 0, 7.6))
                                                   << u"seq 9"_s << u"seq 9"_s;
        // A missing sequence counts as 0.
        QTest::newRow("own session, sequence missing")
            << QJsonValue(feedRecord(own, 0, QJsonValue())) << u"seq 1"_s << u"seq 1"_s;
        // A publish must read expiresAt to decide on the lease and fails; the stop leaves another
        // session's record untouched whatever it holds, so it succeeds with no write.
        QTest::newRow("expiresAt not a number")
            << QJsonValue(feedRecord(other, u"soon"_s, 1))
            << u"The stored record's expiresAt is not a number."_s << u"unchanged"_s;
        // The own session's sequence must be read to continue it, so both operations fail.
        QTest::newRow("own sequence not a number")
            << QJsonValue(feedRecord(own, 0, u"x"_s))
            << u"The stored record's sequence is not a number."_s
            << u"The stored record's sequence is not a number."_s;
    }

    // Runs the publish and the stop on separate fresh fixtures, so each starts from the row's
    // stored record and not from what the other wrote.
    void publishAndStop()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(QString, publish);
        QFETCH(QString, stop);
        for (const bool publishing : {true, false}) {
            RepositoryFixture f;
            QJsonValue seed = stored;
            // The "{own}" placeholder becomes this fixture's session id, which is new for every
            // fixture.
            if (seed.isObject() && seed[u"sessionId"_s] == u"{own}"_s) {
                QJsonObject record = seed.toObject();
                record.insert(u"sessionId"_s, f.repository->sessionId());
                seed = record;
            }
            // The seeded record is what the repository finds on its first read.
            f.cloud.emulator().setValue(feedPath, seed);
            // Read back from the emulator, so "unchanged" compares against what is really stored,
            // including null for the empty row.
            const QJsonValue before = f.stored(feedPath);
            const QString expected = publishing ? publish : stop;

            // The published theme, layout and scale differ from the seeded red, compact and
            // large-scale record, so a whole-record write shows in the comparison below.
            const QString result =
                publishing ? outcome(f.repository->publish(FeedRecord{.snapshot = sampleSnapshot(),
                                                                      .sourceStatus = u"live"_s,
                                                                      .theme = u"green"_s,
                                                                      .layout = u"minimal"_s,
                                                                      .scale = u"large"_s}))
                           : outcome(f.repository->stop());
            const QJsonObject after = object(f.stored(feedPath));
            // "seq N" rows must succeed and leave this session's record with that sequence.
            if (expected.startsWith(u"seq "_s)) {
                QCOMPARE(result, u"ok"_s);
                // mid(4) drops the "seq " prefix.
                const qint64 sequence = expected.mid(4).toLongLong();
                QCOMPARE(after[u"sequence"_s].toInteger(), sequence);
                QCOMPARE(after[u"sessionId"_s].toString(), f.repository->sessionId());
                // updatedAt is startClock because the clock never moves in this test.
                QCOMPARE(after[u"updatedAt"_s].toInteger(), RepositoryFixture::startClock);
                if (publishing) {
                    // A publish replaces the whole record: ownerUid becomes the signed-in user,
                    // the lease runs 60000 ms from the clock, and nothing of the seeded record
                    // survives.
                    QCOMPARE(after,
                             (QJsonObject{{u"ownerUid"_s, u"scorer-uid"_s},
                                          {u"sessionId"_s, f.repository->sessionId()},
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
                    QJsonObject expectedRecord = seed.toObject();
                    // A stop changes only these four members; ownerUid, snapshot and appearance
                    // stay as they were seeded.
                    expectedRecord.insert(u"updatedAt"_s, RepositoryFixture::startClock);
                    expectedRecord.insert(u"expiresAt"_s, 0);
                    expectedRecord.insert(u"sequence"_s, sequence);
                    expectedRecord.insert(u"sourceStatus"_s, u"stopped"_s);
                    QCOMPARE(after, expectedRecord);
                }
            } else {
                // Rows without a sequence either succeed with no write ("unchanged") or fail with
                // their text.
                QCOMPARE(result, expected == u"unchanged"_s ? u"ok"_s : expected);
                // Either way the stored record is exactly what it was before.
                QCOMPARE(f.stored(feedPath), before);
            }
        }
    }

    // The sequence counts every write of the session, stops included, and never restarts within
    // it.
    void sequenceRunsOnAcrossStops()
    {
        RepositoryFixture f;
        const auto publish = [&] {
            awaitTask(f.repository->publish(sampleRecord()));
        };
        // The first publish gives sequence 1.
        publish();
        // Moving the clock shows the lease renewed from the new time, not kept from the first
        // write.
        f.clock += 3000;
        publish();
        QJsonObject record = object(f.stored(feedPath));
        QCOMPARE(record[u"sequence"_s].toInteger(), 2);
        QCOMPARE(record[u"expiresAt"_s].toInteger(), f.clock + 60000);
        // The stop takes sequence 3, so the next publish is 4.
        awaitTask(f.repository->stop());
        publish();
        record = object(f.stored(feedPath));
        QCOMPARE(record[u"sequence"_s].toInteger(), 4);
        // Publishing after a stop makes the feed live again.
        QCOMPARE(record[u"sourceStatus"_s].toString(), u"live"_s);
    }

    // Publishing ball after ball: one conditional PUT each against the ETag of the last write.
    void oneRequestPerBall()
    {
        // Five balls, one second apart; after the first, each one is a single conditional PUT.
        RepositoryFixture f;
        // Clearing here counts the fixture's own setup requests out.
        f.cloud.emulator().clearRequests();
        for (qint64 ball = 1; ball <= 5; ++ball) {
            awaitTask(publishRuns(*f.repository, ball));
            // The clock moves after each publish, so the lease just written ended 60000 ms after
            // the clock minus 1000.
            f.clock += 1000;
            const QJsonObject record = object(f.stored(feedPath));
            QCOMPARE(record[u"sequence"_s].toInteger(), ball);
            QCOMPARE(record[u"snapshot"_s].toObject(), sampleSnapshot(ball)->toJsonObject());
            QCOMPARE(record[u"expiresAt"_s].toInteger(), f.clock - 1000 + 60000);
        }
        // Taken before feedRequests, because feedRequests clears the emulator's list.
        const auto requests = f.cloud.emulator().requests();
        // The first ball reads and writes through a transaction (GET, PUT); balls two to five are
        // one PUT each against the ETag of the last write.
        QCOMPARE(feedRequests(f), (QStringList{u"GET"_s, u"PUT"_s, u"PUT"_s, u"PUT"_s, u"PUT"_s,
                                               u"PUT"_s}));
        for (const auto &request : requests) {
            // Every request asks the database for an ETag, which is what makes the next
            // conditional write possible.
            QCOMPARE(request.headers.value("x-firebase-etag"), QByteArray("true"));
            // Every PUT is conditional, with If-Match set.
            if (request.method == "PUT")
                QVERIFY(!request.headers.value("if-match").isEmpty());
        }
        // A stop keeps the chain: the next ball is again one request.
        awaitTask(f.repository->stop());
        // The stop is a transaction (GET, PUT) and takes sequence 6; the ball after it is one PUT
        // with sequence 7.
        awaitTask(publishRuns(*f.repository, 6));
        QCOMPARE(feedRequests(f), (QStringList{u"GET"_s, u"PUT"_s, u"PUT"_s}));
        QCOMPARE(object(f.stored(feedPath))[u"sequence"_s].toInteger(), 7);
    }

    // After a first publish, something happens before the next; the next publish's requests.
    void fastPathFallsBack_data()
    {
        // Which case the test sets up between the two publishes, as the switch below shows.
        QTest::addColumn<int>("event");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QString>("result");
        QTest::addColumn<qint64>("sequence"); // stored afterwards
        // With nothing in between, the second publish is one PUT and stores sequence 2.
        QTest::newRow("nothing: one PUT") << 0 << QStringList{u"PUT"_s} << u"ok"_s << qint64(2);
        // The changed record fails the conditional PUT with 412; the transaction then reads
        // sequence 41 under the same session and writes 42.
        QTest::newRow("another writer changed the record: 412, then the transaction")
            << 1 << QStringList{u"PUT 412"_s, u"GET"_s, u"PUT"_s} << u"ok"_s << qint64(42);
        // The other session's fresh lease holds when the transaction reads it, so the publish is
        // refused and its sequence 1 stays.
        QTest::newRow("another companion took the lapsed lease: 412, then refused")
            << 2 << QStringList{u"PUT 412"_s, u"GET"_s} << refusal << qint64(1);
        // The first write is answered with "{}" and no ETag, so nothing can be made conditional:
        // the publish goes through the transaction and stores 2, as the empty answer wrote
        // nothing.
        QTest::newRow("the last answer carried no ETag: the transaction")
            << 3 << QStringList{u"GET"_s, u"PUT"_s} << u"ok"_s << qint64(2);
        // A failed publish leaves no ETag to trust; the stored sequence is still 1, so the
        // transaction writes 2.
        QTest::newRow("the last publish failed: the transaction")
            << 4 << QStringList{u"GET"_s, u"PUT"_s} << u"ok"_s << qint64(2);
        // The 401 renews the token once and the same conditional PUT is sent again, with no
        // transaction.
        QTest::newRow("a 401 on the fast path: renewed and sent again")
            << 5 << QStringList{u"PUT 401"_s, u"PUT"_s} << u"ok"_s << qint64(2);
    }

    void fastPathFallsBack()
    {
        QFETCH(int, event);
        QFETCH(QStringList, requests);
        QFETCH(QString, result);
        QFETCH(qint64, sequence);
        RepositoryFixture f;
        auto &emulator = f.cloud.emulator();
        // The first publish stores sequence 1 and leaves an ETag for the fast path.
        awaitTask(publishRuns(*f.repository, 1));
        // One second later, still inside the first lease.
        f.clock += 1000;
        switch (event) {
        case 1: // same session, but the record is not what this companion wrote
            // Writing one member changes the record's ETag while its sessionId stays this
            // companion's.
            emulator.setValue(feedPath + u"/sequence"_s, 41);
            break;
        case 2: { // the lease lapsed and another companion took the feed
            // The clock moves past the first lease, which ended 60000 ms after the first publish.
            f.clock += 60000;
            // The second repository has its own session id, so it is another companion to the
            // feed.
            auto other = f.makeRepository();
            // It finds a lapsed lease, takes the feed and stores sequence 1 with a fresh lease
            // from the moved clock.
            awaitTask(publishRuns(*other, 7));
            break;
        }
        case 3: // a write whose answer carried no ETag (nothing written here)
            // The next request is answered 200 with an empty object and no ETag, and no write
            // reaches the stored record.
            emulator.failNextRequests(1, 200, "{}");
            QCOMPARE(outcome(publishRuns(*f.repository, 2)), u"ok"_s);
            break;
        case 4:
            // A 503 whose error member is "busy"; the publish's failure text is that member.
            emulator.failNextRequests(1, 503, "{\"error\":\"busy\"}");
            QCOMPARE(outcome(publishRuns(*f.repository, 2)), u"busy"_s);
            break;
        case 5:
            // Armed here, so the 401 meets the publish under test.
            emulator.failNextRequests(1, 401, "{\"error\":\"Auth token is expired\"}");
            break;
        }
        // Only the third publish's requests are counted from here.
        emulator.clearRequests();
        // Kept for the refused row, which must leave the other companion's record as it was.
        const QJsonValue before = f.stored(feedPath);
        QCOMPARE(outcome(publishRuns(*f.repository, 3)), result);
        QCOMPARE(feedRequests(f), requests);
        const QJsonObject record = object(f.stored(feedPath));
        QCOMPARE(record[u"sequence"_s].toInteger(), sequence);
        // A successful publish leaves this session's record with the third snapshot.
        if (result == u"ok"_s) {
            QCOMPARE(record[u"sessionId"_s].toString(), f.repository->sessionId());
            QCOMPARE(record[u"snapshot"_s].toObject(), sampleSnapshot(3)->toJsonObject());
        } else {
            QCOMPARE(f.stored(feedPath), before);
        }
        // Only the 401 case forces a token refresh.
        QCOMPARE(f.auth.forcedRefreshes, event == 5 ? 1 : 0);
    }

    // A 401 renews the ID token once and sends the request again; a second 401 is final.
    void unauthorizedRenewsTheTokenOnce_data()
    {
        // How many requests the emulator refuses with 401 on top of the expired token.
        QTest::addColumn<int>("refusals");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("requests");
        // The expired token alone draws the first 401; the renewed token reads and writes.
        QTest::newRow("expired token: renewed, then written")
            << 0 << u"ok"_s << QStringList{u"GET 401"_s, u"GET"_s, u"PUT"_s};
        // The read and its one retry both get 401, so the error member's text is the failure and
        // nothing more is sent.
        QTest::newRow("refused twice") << 2 << u"Permission denied"_s
                                       << QStringList{u"GET 401"_s, u"GET 401"_s};
    }

    void unauthorizedRenewsTheTokenOnce()
    {
        QFETCH(int, refusals);
        QFETCH(QString, result);
        QFETCH(QStringList, requests);
        RepositoryFixture f;
        // The laptop slept: the token the service still holds has expired at the database.
        f.auth.setToken(CloudEmulatorFixture::idToken(u"scorer-uid"_s, -60));
        // The token handed out by the forced refresh is valid.
        f.auth.setRenewedToken(CloudEmulatorFixture::idToken(u"scorer-uid"_s));
        if (refusals > 0)
            f.cloud.emulator().failNextRequests(refusals, 401, "{\"error\" : \"Permission denied\"}");
        f.cloud.emulator().clearRequests();
        // The publish starts with a transaction, so the first refused request is its GET.
        QCOMPARE(outcome(publishRuns(*f.repository, 1)), result);
        QCOMPARE(feedRequests(f), requests);
        // Exactly one renewal in both rows: the second 401 does not renew again.
        QCOMPARE(f.auth.forcedRefreshes, 1);
        // A refused publish stores nothing.
        QCOMPARE(f.stored(feedPath).isNull(), result != u"ok"_s);
    }

    // Feed writes have a shorter time limit than other requests, and a stuck publish can be
    // abandoned for a newer score.
    void stuckFeedWrites()
    {
        RepositoryFixture f;
        // The feed's own limit ends a hanging feed write: with the other requests' limit (an
        // hour here) the wait would outlast the test's.
        const auto feedLimited = f.makeRepository(std::chrono::hours(1),
                                                  std::chrono::milliseconds(300));
        // Only the next request on the feed path hangs.
        f.cloud.emulator().hangNextRequests(1, feedPath);
        // The expected text is the same fixed wording whatever limit the test sets.
        QCOMPARE(outcome(publishRuns(*feedLimited, 1)),
                 u"Firebase did not answer within 8 seconds. Check the internet connection."_s);
        // Here the general limit is 600 ms, so a non-feed request also ends soon.
        const auto quick = f.makeRepository(std::chrono::milliseconds(600),
                                            std::chrono::milliseconds(300));
        // Hangs the next request whatever its path.
        f.cloud.emulator().hangNextRequests(1);
        // A claim transaction is not a feed write, so the general limit ends it, with its own
        // wording.
        QCOMPARE(outcome(quick->_transaction(u"displayClaims/d1"_s, commitEmpty)),
                 u"Firebase did not answer within 30 seconds. Check the internet connection."_s);

        // Abandoned: the publish ends at once, and the next one goes through.
        awaitTask(publishRuns(*f.repository, 1));
        f.cloud.emulator().hangNextRequests(1, feedPath);
        f.cloud.emulator().clearRequests();
        // The task starts at once and waits on the hanging PUT; it is not awaited yet.
        auto stuck = publishRuns(*f.repository, 2);
        // Processes events until the request reaches the emulator, for at most ten seconds.
        QVERIFY(pollUntil([&] { return !f.cloud.emulator().requests().isEmpty(); }, 10000));
        // The hanging request is the fast-path PUT.
        QCOMPARE(f.cloud.emulator().requests().constLast().method, QByteArray("PUT"));
        f.repository->abandonPublish();
        // Abandoning ends the waiting publish with its own failure text rather than a timeout.
        QCOMPARE(outcome(std::move(stuck)), u"The write was abandoned for a newer score."_s);
        f.cloud.emulator().clearRequests();
        awaitTask(publishRuns(*f.repository, 3));
        // After an abandoned write the repository cannot know what was stored, so the next publish
        // reads first.
        QCOMPARE(feedRequests(f), (QStringList{u"GET"_s, u"PUT"_s})); // no ETag trusted after it
        // The abandoned write never landed, so the stored sequence 1 becomes 2.
        QCOMPARE(object(f.stored(feedPath))[u"sequence"_s].toInteger(), 2);
    }

    void transactionFailures_data()
    {
        // Selects the emulator fault armed in the switch below; puts is how many PUTs the publish
        // sends.
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("puts");
        // A read answered null with no ETag gives the transaction nothing to make its write
        // conditional on, so it fails before any PUT.
        QTest::newRow("no entity tag") << 0 << u"Firebase did not return a transaction marker."_s
                                       << 0;
        // Five refused conditional writes end the publish with the concurrency text; five PUTs are
        // sent in all.
        QTest::newRow("five conflicts")
            << 1 << u"The scoreboard changed concurrently. Please try again."_s << 5;
        // One conflict, then the retry is written: two PUTs.
        QTest::newRow("one conflict, then written") << 2 << u"ok"_s << 2;
        // Two 401s cover the transaction's read and its retry after the token renewal.
        QTest::newRow("error member of a refused read (and of its retry)") << 3 << u"Permission denied"_s << 0;
        // A numeric error member becomes its number as text.
        QTest::newRow("numeric error member") << 4 << u"42"_s << 0;
        // A null error member gives the generic text with the HTTP status.
        QTest::newRow("null error member") << 5 << u"Firebase returned HTTP 500."_s << 0;
        // A body that is not JSON also gives the generic text with the status.
        QTest::newRow("no JSON body") << 6 << u"Firebase returned HTTP 503."_s << 0;
    }

    void transactionFailures()
    {
        QFETCH(int, fault);
        QFETCH(QString, expected);
        QFETCH(int, puts);
        RepositoryFixture f;
        auto &emulator = f.cloud.emulator();
        switch (fault) {
        case 0: emulator.failNextRequests(1, 200, "null"); break;
        case 1: emulator.conflictNextConditionalWrites(5); break;
        case 2: emulator.conflictNextConditionalWrites(1); break;
        case 3: emulator.failNextRequests(2, 401, "{\"error\" : \"Permission denied\"}"); break;
        case 4: emulator.failNextRequests(1, 400, "{\"error\": 42}"); break;
        case 5: emulator.failNextRequests(1, 500, "{\"error\": null}"); break;
        // Served as HTML, so no error member can be read.
        case 6: emulator.failNextRequests(1, 503, "<html>busy</html>", "text/html"); break;
        }
        // Only the publish's requests are counted.
        emulator.clearRequests();
        QCOMPARE(outcome(f.repository->publish(sampleRecord())),
                 expected);
        int putCount = 0;
        for (const auto &request : emulator.requests()) {
            if (request.method == "PUT") {
                ++putCount;
                // Every PUT the transaction sends is conditional.
                QVERIFY(!request.headers.value("if-match").isEmpty());
            }
            // Every request, reads included, asks for an ETag.
            QCOMPARE(request.headers.value("x-firebase-etag"), QByteArray("true"));
        }
        QCOMPARE(putCount, puts);
        // Only a successful publish leaves a record.
        QCOMPARE(f.stored(feedPath).isNull(), expected != u"ok"_s);
    }

    // Each operation refuses without a signed-in user, with its own wording.
    void signedOut()
    {
        RepositoryFixture f;
        f.auth.signOut();
        f.cloud.emulator().clearRequests();
        QCOMPARE(outcome(f.repository->publish(sampleRecord())),
                 u"Sign in before sharing."_s);
        QCOMPARE(outcome(f.repository->stop()), u"Sign in before sharing."_s);
        QCOMPARE(outcome(f.repository->saveBranding({u"a"_s, u"b"_s})),
                 u"Sign in before changing branding."_s);
        // The refusals are decided before any request is sent.
        QCOMPARE(f.requestCount(), 0);
    }

    void timeLimitAndDispose()
    {
        RepositoryFixture f;
        // A 300 ms general limit with the default feed limit.
        const auto quick = f.makeRepository(std::chrono::milliseconds(300));
        f.cloud.emulator().hangNextRequests(1);
        // The claim transaction's time limit ends the hanging request.
        QCOMPARE(outcome(quick->_transaction(u"displayClaims/d1"_s, commitEmpty)),
                 u"Firebase did not answer within 30 seconds. Check the internet connection."_s);

        // Each answer comes 200 ms late, so the publish is still waiting when dispose is called.
        f.cloud.emulator().setLatency(std::chrono::milliseconds(200));
        auto running = f.repository->publish(sampleRecord());
        // Disposing while a publish is in flight.
        f.repository->dispose();
        const QString result = outcome(std::move(running));
        // The publish must not report success after dispose.
        QVERIFY2(result != u"ok"_s, qPrintable(result));
        // Its write never lands.
        QVERIFY(f.stored(feedPath).isNull());
    }

    // The club's displays come from the owner query when the database indexes displayDevices on
    // ownerClubId. Without the index the database refuses the query, and the repository reads
    // the whole node from then on, saying so once on standard error. The list is the same.
    void listsTheClubsDisplays_data()
    {
        QTest::addColumn<bool>("indexed");
        // One entry per read request, with its status, over two listings.
        QTest::addColumn<QStringList>("reads"); // of two listings
        QTest::newRow("indexed: the owner query")
            << true << QStringList{u"by owner 200"_s, u"by owner 200"_s};
        // The first listing's owner query is refused with 400 and the same listing falls back to
        // the whole node; the second listing reads the whole node straight away.
        QTest::newRow("no index: the whole node, for good")
            << false << QStringList{u"by owner 400"_s, u"whole node 200"_s, u"whole node 200"_s};
    }

    void listsTheClubsDisplays()
    {
        QFETCH(bool, indexed);
        QFETCH(QStringList, reads);
        // d1 is a plain display, d2 shows the feed with spaces around the match id, d3 has a blank
        // name, d4 belongs to another club, d5 is unpaired, d6 is not an object and d7 holds only
        // its owner.
        RepositoryFixture f(QJsonObject{
            {u"displayDevices"_s,
             QJsonObject{
                 {u"d1"_s, device(u"club-1"_s, u"b-screen"_s, QString())},
                 {u"d2"_s, device(u"club-1"_s, u"Alpha"_s, u" pcs-pro:club-1:main "_s)},
                 {u"d3"_s, device(u"club-1"_s, u"   "_s, QString())},
                 {u"d4"_s, device(u"club-2"_s, u"Other club"_s, QString())},
                 {u"d5"_s, device(QString(), u"Unpaired"_s, QString())},
                 {u"d6"_s, u"not a record"_s},
                 {u"d7"_s, QJsonObject{{u"ownerClubId"_s, u"club-1"_s}}},
             }}});
        if (indexed)
            f.indexDisplaysByOwner();
        f.cloud.emulator().clearRequests();
        // Captured around both listings, so a notice repeated on the second listing would show in
        // the count.
        StandardErrorCapture errors;
        for (int listing = 0; listing < 2; ++listing) {
            const QList<PcsDisplayDevice> devices = awaitTask(f.repository->devices());
            // Only club-1 records that are objects are listed; a blank or missing name falls back
            // to the id, d2's match id is trimmed to feedMatch, and both listings must give the
            // same list in this order.
            QCOMPARE(devices, (QList<PcsDisplayDevice>{{u"d2"_s, u"Alpha"_s, feedMatch},
                                                       {u"d1"_s, u"b-screen"_s, QString()},
                                                       {u"d3"_s, u"d3"_s, QString()},
                                                       {u"d7"_s, u"d7"_s, QString()}}));
        }
        // Ends the capture before the requests are examined.
        const QString said = errors.text();

        QStringList seen;
        for (const auto &request : f.cloud.emulator().requests()) {
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.path, u"/displayDevices.json"_s);
            // The owner query is the one with orderBy; the whole-node read has no query.
            const bool byOwner = request.query.hasQueryItem(u"orderBy"_s);
            if (byOwner) {
                // Both values in JSON, as the service wants them.
                QCOMPARE(request.query.queryItemValue(u"orderBy"_s, QUrl::FullyDecoded), u"\"ownerClubId\""_s);
                QCOMPARE(request.query.queryItemValue(u"equalTo"_s, QUrl::FullyDecoded), u"\"club-1\""_s);
            }
            seen << (byOwner ? u"by owner "_s : u"whole node "_s) + QString::number(request.status);
        }
        QCOMPARE(seen, reads);
        // The repository reads the whole node only after the query was refused.
        QCOMPARE(f.repository->readsAllDisplays(), !indexed);
        // The notice names the index rule once over two listings, and not at all with the index.
        QCOMPARE(said.count(u"\".indexOn\": [\"ownerClubId\"]"_s), indexed ? 0 : 1);
    }

    // The owner is checked on every record the query returns: the server's filter alone is not
    // trusted.
    void theOwnerQueryIsNotTrustedAlone()
    {
        RepositoryFixture f;
        f.indexDisplaysByOwner();
        // The next displayDevices request is answered 200 with records of another club and of no
        // club, as a server ignoring the filter might.
        f.cloud.emulator().failNextRequests(
            1, 200,
            jsonValueText(QJsonObject{{u"d1"_s, device(u"club-1"_s, u"Ours"_s, QString())},
                                      {u"d4"_s, device(u"club-2"_s, u"Theirs"_s, QString())},
                                      {u"d5"_s, device(QString(), u"Nobody's"_s, QString())}}),
            "application/json; charset=utf-8", u"displayDevices"_s);
        // Only the record owned by club-1 is listed.
        QCOMPARE(awaitTask(f.repository->devices()),
                 (QList<PcsDisplayDevice>{{u"d1"_s, u"Ours"_s, QString()}}));
    }

    // Other failures of the owner query are the listing's failures, and keep the query.
    void otherRefusalsOfTheOwnerQuery()
    {
        RepositoryFixture f;
        f.indexDisplaysByOwner();
        // A 400 whose error is not the missing index.
        f.cloud.emulator().failNextRequests(1, 400, "{\"error\" : \"orderBy must be a valid JSON encoded path\"}",
                                            "application/json; charset=utf-8", u"displayDevices"_s);
        // That error's text is the listing's failure.
        QCOMPARE(outcome(f.repository->devices()), u"orderBy must be a valid JSON encoded path"_s);
        // The repository keeps the owner query after it.
        QVERIFY(!f.repository->readsAllDisplays());
        // The next listing succeeds through the query.
        QCOMPARE(outcome(f.repository->devices()), u"ok"_s);
    }

    // Assignment and release against one display "d1" of the club, with its claim.
    void assignAndRelease_data()
    {
        QTest::addColumn<QJsonValue>("deviceRecord");
        QTest::addColumn<QJsonValue>("claim");
        QTest::addColumn<bool>("release");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("deviceMatchAfter");
        QTest::addColumn<QString>("claimMatchAfter");
        const qint64 now = RepositoryFixture::startClock;
        // A claim on d1 for the given match, held by another controller until expiresAt.
        const auto claim = [](const QString &match, qint64 expiresAt) {
            return QJsonValue(QJsonObject{{u"displayId"_s, u"d1"_s},
                                          {u"currentMatchId"_s, match},
                                          {u"controllerSessionId"_s, u"s"_s},
                                          {u"controllerUid"_s, u"u"_s},
                                          {u"expiresAt"_s, expiresAt},
                                          {u"updatedAt"_s, 1}});
        };
        // A display of the club showing nothing, one showing the feed, and one showing another
        // match.
        const QJsonValue free = QJsonValue(device(u"club-1"_s, u"Screen"_s, QString()));
        const QJsonValue showingFeed = QJsonValue(device(u"club-1"_s, u"Screen"_s, feedMatch));
        const QJsonValue showingOther = QJsonValue(device(u"club-1"_s, u"Screen"_s, u"match-9"_s));

        // Assigning a free display writes the feed's match id to the display and to the claim.
        QTest::newRow("assign a free display") << free << QJsonValue() << false << u"ok"_s
                                               << feedMatch << feedMatch;
        // Assigning again while the own live claim holds renews it.
        QTest::newRow("assign again (renewal)") << showingFeed << claim(feedMatch, now + 5)
                                                << false << u"ok"_s << feedMatch << feedMatch;
        // On failure only the before and after records are compared, so the last two columns of
        // failing rows are not used.
        QTest::newRow("assign one showing another match")
            << showingOther << QJsonValue() << false
            << u"Release this display from its current match first."_s << u"match-9"_s
            << QString();
        // A live claim for another match refuses the assignment even though the display record
        // looks free.
        QTest::newRow("live claim for another match wins over a free record")
            << free << claim(u"match-9"_s, now + 5) << false
            << u"Release this display from its current match first."_s << QString()
            << u"match-9"_s;
        // A claim whose expiresAt equals now has lapsed, as with the feed's lease, and is taken
        // over.
        QTest::newRow("lapsed claim for another match does not count")
            << free << claim(u"match-9"_s, now) << false << u"ok"_s << feedMatch << feedMatch;
        QTest::newRow("display of another club")
            << QJsonValue(device(u"club-2"_s, u"Screen"_s, QString())) << QJsonValue() << false
            << u"This display no longer belongs to your club."_s << QString() << QString();
        // The second column, true, asks for a release; a missing display is refused with the same
        // text as another club's.
        QTest::newRow("missing display") << QJsonValue() << QJsonValue() << true
                                         << u"This display no longer belongs to your club."_s
                                         << QString() << QString();
        // A claim with a non-numeric expiresAt fails the assignment.
        QTest::newRow("claim expiresAt not a number")
            << free << QJsonValue(QJsonObject{{u"expiresAt"_s, u"x"_s}}) << false
            << u"The stored record's expiresAt is not a number."_s << QString() << QString();
        // Releasing a display that shows the feed clears the display and blanks the claim.
        QTest::newRow("release a display showing the feed")
            << showingFeed << claim(feedMatch, now + 5) << true << u"ok"_s << QString()
            << QString();
        // The display is cleared, but the lapsed claim naming another match is left as it was.
        QTest::newRow("release with a lapsed claim naming something else")
            << showingFeed << claim(u"match-9"_s, now - 1) << true << u"ok"_s << QString()
            << u"match-9"_s;
        // A display not showing the feed cannot be released by this companion.
        QTest::newRow("release one no longer showing the feed")
            << free << QJsonValue() << true
            << u"This display is no longer showing this PCS Pro feed."_s << QString()
            << QString();
    }

    void assignAndRelease()
    {
        QFETCH(QJsonValue, deviceRecord);
        QFETCH(QJsonValue, claim);
        QFETCH(bool, release);
        QFETCH(QString, expected);
        QFETCH(QString, deviceMatchAfter);
        QFETCH(QString, claimMatchAfter);
        RepositoryFixture f;
        // Seeds both records; a null value leaves the path empty.
        f.cloud.emulator().setValue(u"displayDevices/d1"_s, deviceRecord);
        f.cloud.emulator().setValue(u"displayClaims/d1"_s, claim);
        const QJsonValue deviceBefore = f.stored(u"displayDevices/d1"_s);
        const QJsonValue claimBefore = f.stored(u"displayClaims/d1"_s);

        // The second argument selects a release instead of an assignment.
        QCOMPARE(outcome(f.repository->assign(u"d1"_s, release)), expected);

        const QJsonObject deviceAfter = object(f.stored(u"displayDevices/d1"_s));
        const QJsonObject claimAfter = object(f.stored(u"displayClaims/d1"_s));
        // A refusal writes nothing to either record.
        if (expected != u"ok"_s) {
            QCOMPARE(f.stored(u"displayDevices/d1"_s), deviceBefore);
            QCOMPARE(f.stored(u"displayClaims/d1"_s), claimBefore);
            return;
        }
        QCOMPARE(deviceAfter[u"currentMatchId"_s].toString(), deviceMatchAfter);
        // Every successful change stamps the display with the clock.
        QCOMPARE(deviceAfter[u"updatedAt"_s].toInteger(), RepositoryFixture::startClock);
        QCOMPARE(deviceAfter[u"model"_s].toString(), u"LX-9"_s); // other members untouched
        QCOMPARE(deviceAfter[u"friendlyName"_s].toString(), u"Screen"_s);
        QCOMPARE(claimAfter[u"currentMatchId"_s].toString(), claimMatchAfter);
        if (!release) {
            // An assignment clears lastDetachedMatchId.
            QCOMPARE(deviceAfter[u"lastDetachedMatchId"_s].toString(), QString());
            // The claim written by an assignment names this session and the signed-in user and
            // holds for 120000 ms from the clock.
            QCOMPARE(claimAfter,
                     (QJsonObject{{u"displayId"_s, u"d1"_s},
                                  {u"currentMatchId"_s, feedMatch},
                                  {u"controllerSessionId"_s, f.repository->sessionId()},
                                  {u"controllerUid"_s, u"scorer-uid"_s},
                                  {u"expiresAt"_s, RepositoryFixture::startClock + 120000},
                                  {u"updatedAt"_s, RepositoryFixture::startClock}}));
        } else {
            // A release keeps lastDetachedMatchId as it was.
            QCOMPARE(deviceAfter[u"lastDetachedMatchId"_s].toString(), u"old"_s);
            // A blanked claim is checked only where a claim existed and the row expects it
            // cleared.
            if (claimMatchAfter.isEmpty() && claim.isObject())
                QCOMPARE(claimAfter,
                         (QJsonObject{{u"displayId"_s, u"d1"_s},
                                      {u"currentMatchId"_s, QString()},
                                      {u"controllerSessionId"_s, QString()},
                                      {u"controllerUid"_s, QString()},
                                      {u"expiresAt"_s, 0},
                                      {u"updatedAt"_s, RepositoryFixture::startClock}}));
        }
    }

    void assignmentNeedsAUser()
    {
        RepositoryFixture f;
        f.cloud.emulator().setValue(u"displayDevices/d1"_s,
                                    device(u"club-1"_s, u"Screen"_s, QString()));
        // Signing out after seeding, so the display exists when the assignment tries to read it.
        f.auth.signOut();
        // The default rules let only signed-in users read: the reads are refused first.
        QCOMPARE(outcome(f.repository->assign(u"d1"_s, false)),
                 u"Firebase denied this database request. Check that the signed-in account has "
                 u"access to the selected club."_s);
        // The display's record is left unassigned.
        QVERIFY(object(f.stored(u"displayDevices/d1"_s))[u"currentMatchId"_s].toString().isEmpty());
    }

    void renewsExactlyTheDisplaysShowingTheFeed()
    {
        RepositoryFixture f(QJsonObject{
            {u"displayDevices"_s,
             QJsonObject{{u"d1"_s, device(u"club-1"_s, u"Zulu"_s, feedMatch)},
                         {u"d2"_s, device(u"club-1"_s, u"alpha"_s, feedMatch)},
                         {u"d3"_s, device(u"club-1"_s, u"Middle"_s, QString())}}}});
        f.indexDisplaysByOwner();
        // The listing tells the repository which displays show the feed.
        awaitTask(f.repository->devices()); // as the controller lists before renewing
        f.cloud.emulator().clearRequests();
        awaitTask(f.repository->renewAssignedDisplays());
        QStringList patched;
        QStringList read;
        for (const auto &request : f.cloud.emulator().requests()) {
            // PATCH bodies carry the renewals; every other request is a read.
            if (request.method == "PATCH")
                patched << QString::fromUtf8(request.body);
            else
                read << request.path;
        }
        // Only the two displays showing the feed are renewed; d3 is not.
        QCOMPARE(patched.size(), 2);
        // Renewals follow the listing's order by name, ignoring case.
        QVERIFY(patched[0].contains(u"displayClaims/d2"_s)); // "alpha" before "Zulu"
        QVERIFY(patched[1].contains(u"displayClaims/d1"_s));
        // Each display by its id, never the whole node.
        QCOMPARE(read, (QStringList{u"/displayDevices/d2.json"_s, u"/displayDevices/d1.json"_s,
                                    u"/displayClaims/d2.json"_s, u"/displayClaims/d1.json"_s}));
        // The renewed claim holds for 120000 ms from the clock.
        QCOMPARE(object(f.stored(u"displayClaims/d1"_s))[u"expiresAt"_s].toInteger(),
                 RepositoryFixture::startClock + 120000);
        // A display not showing the feed gets no claim.
        QVERIFY(f.stored(u"displayClaims/d3"_s).isNull());
    }

    // A renewal pass reads only the displays this companion assigned and has not released, and
    // those its last listing showed with the feed; one that no longer shows the feed is read once
    // more, left alone and forgotten.
    void renewalReadsOnlyTheDisplaysOfThisFeed()
    {
        RepositoryFixture f(QJsonObject{
            {u"displayDevices"_s,
             QJsonObject{{u"d1"_s, device(u"club-1"_s, u"One"_s, QString())},
                         {u"d2"_s, device(u"club-1"_s, u"Two"_s, feedMatch)},
                         {u"d3"_s, device(u"club-1"_s, u"Three"_s, QString())}}}});
        f.indexDisplaysByOwner();
        // What a pass read and renewed: "read d1", "renew d1", ...
        const auto pass = [&] {
            f.cloud.emulator().clearRequests();
            awaitTask(f.repository->renewAssignedDisplays());
            QStringList seen;
            for (const auto &request : f.cloud.emulator().requests()) {
                if (request.method == "PATCH") {
                    // A PATCH body's keys are paths such as "displayClaims/d1/..."; the second
                    // path section is the display id.
                    const QStringList keys = QJsonDocument::fromJson(request.body).object().keys();
                    seen << u"renew "_s + keys.first().section(u'/', 1, 1);
                } else if (request.path.startsWith(u"/displayDevices/"_s)) {
                    // "/displayDevices/d1.json" gives "d1.json" from its third section and "d1"
                    // before the dot.
                    seen << u"read "_s + request.path.section(u'/', 2).section(u'.', 0, 0);
                } else if (!request.path.startsWith(u"/displayClaims/"_s)) {
                    seen << u"other "_s + request.path;
                }
            }
            return seen;
        };

        // With nothing assigned and nothing listed, a pass sends nothing.
        QCOMPARE(pass(), QStringList()); // nothing assigned, nothing listed
        awaitTask(f.repository->assign(u"d1"_s, false));
        // The assigned display is read and renewed.
        QCOMPARE(pass(), (QStringList{u"read d1"_s, u"renew d1"_s}));
        awaitTask(f.repository->devices()); // d1 and d2 show the feed
        // The listing adds d2, so both are read and renewed.
        QCOMPARE(pass(), (QStringList{u"read d1"_s, u"read d2"_s, u"renew d1"_s, u"renew d2"_s}));

        // Another companion took d2 off the feed: read once more, then forgotten.
        f.cloud.emulator().setValue(u"displayDevices/d2/currentMatchId"_s, QString());
        // d2 no longer shows the feed: it is read but not renewed.
        QCOMPARE(pass(), (QStringList{u"read d1"_s, u"read d2"_s, u"renew d1"_s}));
        // The next pass no longer reads it.
        QCOMPARE(pass(), (QStringList{u"read d1"_s, u"renew d1"_s}));

        // After the release d1 is no longer renewed either.
        awaitTask(f.repository->assign(u"d1"_s, true));
        QCOMPARE(pass(), QStringList());
        // d3 was never assigned or listed with the feed, so it has no claim.
        QVERIFY(f.stored(u"displayClaims/d3"_s).isNull());
    }

    // The database client belongs to the session, which may end while a display operation waits
    // for an answer: the operation goes on over the repository's own connection and never
    // touches the client again.
    void theSessionsClientMayGoMidOperation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("assign") << u"assign"_s;
        QTest::newRow("release") << u"release"_s;
        QTest::newRow("renew") << u"renew"_s;
    }

    void theSessionsClientMayGoMidOperation()
    {
        QFETCH(QString, operation);
        // d1 is free for an assignment and shows the feed for a release or renewal.
        RepositoryFixture f(QJsonObject{
            {u"displayDevices"_s,
             QJsonObject{{u"d1"_s, device(u"club-1"_s, u"One"_s,
                                         operation == u"assign"_s ? QString() : feedMatch)}}}});
        f.indexDisplaysByOwner();
        // The repository's own network manager, whose finished signal tells the test when the
        // display's record has arrived.
        QNetworkAccessManager network;
        // The session's database client, owned here so the test can destroy it mid-operation.
        auto client = std::make_unique<RealtimeDatabaseRestClient>(f.cloud.endpoint(), &f.auth, &network);
        PcsProCompanionRepository::Options options;
        options.network = &network;
        options.localClock = [&f] { return f.clock; };
        // The repository gets the client and the fixture's clock through options.
        PcsProCompanionRepository repository(&f.auth, u"club-1"_s, client.get(), options);
        // A renewal renews only displays its last listing showed with the feed.
        if (operation == u"renew"_s)
            awaitTask(repository.devices());

        // The session ends the moment the display's record has arrived, before the operation
        // takes it up.
        QObject context;
        // context bounds the connection's lifetime; the slot destroys the client as soon as the
        // display's record has been received.
        QObject::connect(&network, &QNetworkAccessManager::finished, &context, [&](QNetworkReply *reply) {
            if (reply->url().path() == u"/displayDevices/d1.json"_s)
                client.reset();
        });
        const QString result = outcome(operation == u"renew"_s ? repository.renewAssignedDisplays()
                                                                : repository.assign(u"d1"_s, operation == u"release"_s));
        // The operation still succeeds without the client.
        QCOMPARE(result, u"ok"_s);
        // The client is gone, so the record did arrive through this network manager.
        QVERIFY(!client);
        const QJsonObject claim = object(f.stored(u"displayClaims/d1"_s));
        // A release cleared the display; the other operations left it showing the feed.
        QCOMPARE(object(f.stored(u"displayDevices/d1"_s))[u"currentMatchId"_s].toString(),
                 operation == u"release"_s ? QString() : feedMatch);
        // An assignment or renewal wrote a claim lasting 120000 ms.
        if (operation != u"release"_s)
            QCOMPARE(claim[u"expiresAt"_s].toInteger(), RepositoryFixture::startClock + 120000);
    }

    void branding()
    {
        RepositoryFixture f;
        // With nothing stored, the branding is empty.
        QCOMPARE(awaitTask(f.repository->branding()), ScoreboardBranding());
        awaitTask(f.repository->saveBranding({u"data:image/png;base64,AAA="_s, u"sponsor"_s}));
        f.clock += 10;
        // A removed logo is stored as an empty string, and updatedAt takes the moved clock.
        awaitTask(f.repository->saveBranding({QString(), u"sponsor"_s}));
        QCOMPARE(f.stored(u"pcsProBranding/club-1"_s),
                 QJsonValue(QJsonObject{{u"ownerUid"_s, u"scorer-uid"_s},
                                        {u"teamLogoDataUrl"_s, QString()},
                                        {u"sponsorLogoDataUrl"_s, u"sponsor"_s},
                                        {u"updatedAt"_s, RepositoryFixture::startClock + 10}}));
        // A stored value with spaces around it.
        f.cloud.emulator().setValue(u"pcsProBranding/club-1/teamLogoDataUrl"_s,
                                    u"  data:x  "_s);
        // Reading trims the spaces.
        QCOMPARE(awaitTask(f.repository->branding()),
                 (ScoreboardBranding{u"data:x"_s, u"sponsor"_s}));
    }

    // A save writes only the logo that changed (with "updatedAt" and "ownerUid"), so the other
    // logo survives: whether or not the record was read, and whatever another companion saved
    // meanwhile.
    void brandingSavesOnlyTheChangedLogo_data()
    {
        QTest::addColumn<bool>("read");            // branding() succeeded first
        QTest::addColumn<QStringList>("passed");   // team, sponsor handed to saveBranding
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("stored");   // team, sponsor afterwards
        QTest::addColumn<QStringList>("written");  // the members the update wrote
        // The refusal for a removal when the stored logos were never read.
        const QString refused = u"The club's logos have not been loaded yet, so no logo was "
                                u"removed. Restart Scoriva Dudu once the internet connection works."_s;
        // Only the team logo differs from what was read, so only it is sent and the sponsor's S9
        // survives.
        QTest::newRow("read, team changed")
            << true << QStringList{u"T2"_s, u"S1"_s} << u"ok"_s << QStringList{u"T2"_s, u"S9"_s}
            << QStringList{u"teamLogoDataUrl"_s};
        // An empty sponsor after a read is a removal, sent as an empty string.
        QTest::newRow("read, sponsor removed")
            << true << QStringList{u"T1"_s, QString()} << u"ok"_s << QStringList{u"T1"_s, QString()}
            << QStringList{u"sponsorLogoDataUrl"_s};
        // Nothing differs from what was read, so no request is sent and updatedAt stays 1.
        QTest::newRow("read, nothing changed: nothing sent")
            << true << QStringList{u"T1"_s, u"S1"_s} << u"ok"_s << QStringList{u"T1"_s, u"S9"_s}
            << QStringList{};
        // Without a read, an empty sponsor is not taken as a removal; only the team logo is
        // written.
        QTest::newRow("never read, team set: the sponsor is not blanked")
            << false << QStringList{u"T2"_s, QString()} << u"ok"_s << QStringList{u"T2"_s, u"S9"_s}
            << QStringList{u"teamLogoDataUrl"_s};
        // Without a read, a removal cannot be told from a logo never loaded, so nothing is
        // written.
        QTest::newRow("never read, a removal: refused")
            << false << QStringList{QString(), QString()} << refused
            << QStringList{u"T1"_s, u"S9"_s} << QStringList{};
    }

    void brandingSavesOnlyTheChangedLogo()
    {
        QFETCH(bool, read);
        QFETCH(QStringList, passed);
        QFETCH(QString, result);
        QFETCH(QStringList, stored);
        QFETCH(QStringList, written);
        // The stored branding has T1 and S1, from another owner, updated at 1.
        RepositoryFixture f(QJsonObject{
            {u"pcsProBranding"_s,
             QJsonObject{{u"club-1"_s, QJsonObject{{u"ownerUid"_s, u"someone"_s},
                                                  {u"teamLogoDataUrl"_s, u"T1"_s},
                                                  {u"sponsorLogoDataUrl"_s, u"S1"_s},
                                                  {u"updatedAt"_s, 1}}}}}});
        if (read)
            QCOMPARE(awaitTask(f.repository->branding()), (ScoreboardBranding{u"T1"_s, u"S1"_s}));
        // Another companion changes the sponsor logo meanwhile.
        f.cloud.emulator().setValue(u"pcsProBranding/club-1/sponsorLogoDataUrl"_s, u"S9"_s);
        // Only the save's requests are counted.
        f.cloud.emulator().clearRequests();

        QCOMPARE(outcome(f.repository->saveBranding({passed[0], passed[1]})), result);
        const QJsonObject record = object(f.stored(u"pcsProBranding/club-1"_s));
        QCOMPARE((QStringList{record[u"teamLogoDataUrl"_s].toString(),
                              record[u"sponsorLogoDataUrl"_s].toString()}),
                 stored);
        const auto requests = f.cloud.emulator().requests();
        // No write means no request at all.
        if (written.isEmpty()) {
            QVERIFY(requests.isEmpty());
            QCOMPARE(record[u"updatedAt"_s].toInteger(), 1);
            return;
        }
        // A save is one PATCH.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("PATCH"));
        // The PATCH keys are full paths; ownerUid and updatedAt go with every changed logo.
        QStringList expectedKeys{u"pcsProBranding/club-1/ownerUid"_s,
                                 u"pcsProBranding/club-1/updatedAt"_s};
        for (const QString &member : written)
            expectedKeys << u"pcsProBranding/club-1/"_s + member;
        // QJsonObject::keys() returns sorted keys, so the expected list is sorted too.
        expectedKeys.sort();
        QCOMPARE(QJsonDocument::fromJson(requests[0].body).object().keys(), expectedKeys);
        QCOMPARE(record[u"updatedAt"_s].toInteger(), RepositoryFixture::startClock);
        // The saving user becomes the owner.
        QCOMPARE(record[u"ownerUid"_s].toString(), u"scorer-uid"_s);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(PcsProCompanionRepositoryTest)
#include "pcs_pro_companion_repository_test.moc"
