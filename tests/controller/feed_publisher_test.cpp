// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's live feed while sharing, alone: a real repository against the local cloud emulator,
// a temporary preference store, the publication the test sets as the current one, and clocks
// that move only when the test moves them.
#include "features/club_cloud/data/pcs_pro_companion_repository.h"
#include "features/companion/presentation/companion_status.h"
#include "features/companion/presentation/feed_publisher.h"
#include "part_fixture.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

const QString refusal =
    u"This club already has an active PCS Pro companion. Exit it or wait one minute."_s;

// A publisher of club "club-1"'s feed sharing `current`, the PCS Pro score 10/1 to begin with.
class FeedFixture : public CompanionCloudFixture
{
public:
    explicit FeedFixture(const QJsonValue &seed = QJsonValue(),
                         std::chrono::milliseconds feedTimeLimit = feedWriteTimeLimit)
        : CompanionCloudFixture(seed),
          repository(repo.makeRepository(cloudRequestTimeLimit, feedTimeLimit))
    {
    }

    // Lets the feed writes under way and waiting finish.
    void settle()
    {
        waitUntil([this] { return !publisher.busy(); });
    }

    // The last `published` told: (ok, recovered).
    [[nodiscard]] std::pair<bool, bool> lastPublished() const
    {
        if (published.isEmpty())
            return {false, false};
        return {published.last().at(0).toBool(), published.last().at(1).toBool()};
    }

    std::unique_ptr<PcsProCompanionRepository> repository;
    CompanionStatus status{u"Starting companion…"_s, StatusKind::Progress};
    FeedPublication current{.snapshot = sampleSnapshot(10),
                            .layout = u"detailed"_s,
                            .scale = u"standard"_s,
                            .sourceStatus = u"live"_s,
                            .theme = u"default"_s,
                            .sourceName = u"pcsPro"_s,
                            .sourceLabel = u"PCS Pro"_s,
                            .sourceWarning = QString()};
    // The steady clock and the local time of a write are the test's clock.
    FeedPublisher publisher{*repository, status, preferences, [this] { return current; },
                            FeedPublisher::Clocks{.steady = [this] { return repo.clock; },
                                                  .local = [this] {
                                                      return QDateTime::fromMSecsSinceEpoch(
                                                          repo.clock, Qt::UTC);
                                                  }}};
    QSignalSpy sharingChanged{&publisher, &FeedPublisher::sharingChanged};
    QSignalSpy published{&publisher, &FeedPublisher::published};
};

void shareBluetooth(FeedFixture &f, qint64 runs)
{
    f.current.snapshot = bluetoothScore(runs);
    f.current.sourceName = u"playCricketBluetooth"_s;
    f.current.sourceLabel = u"Play-Cricket Scorer"_s;
}

} // namespace

class FeedPublisherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Sharing turned on and off, remembered for the next start unless told otherwise (the
    // companion's own resume and exit leave the choice as it was).
    void startAndStopSharingRemember_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::newRow("by the scorer") << true;
        QTest::newRow("at resume and exit") << false;
    }
    void startAndStopSharingRemember()
    {
        QFETCH(bool, remember);
        FeedFixture f;
        QSignalSpy lastSent(&f.publisher, &FeedPublisher::lastSentAtChanged);
        auto starting = f.publisher.start(remember);
        QCOMPARE(f.status.text(), u"Connecting to Firebase…"_s);
        QCOMPARE(f.status.kind(), StatusKind::Progress);
        QVERIFY(f.publisher.sharing());
        QCOMPARE(f.sharingChanged.size(), 1);
        QCOMPARE(f.preferences->text(u"companionScoreSource"_s),
                 remember ? std::optional(u"pcsPro"_s) : std::nullopt);
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s),
                 remember ? std::optional(true) : std::nullopt);
        awaitTask(std::move(starting));
        QCOMPARE(f.status.text(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(f.status.kind(), StatusKind::Live);
        QCOMPARE(f.feedRuns(), 10);
        QCOMPARE(f.feedStatus(), u"live"_s);
        QCOMPARE(f.lastPublished(), std::pair(true, false));
        QCOMPARE(lastSent.size(), 1);
        QCOMPARE(f.publisher.lastSentAt(), QDateTime::fromMSecsSinceEpoch(f.repo.clock, Qt::UTC));

        awaitTask(f.publisher.stop(remember));
        QVERIFY(!f.publisher.sharing());
        QCOMPARE(f.sharingChanged.size(), 2);
        QCOMPARE(f.status.text(), u"Sharing stopped. Displays retain the last score."_s);
        QCOMPARE(f.status.kind(), StatusKind::Ready);
        QCOMPARE(f.feedStatus(), u"stopped"_s);
        QCOMPARE(f.feed().value(u"expiresAt"_s).toDouble(), 0.0);
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s),
                 remember ? std::optional(false) : std::nullopt);
        const qint64 sequence = f.feedSequence();
        f.repo.clock += 11000; // not even the refresh publishes any more
        awaitTask(f.publisher.publishIfNeeded());
        awaitTask(f.publisher.publishIfNeeded(true));
        QCOMPARE(f.feedSequence(), sequence);
    }

    void startSharingWithoutAScoreDoesNothing()
    {
        FeedFixture f;
        f.current.snapshot = nullptr;
        QSignalSpy status(&f.status, &CompanionStatus::changed);
        awaitTask(f.publisher.start());
        QVERIFY(!f.publisher.sharing());
        QCOMPARE(f.sharingChanged.size(), 0);
        QCOMPARE(status.size(), 0);
        QVERIFY(!f.preferences->boolean(u"pcsProResumeSharing"_s).has_value());
        QCOMPARE(f.repo.requestCount(), 0);
    }

    // A write is due when the publish key (score, source status, theme, layout, scale) changes;
    // `forgetLastPublished` makes the next one due whatever its key.
    void publishesWhenTheKeyChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("published");
        QTest::newRow("score") << u"score"_s << true;
        QTest::newRow("source status") << u"sourceStatus"_s << true;
        QTest::newRow("theme") << u"theme"_s << true;
        QTest::newRow("layout") << u"layout"_s << true;
        QTest::newRow("scale") << u"scale"_s << true;
        QTest::newRow("the source's label alone") << u"sourceLabel"_s << false;
        QTest::newRow("nothing") << QString() << false;
    }
    void publishesWhenTheKeyChanges()
    {
        QFETCH(QString, change);
        QFETCH(bool, published);
        FeedFixture f;
        awaitTask(f.publisher.start());
        QCOMPARE(f.feedSequence(), 1);
        FeedPublication &p = f.current;
        if (change == u"score")
            p.snapshot = sampleSnapshot(11);
        else if (change == u"sourceStatus")
            p.sourceStatus = u"file-error"_s;
        else if (change == u"theme")
            p.theme = u"red"_s;
        else if (change == u"layout")
            p.layout = u"minimal"_s;
        else if (change == u"scale")
            p.scale = u"large"_s;
        else if (change == u"sourceLabel")
            p.sourceLabel = u"Another label"_s;
        f.repo.clock += 1000;
        awaitTask(f.publisher.publishIfNeeded());
        QCOMPARE(f.feedSequence(), published ? 2 : 1);
        if (published) {
            const QJsonObject feed = f.feed();
            QCOMPARE(f.feedRuns(), p.snapshot->runs);
            QCOMPARE(feed.value(u"sourceStatus"_s).toString(), p.sourceStatus);
            QCOMPARE(feed.value(u"theme"_s).toString(), p.theme);
            QCOMPARE(feed.value(u"layout"_s).toString(), p.layout);
            QCOMPARE(feed.value(u"scale"_s).toString(), p.scale);
        }
        f.publisher.forgetLastPublished();
        awaitTask(f.publisher.publishIfNeeded());
        QCOMPARE(f.feedSequence(), published ? 3 : 2);
    }

    void unchangedScoreIsRepublishedEveryTenSeconds()
    {
        FeedFixture f;
        awaitTask(f.publisher.start());
        QCOMPARE(f.feedSequence(), 1);
        for (int round = 2; round <= 3; ++round) {
            f.repo.clock += 9999;
            awaitTask(f.publisher.publishIfNeeded());
            QCOMPARE(f.feedSequence(), round - 1);
            f.repo.clock += 1;
            awaitTask(f.publisher.publishIfNeeded());
            QCOMPARE(f.feedSequence(), round);
        }
        // The lease moves on with every refresh.
        QCOMPARE(qint64(f.feed().value(u"expiresAt"_s).toDouble()), f.repo.clock + 60000);
    }

    // The source's failure is told with the score it still shares, as the source stands when
    // the write ends.
    void sourceWarningIsToldWithTheScore()
    {
        FeedFixture f;
        f.current.sourceStatus = u"file-error"_s;
        f.current.sourceWarning = ScoreFolderFixture::missingFileStatus(f.filePath);
        awaitTask(f.publisher.start());
        QCOMPARE(f.feedStatus(), u"file-error"_s);
        QCOMPARE(f.status.text(), QString(f.current.sourceWarning +
                                          u" Displays retain the last valid score."_s));
        QCOMPARE(f.status.kind(), StatusKind::Failure);
        QVERIFY(f.publisher.sharing());

        f.current.sourceStatus = u"live"_s;
        f.current.sourceWarning.clear();
        awaitTask(f.publisher.publishIfNeeded());
        QCOMPARE(f.feedStatus(), u"live"_s);
        QCOMPARE(f.status.text(), u"Sharing live from PCS Pro."_s);
    }

    void refusalByAnotherCompanionEndsSharing()
    {
        FeedFixture f(QJsonObject{
            {u"pcsProFeeds"_s,
             QJsonObject{{u"club-1"_s,
                          QJsonObject{{u"main"_s,
                                       QJsonObject{{u"sessionId"_s, u"someone-else"_s},
                                                   {u"sequence"_s, 4},
                                                   {u"expiresAt"_s, RepositoryFixture::startClock +
                                                                        30000}}}}}}}});
        awaitTask(f.publisher.start());
        QCOMPARE(f.status.text(), refusal);
        QCOMPARE(f.status.kind(), StatusKind::Failure);
        QVERIFY(!f.publisher.sharing());
        QCOMPARE(f.sharingChanged.size(), 2);
        QCOMPARE(f.lastPublished(), std::pair(false, false));
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s), false);
        QCOMPARE(f.feedSequence(), 4);
    }

    void failedPublishKeepsSharingAndRetries()
    {
        FeedFixture f;
        f.repo.cloud.emulator().failNextRequests(2, 401, "{\"error\":\"Permission denied\"}");
        awaitTask(f.publisher.start());
        QCOMPARE(f.status.text(), u"Permission denied"_s);
        QCOMPARE(f.status.kind(), StatusKind::Failure);
        QVERIFY(f.status.detail().isEmpty());
        QVERIFY(f.publisher.sharing());
        QVERIFY(f.feed().isEmpty());
        QCOMPARE(f.lastPublished(), std::pair(false, false));
        awaitTask(f.publisher.publishIfNeeded()); // the next tick's try
        QCOMPARE(f.status.text(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(f.feedRuns(), 10);
        QCOMPARE(f.lastPublished(), std::pair(true, false)); // not trouble on the way to the cloud
    }

    // A feed that cannot be reached, or does not answer: which connection, that the program tries
    // again by itself, and what the displays show meanwhile; the network's own words as detail.
    // The write after it is told as a recovery.
    void cloudTroubleInPlainWords_data()
    {
        QTest::addColumn<bool>("hang");
        QTest::addColumn<bool>("firstWrite");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("brief");
        QTest::newRow("unreachable")
            << false << false
            << u"Can't reach the club's live feed. Retrying by itself; the displays keep showing "
               u"10/1."_s
            << u"can't reach the live feed, retrying; displays show 10/1"_s;
        QTest::newRow("not answering")
            << true << false
            << u"The club's live feed is not answering. Retrying by itself; the displays keep "
               u"showing 10/1."_s
            << u"live feed not answering, retrying; displays show 10/1"_s;
        QTest::newRow("unreachable at the first write")
            << false << true
            << u"Can't reach the club's live feed. Retrying by itself; the displays keep showing "
               u"the last score they received."_s
            << u"can't reach the live feed, retrying"_s;
    }
    void cloudTroubleInPlainWords()
    {
        QFETCH(bool, hang);
        QFETCH(bool, firstWrite);
        QFETCH(QString, status);
        QFETCH(QString, brief);
        FeedFixture f(QJsonValue(), 300ms);
        const auto trouble = [&] {
            if (hang)
                f.repo.cloud.emulator().hangNextRequests(1, u"pcsProFeeds"_s);
            else
                f.repo.cloud.emulator().dropNextRequests(1, u"pcsProFeeds"_s);
        };
        if (firstWrite) {
            trouble();
            awaitTask(f.publisher.start());
        } else {
            awaitTask(f.publisher.start());
            f.current.snapshot = sampleSnapshot(11);
            trouble();
            awaitTask(f.publisher.publishIfNeeded());
        }
        QCOMPARE(f.status.text(), status);
        QCOMPARE(f.status.kind(), StatusKind::Failure);
        QVERIFY(!f.status.detail().isEmpty());
        QCOMPARE(f.status.brief(), brief);
        QVERIFY(f.publisher.sharing());
        QCOMPARE(f.lastPublished(), std::pair(false, false));

        awaitTask(f.publisher.publishIfNeeded()); // the cloud answers again
        QCOMPARE(f.status.text(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(f.status.kind(), StatusKind::Live);
        QVERIFY(f.status.detail().isEmpty());
        QCOMPARE(f.status.brief(), f.status.text());
        QCOMPARE(f.feedRuns(), firstWrite ? 10 : 11);
        QCOMPARE(f.lastPublished(), std::pair(true, true));
    }

    void failedStopEndsSharingLocally()
    {
        FeedFixture f;
        awaitTask(f.publisher.start());
        f.repo.cloud.emulator().failNextRequests(1, 500, "{\"error\":\"down\"}");
        awaitTask(f.publisher.stop());
        QVERIFY(!f.publisher.sharing());
        QCOMPARE(f.status.text(),
                 u"Stopped locally. The Firebase feed will expire within one minute."_s);
        QCOMPARE(f.status.kind(), StatusKind::Failure);
        QCOMPARE(f.feedStatus(), u"live"_s);
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s), false);
    }

    void stopWaitsForAPublishUnderWay()
    {
        FeedFixture f;
        f.repo.cloud.emulator().setLatency(150ms);
        auto starting = f.publisher.start(); // its publish is under way
        QVERIFY(f.publisher.publishing());
        auto stopping = f.publisher.stop();
        awaitTask(std::move(starting));
        awaitTask(std::move(stopping));
        // The stop came after the publish: the feed is stopped, not left live.
        QCOMPARE(f.feedStatus(), u"stopped"_s);
        QCOMPARE(f.status.text(), u"Sharing stopped. Displays retain the last score."_s);
        QVERIFY(!f.publisher.sharing());
    }

    void stopThatWaitedLeavesANewerSharingAlone()
    {
        FeedFixture f;
        f.repo.cloud.emulator().setLatency(150ms);
        auto starting = f.publisher.start();
        auto stopping = f.publisher.stop();
        auto startingAgain = f.publisher.start(); // its publish meets the running one
        awaitTask(std::move(starting));
        awaitTask(std::move(stopping));
        awaitTask(std::move(startingAgain));
        QVERIFY(f.publisher.sharing());
        QCOMPARE(f.feedStatus(), u"live"_s);
        f.repo.cloud.emulator().setLatency(0ms);
        awaitTask(f.publisher.publishIfNeeded()); // the emptied key makes the next tick publish
        QCOMPARE(f.status.text(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(f.feedStatus(), u"live"_s);
    }

    // Scores that come while a publish runs wait for it: the newest of them follows the publish
    // at once, the others are never written.
    void scoresDuringAPublishFollowItNewestOnly()
    {
        FeedFixture f;
        shareBluetooth(f, 20);
        awaitTask(f.publisher.start());
        const qint64 sequence = f.feedSequence();
        f.repo.cloud.emulator().setLatency(150ms);
        std::vector<QCoro::Task<>> offered;
        for (const qint64 runs : {21, 22, 23}) {
            shareBluetooth(f, runs);
            offered.push_back(f.publisher.publishIfNeeded());
            QVERIFY(f.publisher.publishing());
        }
        for (auto &task : offered)
            awaitTask(std::move(task));
        f.settle(); // time stands still: no refresh
        QCOMPARE(f.feedRuns(), 23);
        QCOMPARE(f.feedSequence(), sequence + 2);
        QCOMPARE(f.status.text(), u"Sharing live from Play-Cricket Scorer."_s);
    }

    // Without a score (the Bluetooth capture lost it) nothing is published, not even the
    // ten-second refresh, and sharing stays on.
    void noScoreStopsAllPublishing()
    {
        FeedFixture f;
        shareBluetooth(f, 20);
        awaitTask(f.publisher.start());
        const qint64 sequence = f.feedSequence();
        f.current.snapshot = nullptr;
        for (int second = 0; second < 25; ++second) {
            f.repo.clock += 1000;
            awaitTask(f.publisher.publishIfNeeded());
        }
        awaitTask(f.publisher.publishIfNeeded(true));
        QVERIFY(f.publisher.sharing());
        QCOMPARE(f.feedSequence(), sequence);
        QCOMPARE(f.feedRuns(), 20);
    }

    // A publish that hangs is abandoned for a newer score once it has run three seconds; the
    // newer score reaches the feed without waiting for the time limit (an hour here: the test
    // would run out of time waiting for it).
    void stuckPublishIsAbandonedForANewerScore()
    {
        FeedFixture f(QJsonValue(), std::chrono::hours(1));
        awaitTask(f.publisher.start());
        f.repo.cloud.emulator().hangNextRequests(1, u"pcsProFeeds"_s);
        f.current.snapshot = sampleSnapshot(11);
        const qsizetype sent = f.repo.cloud.emulator().requests().size();
        auto stuck = f.publisher.publishIfNeeded();
        QVERIFY(f.publisher.publishing());
        awaitTask(f.publisher.publishIfNeeded()); // nothing newer waits: the publish goes on
        QVERIFY(f.publisher.publishing());
        f.current.snapshot = sampleSnapshot(12);
        awaitTask(f.publisher.publishIfNeeded()); // newer, but the publish has run only a moment
        QVERIFY(f.publisher.publishing());
        // Once the write hangs at the database, the stuck publish has run more than three
        // seconds.
        waitUntil([&] { return f.repo.cloud.emulator().requests().size() > sent; });
        f.repo.clock += 3200;
        awaitTask(f.publisher.publishIfNeeded());
        awaitTask(std::move(stuck));
        f.settle();
        QCOMPARE(f.feedRuns(), 12);
        QCOMPARE(f.status.text(), u"Sharing live from PCS Pro."_s);
        QVERIFY(f.publisher.sharing());
    }
};

QTEST_GUILESS_MAIN(FeedPublisherTest)
#include "feed_publisher_test.moc"
