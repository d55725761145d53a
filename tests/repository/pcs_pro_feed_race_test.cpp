// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Two companions of one club racing for the live feed over and over, with conflicts injected by
// the cloud: the feed never has two owners, and a session's sequence never goes backwards.
#include "repository_fixture.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

struct Attempt
{
    bool done = false;
    bool published = false;
    QString failure;
};

QCoro::Task<> publishInto(PcsProCompanionRepository *repository, Attempt *attempt, qint64 runs)
{
    try {
        co_await repository->publish(sampleSnapshot(runs), u"detailed"_s, u"standard"_s,
                                     u"live"_s, u"default"_s);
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
        const auto second = f.makeRepository();
        PcsProCompanionRepository *companions[2] = {f.repository.get(), second.get()};
        const QString feedPath = u"pcsProFeeds/club-1/main"_s;
        auto *random = QRandomGenerator::global();

        QString lastOwner;
        qint64 lastSequence = 0;
        int takeovers = 0;
        int conflictsSurvived = 0;
        for (int round = 0; round < 200; ++round) {
            // Every few rounds the lease lapses, so both may try to take the feed at once.
            if (round % 4 == 0)
                f.clock += 61000;
            else
                f.clock += 1000;
            const int conflicts = int(random->bounded(4));
            f.cloud.emulator().conflictNextConditionalWrites(conflicts);

            Attempt attempts[2];
            // Both start before either finishes; the order of starting alternates.
            const int first = round % 2;
            auto a = publishInto(companions[first], &attempts[first], round);
            auto b = publishInto(companions[1 - first], &attempts[1 - first], round);
            QDeadlineTimer deadline(20000);
            while (!(attempts[0].done && attempts[1].done) && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            QVERIFY(attempts[0].done && attempts[1].done);
            f.cloud.emulator().clearFaults();

            const int winners = int(attempts[0].published) + int(attempts[1].published);
            QVERIFY2(winners <= 1, qPrintable(u"round "_s + QString::number(round)));
            for (const Attempt &attempt : attempts) {
                if (!attempt.published)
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
        // The race really was run both ways.
        QVERIFY(takeovers > 1);
        QVERIFY(conflictsSurvived > 10);
    }
};

QTEST_GUILESS_MAIN(PcsProFeedRaceTest)
#include "pcs_pro_feed_race_test.moc"
