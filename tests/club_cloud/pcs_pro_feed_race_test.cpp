// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Two companions of one club racing for the live feed over and over, with conflicts injected by
// the cloud: the feed never has two owners, and a session's sequence never goes backwards. Both
// publish by one conditional PUT against the ETag of their last write when they have one, and a
// companion whose cached ETag went stale falls back to the read-decide-write transaction.
#include "common/repository_fixture.h"
#include "common/wait_until.h"

#include "core/errors.h"

#include <QRandomGenerator>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

const QString refusal =
    u"This club already has an active PCS Pro companion. Exit it or wait one minute."_s;

struct Attempt
{
    bool done = false;
    bool published = false;
    QString failure;
};

QCoro::Task<> publishInto(PcsProCompanionRepository *repository, Attempt *attempt, qint64 runs)
{
    try {
        co_await repository->publish(sampleRecord(runs));
        attempt->published = true;
    } catch (const std::exception &failure) {
        attempt->failure = failureStatusText(failure);
    }
    attempt->done = true;
}

} // namespace

class PcsProFeedRaceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void neverTwoOwners()
    {
        RepositoryFixture f;
        // Each companion signs in as its own user, so that the cloud's request log tells whose
        // request each one was.
        const QString tokens[2] = {CloudEmulatorFixture::idToken(u"scorer-uid"_s),
                                   CloudEmulatorFixture::idToken(u"scorer-2"_s)};
        f.auth.setToken(tokens[0]);
        TestAuthenticationService secondAuth;
        secondAuth.signIn(u"scorer-2"_s, tokens[1]);
        const auto second = f.makeRepository(cloudRequestTimeLimit, feedWriteTimeLimit, &secondAuth);
        PcsProCompanionRepository *companions[2] = {f.repository.get(), second.get()};
        const QString feedPath = u"pcsProFeeds/club-1/main"_s;
        auto *random = QRandomGenerator::global();

        QString lastOwner;
        qint64 lastSequence = 0;
        int takeovers = 0;
        int conflictsSurvived = 0;
        int fastPaths = 0;      // publishes that began with the conditional PUT alone
        int staleFastPaths = 0; // ... against an ETag the record no longer had
        for (int round = 0; round < 200; ++round) {
            // Every few rounds the lease lapses, so both may try to take the feed at once.
            if (round % 4 == 0)
                f.clock += 61000;
            else
                f.clock += 1000;
            const int conflicts = int(random->bounded(4));
            f.cloud.emulator().conflictNextConditionalWrites(conflicts);
            // Every eighth round only the companion that does not hold the feed publishes: it
            // takes the lapsed lease alone, and the holder's cached ETag goes stale.
            const bool alone = round % 8 == 0 && !lastOwner.isEmpty();
            const QByteArray etagBefore = f.cloud.emulator().etag(feedPath);
            f.cloud.emulator().clearRequests();

            Attempt attempts[2];
            // Both start before either finishes; the order of starting alternates.
            const int first = alone ? (lastOwner == companions[0]->sessionId() ? 1 : 0) : round % 2;
            auto a = publishInto(companions[first], &attempts[first], round);
            std::optional<QCoro::Task<>> b;
            if (alone)
                attempts[1 - first].done = true;
            else
                b = publishInto(companions[1 - first], &attempts[1 - first], round);
            QVERIFY(pollUntil([&] { return attempts[0].done && attempts[1].done; }, 20000));
            f.cloud.emulator().clearFaults();

            // Whose requests were which: the first of a companion's requests tells its path.
            for (const QString &token : tokens) {
                std::optional<emulator::CloudEmulator::RecordedRequest> firstRequest;
                for (const auto &request : f.cloud.emulator().requests()) {
                    if (request.query.queryItemValue(u"auth"_s, QUrl::FullyDecoded) == token) {
                        firstRequest = request;
                        break;
                    }
                }
                if (!firstRequest || firstRequest->method != "PUT")
                    continue;
                ++fastPaths;
                if (firstRequest->headers.value("if-match") != etagBefore) {
                    ++staleFastPaths;
                    QCOMPARE(firstRequest->status, 412); // a stale ETag never writes
                }
            }

            const int winners = int(attempts[0].published) + int(attempts[1].published);
            QVERIFY2(winners <= 1, qPrintable(u"round "_s + QString::number(round)));
            for (const Attempt &attempt : attempts) {
                if (!attempt.published && !attempt.failure.isEmpty())
                    QVERIFY2(attempt.failure.contains(u"active PCS Pro companion"_s) ||
                                 attempt.failure ==
                                     u"The scoreboard changed concurrently. Please try again."_s,
                             qPrintable(attempt.failure));
            }

            const QJsonObject record = f.stored(feedPath).toObject();
            const QString owner = record[u"sessionId"_s].toString();
            const qint64 sequence = record[u"sequence"_s].toInteger();
            QVERIFY(owner == companions[0]->sessionId() || owner == companions[1]->sessionId());
            QVERIFY(record[u"expiresAt"_s].toInteger() > f.clock);
            if (winners == 1) {
                const int winner = attempts[0].published ? 0 : 1;
                QCOMPARE(owner, companions[winner]->sessionId());
                QCOMPARE(record[u"snapshot"_s].toObject(), sampleSnapshot(round)->toJsonObject());
                if (owner == lastOwner) {
                    QCOMPARE(sequence, lastSequence + 1);
                } else {
                    QCOMPARE(sequence, 1);
                    ++takeovers;
                }
                if (conflicts > 0)
                    ++conflictsSurvived;
            } else {
                // Nobody wrote: the record is exactly as the last winner left it.
                QCOMPARE(owner, lastOwner);
                QCOMPARE(sequence, lastSequence);
            }
            lastOwner = owner;
            lastSequence = sequence;
        }
        // The race really was run both ways, on both paths.
        QVERIFY(takeovers > 1);
        QVERIFY(conflictsSurvived > 10);
        QVERIFY2(fastPaths > 50, qPrintable(QString::number(fastPaths)));
        QVERIFY2(staleFastPaths >= 10, qPrintable(QString::number(staleFastPaths)));
    }

    // A companion whose cached ETag went stale: its conditional PUT is refused (412), and the
    // transaction that follows decides on what is stored now.
    void staleCachedEtag()
    {
        RepositoryFixture f;
        const auto b = f.makeRepository();
        PcsProCompanionRepository &a = *f.repository;
        const QString feedPath = u"pcsProFeeds/club-1/main"_s;
        const auto publish = [&](PcsProCompanionRepository &companion, qint64 runs) {
            return outcome(companion.publish(sampleRecord(runs)));
        };
        const auto methods = [&] {
            QStringList seen;
            for (const auto &request : f.cloud.emulator().requests())
                seen << QString::fromLatin1(request.method) + u' ' + QString::number(request.status);
            f.cloud.emulator().clearRequests();
            return seen;
        };

        QCOMPARE(publish(a, 1), u"ok"_s);
        f.clock += 61000; // A's lease lapses; B takes the feed
        QCOMPARE(publish(*b, 2), u"ok"_s);
        methods();
        QCOMPARE(publish(a, 3), refusal);
        QCOMPARE(methods(), (QStringList{u"PUT 412"_s, u"GET 200"_s}));
        QCOMPARE(f.stored(feedPath)[u"sessionId"_s].toString(), b->sessionId());

        awaitTask(b->stop()); // B's ETag now names the stopped record
        QCOMPARE(publish(a, 4), u"ok"_s); // A takes the stopped feed over
        methods();
        QCOMPARE(publish(*b, 5), refusal);
        QCOMPARE(methods(), (QStringList{u"PUT 412"_s, u"GET 200"_s}));
        const QJsonObject record = f.stored(feedPath).toObject();
        QCOMPARE(record[u"sessionId"_s].toString(), a.sessionId());
        QCOMPARE(record[u"sequence"_s].toInteger(), 1);
        QCOMPARE(record[u"snapshot"_s].toObject(), sampleSnapshot(4)->toJsonObject());
    }
};

QTEST_GUILESS_MAIN(PcsProFeedRaceTest)
#include "pcs_pro_feed_race_test.moc"
