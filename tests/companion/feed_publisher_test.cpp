// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's live feed while sharing, alone: a real repository against the local cloud emulator,
// the parts it follows (a score selection over a real scoreboard file, the displays' appearance),
// a temporary preference store, and timers and clocks that move only when the test moves them.
// Writes are counted where they arrive: at the cloud.
#include "common/manual_timers.h"
#include "common/repository_fixture.h"
#include "core/auth/authentication_error.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"
#include "features/companion/presentation/companion_status.h"
#include "features/companion/presentation/display_appearance.h"
#include "features/companion/presentation/feed_publisher.h"
#include "features/companion/presentation/score_source_selection.h"
#include "features/score_sources/presentation/scoreboard_file_source.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

const QString feedPath = u"pcsProFeeds"_s;
const QString refusal =
    u"This club already has an active PCS Pro companion. Exit it or wait one minute."_s;

// A publisher of club "club-1"'s feed, sharing the PCS Pro score 10/1 to begin with.
class FeedFixture : public CompanionPartFixture
{
public:
    explicit FeedFixture(const QJsonValue &seed = QJsonValue(),
                         std::chrono::milliseconds feedTimeLimit = feedWriteTimeLimit,
                         bool keptFeedConnection = false)
        : CompanionPartFixture(seed, feedTimeLimit, keptFeedConnection)
    {
        setScore(10);
    }

    // The scoreboard file holds `runs` and is read, its score handed to the selection as the
    // companion hands it.
    void setScore(qint64 runs)
    {
        writeScore(runs);
        readFile();
    }
    void readFile()
    {
        awaitTask(file.read());
        score.takeFileScore();
    }
    // The Play-Cricket Scorer capture's score becomes the shared one.
    void shareBluetooth(qint64 runs)
    {
        score.select(CompanionScoreSource::playCricketBluetooth, bluetoothScore(runs));
    }

    // Lets the feed writes under way and waiting finish.
    void settle()
    {
        waitUntil([this] { return !publisher.busy(); });
    }
    // Moves time on by whole seconds, letting the writes each check starts finish.
    void tick(int seconds = 1)
    {
        timers.advance(seconds * 1000, [this] { settle(); });
    }

    // The last `published` told: (ok, recovered).
    [[nodiscard]] std::pair<bool, bool> lastPublished() const
    {
        if (published.isEmpty())
            return {false, false};
        return {published.last().at(0).toBool(), published.last().at(1).toBool()};
    }

    ScoreboardFileSource file{PcsProFileReader(filePath), nullptr};
    ScoreSourceSelection score{file};
    DisplayAppearance appearance{*repository, status, preferences};
    ManualTimers timers{&repo.clock};
    // The steady clock and the local time of a write are the test's clock.
    FeedPublisher publisher{*repository,
                            status,
                            score,
                            appearance,
                            preferences,
                            timers,
                            FeedPublisher::Clocks{.steady = [this] { return repo.clock; },
                                                  .local = [this] {
                                                      return QDateTime::fromMSecsSinceEpoch(
                                                          repo.clock, Qt::UTC);
                                                  }}};
    QSignalSpy sharingChanged{&publisher, &FeedPublisher::sharingChanged};
    QSignalSpy published{&publisher, &FeedPublisher::published};
};

} // namespace

class FeedPublisherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Sharing turned on and off, remembered for the next start unless told otherwise (the
    // companion's own resume and exit leave the choice as it was); the check every second runs
    // only while sharing.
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
        QCOMPARE(f.timers.runningCount(), 0);
        auto starting = f.publisher.start(remember);
        QCOMPARE(f.status.text(), u"Connecting to Firebase…"_s);
        QCOMPARE(f.status.kind(), StatusKind::Progress);
        QVERIFY(f.publisher.sharing());
        QCOMPARE(f.sharingChanged.size(), 1);
        QCOMPARE(f.timers.running(1s), 1);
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
        QCOMPARE(f.timers.runningCount(), 0);
        // Not even the refresh, a new score or a picked appearance publishes any more.
        const int writes = f.feedWrites();
        f.tick(11);
        f.setScore(11);
        f.appearance.setTheme(u"red"_s);
        f.settle();
        QCOMPARE(f.feedWrites(), writes);
    }

    void startSharingWithoutAScoreDoesNothing()
    {
        FeedFixture f;
        f.score.select(CompanionScoreSource::playCricketBluetooth, nullptr); // no complete score
        QSignalSpy status(&f.status, &CompanionStatus::changed);
        awaitTask(f.publisher.start());
        QVERIFY(!f.publisher.sharing());
        QCOMPARE(f.sharingChanged.size(), 0);
        QCOMPARE(status.size(), 0);
        QVERIFY(!f.preferences->boolean(u"pcsProResumeSharing"_s).has_value());
        QCOMPARE(f.repo.requestCount(), 0);
        QCOMPARE(f.timers.runningCount(), 0);
    }

    // Every change of what the record holds (score, source status, theme, layout, scale) is
    // written once, at once, without waiting for a check; a picked appearance is written even
    // when it is the same; news that changes nothing of the record writes nothing.
    void eachChangeOfTheRecordIsWrittenOnce_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("writes");
        QTest::newRow("a new score") << u"score"_s << 1;
        QTest::newRow("the same score read again") << u"sameScore"_s << 0;
        QTest::newRow("the file can no longer be read") << u"sourceStatus"_s << 1;
        QTest::newRow("a theme") << u"theme"_s << 1;
        QTest::newRow("a layout") << u"layout"_s << 1;
        QTest::newRow("a scale") << u"scale"_s << 1;
        QTest::newRow("the same theme picked again") << u"sameTheme"_s << 1;
        QTest::newRow("a capture's score while PCS Pro is shared") << u"bluetooth"_s << 0;
    }
    void eachChangeOfTheRecordIsWrittenOnce()
    {
        QFETCH(QString, change);
        QFETCH(int, writes);
        FeedFixture f;
        awaitTask(f.publisher.start());
        QCOMPARE(f.feedWrites(), 1);
        if (change == u"score")
            f.setScore(11);
        else if (change == u"sameScore")
            f.readFile();
        else if (change == u"sourceStatus") {
            f.removeScore();
            f.readFile();
        } else if (change == u"theme")
            f.appearance.setTheme(u"red"_s);
        else if (change == u"layout")
            f.appearance.setLayout(u"minimal"_s);
        else if (change == u"scale")
            f.appearance.setScale(u"large"_s);
        else if (change == u"sameTheme")
            f.appearance.setTheme(u"default"_s);
        else if (change == u"bluetooth")
            f.score.updateBluetoothSnapshot(bluetoothScore(30));
        f.settle(); // time stands still: no check
        QCOMPARE(f.feedWrites(), 1 + writes);
        QCOMPARE(f.feedSequence(), 1 + writes);
        const FeedRecord record = f.publisher.record();
        const QJsonObject feed = f.feed();
        QCOMPARE(f.feedRuns(), record.snapshot->runs);
        QCOMPARE(feed.value(u"sourceStatus"_s).toString(), record.sourceStatus);
        QCOMPARE(feed.value(u"theme"_s).toString(), record.theme);
        QCOMPARE(feed.value(u"layout"_s).toString(), record.layout);
        QCOMPARE(feed.value(u"scale"_s).toString(), record.scale);
        f.tick(); // and the next check finds nothing due
        QCOMPARE(f.feedWrites(), 1 + writes);
    }

    void unchangedScoreIsRepublishedEveryTenSeconds()
    {
        FeedFixture f;
        awaitTask(f.publisher.start());
        QCOMPARE(f.feedSequence(), 1);
        // Between the writes nothing wakes the feed but its refresh.
        QCOMPARE(f.timers.runningCount(), 1);
        QCOMPARE(f.timers.running(10s), 1);
        for (int round = 2; round <= 3; ++round) {
            f.tick(9);
            QCOMPARE(f.feedSequence(), round - 1);
            f.tick();
            QCOMPARE(f.feedSequence(), round);
        }
        QCOMPARE(f.feedWrites(), 3);
        // The lease moves on with every refresh.
        QCOMPARE(qint64(f.feed().value(u"expiresAt"_s).toDouble()), f.repo.clock + 60000);
    }

    // The source's failure is told with the score it still shares, as the source stands when
    // the write ends.
    void sourceWarningIsToldWithTheScore()
    {
        FeedFixture f;
        f.removeScore();
        f.readFile();
        awaitTask(f.publisher.start());
        QCOMPARE(f.feedStatus(), u"file-error"_s);
        QCOMPARE(f.feedRuns(), 10);
        QCOMPARE(f.status.text(), QString(ScoreFolderFixture::missingFileStatus(f.filePath) +
                                          u" Displays retain the last valid score."_s));
        QCOMPARE(f.status.kind(), StatusKind::Failure);
        QVERIFY(f.publisher.sharing());

        f.setScore(10); // readable again
        f.settle();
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
        QCOMPARE(f.timers.runningCount(), 0);
    }

    void failedPublishKeepsSharingAndRetries()
    {
        FeedFixture f;
        f.repo.cloud.emulator().failNextRequests(1, 400, "{\"error\":\"Invalid data\"}");
        awaitTask(f.publisher.start());
        QCOMPARE(f.status.text(), u"Invalid data"_s);
        QCOMPARE(f.status.kind(), StatusKind::Failure);
        QVERIFY(f.status.detail().isEmpty());
        QVERIFY(f.publisher.sharing());
        QVERIFY(f.feed().isEmpty());
        QCOMPARE(f.lastPublished(), std::pair(false, false));
        QCOMPARE(f.timers.running(1s), 1);
        f.tick(); // the next check, a second later, tries again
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
            trouble();
            f.setScore(11);
            f.settle();
        }
        QCOMPARE(f.status.text(), status);
        QCOMPARE(f.status.kind(), StatusKind::Failure);
        QVERIFY(!f.status.detail().isEmpty());
        QCOMPARE(f.status.brief(), brief);
        QVERIFY(f.publisher.sharing());
        QCOMPARE(f.lastPublished(), std::pair(false, false));

        f.tick(); // the cloud answers again
        QCOMPARE(f.status.text(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(f.status.kind(), StatusKind::Live);
        QVERIFY(f.status.detail().isEmpty());
        QCOMPARE(f.status.brief(), f.status.text());
        QCOMPARE(f.feedRuns(), firstWrite ? 10 : 11);
        QCOMPARE(f.lastPublished(), std::pair(true, true));
    }

    // Every failure of a feed write in plain words, as the one table has it (feedFailureNews),
    // each row against the local cloud's fault switches: the status's kind, text, detail (the
    // cloud's own words) and brief (the tray's words), and what happens next: the trouble the
    // program rides out by itself is retried at the next check, which writes once the cloud
    // answers again; another companion holding the feed ends sharing. 10/1 reached the displays
    // before the trouble, 11/1 did not.
    void everyCloudFailureInPlainWords_data()
    {
        QTest::addColumn<QString>("fault"); // cut, hang, answer, held, renewal
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("count"); // the requests the fault hits
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");   // empty: ridden out unseen, live at once
        QTest::addColumn<QString>("detail"); // "*": the network's own words, whatever they are
        QTest::addColumn<QString>("brief");
        QTest::addColumn<bool>("endsSharing");
        QTest::addColumn<bool>("keptConnection");

        // Each case over the network layer's thread (the desktop's), then over a kept connection
        // of the feed's own (the bridge's): the same words either way.
        for (const bool kept : {false, true}) {
            QByteArray tagText;
            const auto tag = [&](const char *name) {
                tagText = kept ? QByteArray(name) + " (kept connection)" : QByteArray(name);
                return tagText.constData();
            };
            const auto retrying = [](const QString &what) -> QString {
                return what + u" Retrying by itself; the displays keep showing 10/1."_s;
            };
            const int all = 1000; // every request until the cloud is back
            QTest::newRow(tag("no network"))
                << u"cut"_s << 0 << all << QByteArray()
                << retrying(u"Can't reach the club's live feed."_s) << u"*"_s
                << u"can't reach the live feed, retrying; displays show 10/1"_s << false << kept;
            QTest::newRow(tag("time-out"))
                << u"hang"_s << 0 << all << QByteArray()
                << retrying(u"The club's live feed is not answering."_s)
                << u"Firebase did not answer within 8 seconds. Check the internet connection."_s
                << u"live feed not answering, retrying; displays show 10/1"_s << false << kept;
            const QString trouble = retrying(u"The club's live feed is having trouble."_s);
            const QString troubleBrief = u"live feed having trouble, retrying; displays show 10/1"_s;
            QTest::newRow(tag("500")) << u"answer"_s << 500 << all << QByteArray() << trouble
                                 << u"Firebase returned HTTP 500."_s << troubleBrief << false << kept;
            QTest::newRow(tag("502")) << u"answer"_s << 502 << all << QByteArray("<html>Bad Gateway</html>")
                                 << trouble << u"Firebase returned HTTP 502."_s << troubleBrief
                                 << false << kept;
            QTest::newRow(tag("503")) << u"answer"_s << 503 << all
                                 << QByteArray("{\"error\":\"Service Unavailable\"}") << trouble
                                 << u"Service Unavailable"_s << troubleBrief << false << kept;
            QTest::newRow(tag("504")) << u"answer"_s << 504 << all << QByteArray() << trouble
                                 << u"Firebase returned HTTP 504."_s << troubleBrief << false << kept;
            QTest::newRow(tag("429")) << u"answer"_s << 429 << all
                                 << QByteArray("{\"error\":\"Too many requests\"}")
                                 << retrying(u"The club's live feed is busy."_s)
                                 << u"Too many requests"_s
                                 << u"live feed busy, retrying; displays show 10/1"_s << false << kept;
            QTest::newRow(tag("401, token renewed"))
                << u"answer"_s << 401 << 1 << QByteArray("{\"error\":\"Auth token is expired\"}")
                << QString() << QString() << QString() << false << kept;
            QTest::newRow(tag("401 with the renewed token"))
                << u"answer"_s << 401 << all << QByteArray("{\"error\":\"Permission denied\"}")
                << u"The club's live feed does not accept this sign-in. Sign out and sign in again."_s
                << u"Permission denied"_s << u"sign in again to share"_s << false << kept;
            QTest::newRow(tag("401, renewal refused"))
                << u"renewal"_s << 401 << all << QByteArray("{\"error\":\"Auth token is expired\"}")
                << u"The user's credential is no longer valid. The user must sign in again."_s
                << QString() << u"sign in again to share"_s << false << kept;
            QTest::newRow(tag("403"))
                << u"answer"_s << 403 << all << QByteArray("{\"error\":\"Permission denied\"}")
                << u"Firebase denied this database request. Check that the signed-in account has "
                   u"access to the selected club."_s
                << u"Permission denied"_s << u"no access to the club's live feed"_s << false << kept;
            QTest::newRow(tag("another companion"))
                << u"held"_s << 0 << 0 << QByteArray() << refusal << QString() << refusal << true << kept;
        }
    }
    void everyCloudFailureInPlainWords()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(int, count);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(QString, detail);
        QFETCH(QString, brief);
        QFETCH(bool, endsSharing);
        QFETCH(bool, keptConnection);
        FeedFixture f(QJsonValue(), 300ms, keptConnection);
        awaitTask(f.publisher.start());
        QCOMPARE(f.publisher.confirmedSnapshot()->score(), u"10/1"_s);
        f.repo.auth.setRenewedToken(CloudEmulatorFixture::idToken(u"scorer-uid"_s));
        auto &cloud = f.repo.cloud.emulator();
        if (fault == u"cut"_s) {
            cloud.cutNextRequests(count, feedPath);
        } else if (fault == u"hang"_s) {
            cloud.hangNextRequests(count, feedPath);
        } else if (fault == u"held"_s) {
            cloud.setValue(u"pcsProFeeds/club-1/main"_s,
                           QJsonObject{{u"sessionId"_s, u"someone-else"_s},
                                       {u"sequence"_s, 4},
                                       {u"expiresAt"_s, f.repo.clock + 30000}});
        } else {
            cloud.failNextRequests(count, status, body, "application/json; charset=utf-8",
                                   feedPath);
            if (fault == u"renewal"_s) {
                f.repo.auth.failRenewalsWith(std::make_exception_ptr(AuthenticationError(
                    u"user-token-expired"_s,
                    u"The user's credential is no longer valid. The user must sign in again."_s)));
            }
        }
        const int renewals = f.repo.auth.forcedRefreshes;
        f.setScore(11);
        f.settle();

        if (text.isEmpty()) { // ridden out unseen: the token was renewed and the write sent again
            QCOMPARE(f.status.text(), u"Sharing live from PCS Pro."_s);
            QCOMPARE(f.repo.auth.forcedRefreshes, renewals + 1);
            QCOMPARE(f.feedRuns(), 11);
            QCOMPARE(f.publisher.confirmedSnapshot()->score(), u"11/1"_s);
            return;
        }
        QCOMPARE(f.status.kind(), StatusKind::Failure);
        QCOMPARE(f.status.text(), text);
        if (detail == u"*"_s)
            QVERIFY(!f.status.detail().isEmpty());
        else
            QCOMPARE(f.status.detail(), detail);
        QCOMPARE(f.status.brief(), brief);
        QCOMPARE(f.publisher.confirmedSnapshot()->score(), u"10/1"_s);
        QCOMPARE(f.publisher.sharing(), !endsSharing);
        QCOMPARE(f.lastPublished(), std::pair(false, false));

        // The cloud is back.
        cloud.clearFaults();
        f.repo.auth.failRenewalsWith(nullptr);
        f.tick();
        if (endsSharing) {
            QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s), false);
            QCOMPARE(f.feedSequence(), 4);
            QCOMPARE(f.status.text(), text);
            return;
        }
        QCOMPARE(f.status.text(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(f.status.kind(), StatusKind::Live);
        QVERIFY(f.status.detail().isEmpty());
        QCOMPARE(f.feedRuns(), 11);
        QCOMPARE(f.publisher.confirmedSnapshot()->score(), u"11/1"_s);
        // Told as a recovery only after trouble the program rides out by itself.
        QCOMPARE(f.lastPublished(), std::pair(true, brief.contains(u"retrying"_s)));
    }

    // "Live" means confirmed by the cloud. While a write hangs, the status says "Sharing live"
    // for two seconds at most; then it tells the newest score as on its way, and the displays'
    // score (the confirmed one) stays the score before it. A newer score abandons the stuck
    // write (three seconds) and is told as on its way until the cloud confirms it.
    void unconfirmedScoreIsToldAsSending()
    {
        FeedFixture f(QJsonValue(), std::chrono::hours(1));
        awaitTask(f.publisher.start());
        QSignalSpy lastSent(&f.publisher, &FeedPublisher::lastSentAtChanged);
        f.repo.cloud.emulator().hangNextRequests(1, feedPath);
        const int writes = f.feedWrites();
        f.setScore(12);
        waitUntil([&] { return f.feedWrites() > writes; }); // the write hangs at the cloud
        f.timers.advance(1999);
        QCOMPARE(f.status.kind(), StatusKind::Live);
        f.timers.advance(1);
        QCOMPARE(f.status.text(), u"Sending 12/1 to the live feed…"_s);
        QCOMPARE(f.status.kind(), StatusKind::Progress);
        QCOMPARE(f.status.brief(), u"sending 12/1 to the live feed; displays show 10/1"_s);
        QCOMPARE(f.publisher.confirmedSnapshot()->score(), u"10/1"_s);
        QCOMPARE(lastSent.size(), 0);
        QVERIFY(f.publisher.sharing());

        f.setScore(13);
        waitUntil([&] { return f.status.text() == u"Sending 13/1 to the live feed…"_s; });
        f.timers.advance(1000, [&] { f.settle(); }); // three seconds: abandoned for 13/1
        QCOMPARE(f.feedRuns(), 13);
        QCOMPARE(f.status.text(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(f.status.kind(), StatusKind::Live);
        QCOMPARE(f.publisher.confirmedSnapshot()->score(), u"13/1"_s);
        QCOMPARE(lastSent.size(), 1);

        // A write confirmed in time is never told as on its way.
        QSignalSpy statusChanged(&f.status, &CompanionStatus::changed);
        f.setScore(14);
        f.settle();
        f.timers.advance(5000, [&] { f.settle(); });
        QCOMPARE(f.feedRuns(), 14);
        QCOMPARE(statusChanged.size(), 0);
        QCOMPARE(f.timers.running(2s), 0);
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
        f.tick(); // the newer sharing goes on
        QCOMPARE(f.status.text(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(f.feedStatus(), u"live"_s);
    }

    // Scores that come while a publish runs wait for it: the newest of them follows the publish
    // at once, the others are never written.
    void scoresDuringAPublishFollowItNewestOnly()
    {
        FeedFixture f;
        f.shareBluetooth(20);
        awaitTask(f.publisher.start());
        const int writes = f.feedWrites();
        const qint64 sequence = f.feedSequence();
        f.repo.cloud.emulator().setLatency(150ms);
        f.score.updateBluetoothSnapshot(bluetoothScore(21));
        QTRY_VERIFY(f.publisher.publishing());
        for (const qint64 runs : {22, 23}) {
            f.score.updateBluetoothSnapshot(bluetoothScore(runs));
            QVERIFY(f.publisher.publishing());
        }
        f.settle(); // time stands still: no refresh
        QCOMPARE(f.feedRuns(), 23);
        QCOMPARE(f.feedWrites(), writes + 2);
        QCOMPARE(f.feedSequence(), sequence + 2);
        QCOMPARE(f.status.text(), u"Sharing live from Play-Cricket Scorer."_s);
    }

    // The phone's messages of one ball come together: the changes they make before the event
    // loop turns are one write, of the newest score.
    void changesOfOneTurnAreOneWrite()
    {
        FeedFixture f;
        f.shareBluetooth(20);
        awaitTask(f.publisher.start());
        const int writes = f.feedWrites();
        for (const qint64 runs : {21, 22, 23})
            f.score.updateBluetoothSnapshot(bluetoothScore(runs));
        QVERIFY(f.publisher.busy());
        f.settle();
        QCOMPARE(f.feedRuns(), 23);
        QCOMPARE(f.feedWrites(), writes + 1);
    }

    // Without a score (the Bluetooth capture lost it) nothing is published, not even the
    // ten-second refresh or a picked appearance, and sharing stays on.
    void noScoreStopsAllPublishing()
    {
        FeedFixture f;
        f.shareBluetooth(20);
        awaitTask(f.publisher.start());
        const int writes = f.feedWrites();
        f.score.updateBluetoothSnapshot(nullptr);
        f.tick(25);
        f.appearance.setTheme(u"red"_s);
        f.settle();
        QVERIFY(f.publisher.sharing());
        QCOMPARE(f.feedWrites(), writes);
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
        const int writes = f.feedWrites();
        f.setScore(11);
        QTRY_VERIFY(f.publisher.publishing());
        // Once the write hangs at the database, the time the stuck publish runs is the test's.
        waitUntil([&] { return f.feedWrites() > writes; });
        f.timers.advance(1000); // the check: nothing newer waits, the publish goes on
        QVERIFY(f.publisher.publishing());
        f.setScore(12); // newer, but the publish has run only a second
        f.timers.advance(1000);
        QVERIFY(f.publisher.publishing());
        QCOMPARE(f.feedRuns(), 10);
        f.timers.advance(1000); // three seconds: the check abandons it for the newer score
        f.settle();
        QCOMPARE(f.feedRuns(), 12);
        QCOMPARE(f.status.text(), u"Sharing live from PCS Pro."_s);
        QVERIFY(f.publisher.sharing());
    }
};

QTEST_GUILESS_MAIN(FeedPublisherTest)
#include "feed_publisher_test.moc"
