// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The companion controller against the local cloud emulator, with a real scoreboard file, a
// temporary preference store and time moved by hand.
#include "controller_fixture.h"

#include "core/errors.h"
#include "core/start_at_login.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

// The match id a display carries while it shows this club's feed; the seeded device and claim
// records, `displays()->feedMatchId()` and the value an assignment writes are all compared against
// it.
const QString feedMatch = u"pcs-pro:club-1:main"_s;
// The status shown when the club's feed still holds an unexpired lease of another session, so
// sharing cannot begin; `refusalByAnotherCompanionEndsSharing` expects exactly this text.
const QString refusal =
    u"This club already has an active PCS Pro companion. Exit it or wait one minute."_s;
// What the database client says when the database refuses a request (HTTP 401).
const QString denied = u"Firebase denied this database request. Check that the signed-in "
                       u"account has access to the selected club."_s;
// The first part of the status for an unreadable scoreboard file; the tests append ", path =
// '<path>'" with the path the controller tried, so the expected text names the default file or the
// chosen one.
const QString missingFile =
    u"PCS Pro scoreboard output was not found. Open a match and score a ball."_s;

// Builds one display record owned by club-1; an empty `match` stands for a display that shows
// nothing, which is how "Scorebox" is seeded and what a release leaves behind.
QJsonObject device(const QString &name, const QString &match)
{
    return QJsonObject{{u"ownerClubId"_s, u"club-1"_s},
                       {u"friendlyName"_s, name},
                       {u"currentMatchId"_s, match}};
}

// Two displays of the club: "Pavilion" showing this feed, "Scorebox" showing nothing.
QJsonObject displaysSeed()
{
    // The Pavilion claim expires 60000 ms after `RepositoryFixture::startClock`, one minute of the
    // test's clock; `renewalEveryThirtySecondsWhileSharing` checks that this value stays untouched
    // until sharing starts.
    return QJsonObject{
        {u"displayDevices"_s,
         QJsonObject{{u"d-pavilion"_s, device(u"Pavilion"_s, feedMatch)},
                     {u"d-scorebox"_s, device(u"Scorebox"_s, QString())}}},
        {u"displayClaims"_s,
         QJsonObject{{u"d-pavilion"_s,
                      QJsonObject{{u"displayId"_s, u"d-pavilion"_s},
                                  {u"currentMatchId"_s, feedMatch},
                                  {u"expiresAt"_s, RepositoryFixture::startClock + 60000}}}}}};
}

// Picks a source as the home screen does: the Bluetooth capture's latest score handed over first.
void select(PcsProCompanionController &c, CompanionScoreSource source, PcsScoreSnapshotPtr bluetooth)
{
    // The score goes in before the source changes, so the switch to Bluetooth already has a score
    // to show; with `nullptr` the status becomes "Waiting for a complete Play-Cricket score.",
    // with a score "Play-Cricket Scorer connected. Ready to share.".
    c.updateBluetoothSnapshot(std::move(bluetooth));
    // Selecting the source that is already current emits no `sourceChanged`, and selecting while
    // sharing changes nothing; `selectSourceTexts` and `selectSourceWhileSharingChangesNothing`
    // depend on both rules.
    c.selectSource(source);
}

// Only `runs` varies between calls, so the tests tell scores apart, and check which one reached
// the feed, by runs alone; the other fields stay at 2 wickets after 7 overs and 1 ball.
PcsScoreSnapshotPtr bluetoothScore(qint64 runs)
{
    auto snapshot = std::make_shared<PcsScoreSnapshot>();
    snapshot->battingTeam = u"Bluetooth XI"_s;
    snapshot->bowlingTeam = u"Phone CC"_s;
    snapshot->runs = runs;
    snapshot->wickets = 2;
    snapshot->overs = 7;
    snapshot->balls = 1;
    return snapshot;
}

} // namespace

// Each private slot is one test case run by Qt Test in declaration order; a slot whose name ends
// in `_data` fills the table of rows for the slot of the same name without the suffix, which reads
// them with `QFETCH` or `QTEST`.
class PcsProCompanionControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode sends `QStandardPaths` locations to test folders, so nothing a test does can touch
    // the user's real settings or data; it runs once before every other slot.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // ---- Start ---------------------------------------------------------------------------------

    void constructionSetsTheInitialFields()
    {
        // `make()` only constructs the controller; `initialize()` is never called here, so the
        // checks below see the state before any read, cloud request or timer.
        ControllerFixture f;
        auto &c = f.make();
        QCOMPARE(c.status(), u"Starting companion…"_s);
        QCOMPARE(c.score()->source(), CompanionScoreSource::pcsPro);
        QCOMPARE(c.score()->sourceLabel(), u"PCS Pro"_s);
        QCOMPARE(c.appearance()->theme(), u"default"_s);
        QCOMPARE(c.appearance()->layout(), u"detailed"_s);
        QCOMPARE(c.appearance()->scale(), u"standard"_s);
        QVERIFY(!c.sharing() && !c.score()->hasSnapshot() && !c.startWithWindows());
        QCOMPARE(c.scoreFile()->path(), f.filePath);
        QCOMPARE(c.displays()->feedMatchId(), feedMatch);
        // No timer runs and no request reaches the emulator until `initialize()`; the ticks and
        // the renewal start only at the end of a start.
        QCOMPARE(f.timers.runningCount(), 0);
        QCOMPARE(f.repo.requestCount(), 0);
    }

    // A readable file, the stored PCS Pro source and a stored resume choice make the start publish
    // at once; the stored choices remain as they were afterwards.
    void resumesWithAReadableFile()
    {
        ControllerFixture f;
        f.writeScore(42);
        f.preferences->setText(u"companionScoreSource"_s, u"pcsPro"_s);
        f.preferences->setBoolean(u"pcsProResumeSharing"_s, true);
        // `start()` returns with sharing already live, because the resume publish happens inside
        // the start, before it returns.
        auto &c = f.start();
        QVERIFY(c.sharing());
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(f.feedRuns(), 42);
        QCOMPARE(f.feedStatus(), u"live"_s);
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s), true);
        QCOMPARE(f.preferences->text(u"companionScoreSource"_s), u"pcsPro"_s);
        // The timers start at the end, and neither has fired yet.
        QCOMPARE(f.timers.running(1s), 1);
        QCOMPARE(f.timers.running(30s), 1);
        // Sequence 1 means that only the resume's own publish has reached the feed; no tick and no
        // refresh has run yet.
        QCOMPARE(f.feedSequence(), 1);
    }

    // A stored resume choice with no readable scoreboard file leaves sharing off and the feed
    // untouched; the choice itself is kept, so a later start that finds the file still resumes.
    void doesNotResumeWithAnUnreadableFile()
    {
        ControllerFixture f;
        f.preferences->setBoolean(u"pcsProResumeSharing"_s, true);
        auto &c = f.start();
        QVERIFY(!c.sharing());
        QCOMPARE(c.status(), QString(missingFile + u", path = '"_s + f.filePath + u"'"_s));
        QVERIFY(f.feed().isEmpty());
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s), true);
    }

    // Without a stored resume choice the start reads the file and waits for the scorer; nothing is
    // written to the feed.
    void startsIdleWithoutTheResumeChoice()
    {
        ControllerFixture f;
        f.writeScore(5);
        auto &c = f.start();
        QVERIFY(!c.sharing());
        QCOMPARE(c.status(), u"PCS Pro connected. Select Start sharing when ready."_s);
        QVERIFY(f.feed().isEmpty());
    }

    // ---- The scoreboard file --------------------------------------------------------------------

    void choosesTheScoreboardFile()
    {
        ControllerFixture f;
        f.writeScore(5);
        auto &c = f.start();
        QVERIFY(!c.scoreFile()->chosen());
        const QString chosen = f.folder.filePath(u"chosen/match.xml"_s);
        // The chosen file lies in a subfolder of the test's folder, so the folder has to exist
        // before the file can be written into it.
        QVERIFY(QDir().mkpath(QFileInfo(chosen).path()));
        writeFile(chosen, scoreboardXml(77));

        // `notifications` is read before and after `choose`, so the check below needs only that
        // choosing told the screens at least once, whatever else fired.
        const int before = f.notifications;
        c.scoreFile()->choose(chosen);
        QVERIFY(c.scoreFile()->chosen());
        QCOMPARE(c.scoreFile()->path(), chosen);
        QVERIFY(f.notifications > before);
        f.settle(); // read at once, without a tick
        QCOMPARE(c.score()->snapshot()->runs, 77);
        QCOMPARE(c.status(), u"PCS Pro connected. Ready to share."_s);
        // The chosen path is stored under "pcsProScoreboardFile", which the next start reads back
        // (see `remembersTheChosenFile`).
        QCOMPARE(f.preferences->text(u"pcsProScoreboardFile"_s), chosen);
        // The ticks read the chosen file from now on.
        writeFile(chosen, scoreboardXml(78));
        f.advance(1000);
        QCOMPARE(c.score()->snapshot()->runs, 78);

        // Back to the file where PCS Pro writes it.
        c.scoreFile()->findAutomatically();
        QVERIFY(!c.scoreFile()->chosen());
        QCOMPARE(c.scoreFile()->path(), f.filePath);
        f.settle();
        QCOMPARE(c.score()->snapshot()->runs, 5);
        // Going back to automatic finding stores an empty text rather than removing the key; the
        // "found automatically" row below starts from exactly this value and does not count as
        // chosen.
        QCOMPARE(f.preferences->text(u"pcsProScoreboardFile"_s), QString());
    }

    // Choosing a new file while sharing switches the source file under a live feed; the next tick
    // publishes the new file's score without stopping or restarting sharing.
    void choosingWhileSharingPublishesTheChosenFile()
    {
        ControllerFixture f;
        f.writeScore(5);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        QCOMPARE(f.feedRuns(), 5);
        const QString chosen = f.folder.filePath(u"match.xml"_s);
        writeFile(chosen, scoreboardXml(90));
        c.scoreFile()->choose(chosen);
        f.settle();
        f.advance(1000); // the next tick publishes it
        QCOMPARE(f.feedRuns(), 90);
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
    }

    // What "pcsProScoreboardFile" holds at start: the file read, and whether it counts as chosen.
    void remembersTheChosenFile_data()
    {
        QTest::addColumn<QString>("stored"); // "{folder}" stands for the test's folder
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<QString>("status");
        QTest::newRow("a chosen file") << u"{folder}/match.xml"_s << true
                                       << u"PCS Pro connected. Select Start sharing when ready."_s;
        // A chosen file that no longer exists is still treated as chosen: the controller keeps its
        // path and reports that path in the missing-file status instead of falling back to the
        // default file.
        QTest::newRow("a chosen file that is gone")
            << u"{folder}/gone.xml"_s << true
            << QString(missingFile + u", path = '{folder}/gone.xml'"_s);
        QTest::newRow("found automatically") << QString() << false
                                             << u"PCS Pro connected. Select Start sharing when ready."_s;
        // "-" is a marker of this test, not a path: the key is never written at all, as opposed to
        // the empty text that "found automatically" stores.
        QTest::newRow("nothing stored") << u"-"_s << false
                                        << u"PCS Pro connected. Select Start sharing when ready."_s;
    }

    void remembersTheChosenFile()
    {
        QFETCH(QString, stored);
        QFETCH(bool, chosen);
        QFETCH(QString, status);
        ControllerFixture f;
        f.writeScore(5);
        writeFile(f.folder.filePath(u"match.xml"_s), scoreboardXml(61));
        const QString folder = f.folder.path();
        // Only the "-" row leaves the preference unset; every other row stores its path with
        // "{folder}" replaced by the real temporary folder.
        if (stored != u"-")
            f.preferences->setText(u"pcsProScoreboardFile"_s, QString(stored).replace(u"{folder}"_s, folder));
        auto &c = f.start();
        QCOMPARE(c.scoreFile()->chosen(), chosen);
        // A chosen row expects its own path back; an unchosen row expects the default scoreboard
        // path of the fixture, whatever was stored.
        QCOMPARE(c.scoreFile()->path(), chosen ? QString(stored).replace(u"{folder}"_s, folder) : f.filePath);
        QCOMPARE(c.status(), QString(status).replace(u"{folder}"_s, folder));
        // The "gone" row reads nothing and has no snapshot, so runs are checked only after a
        // successful read: 61 from match.xml when chosen, 5 from the default file otherwise.
        if (c.score()->hasSnapshot())
            QCOMPARE(c.score()->snapshot()->runs, chosen ? 61 : 5);
    }

    // Even with a readable PCS Pro file, a stored Bluetooth source with no Bluetooth score so far
    // gives nothing to resume, so the stored resume choice is left unused and the feed stays
    // empty.
    void bluetoothSourceDoesNotResumeWithoutACompleteScore()
    {
        ControllerFixture f;
        f.writeScore(5);
        f.preferences->setText(u"companionScoreSource"_s, u"playCricketBluetooth"_s);
        f.preferences->setBoolean(u"pcsProResumeSharing"_s, true);
        auto &c = f.start();
        QCOMPARE(c.score()->source(), CompanionScoreSource::playCricketBluetooth);
        QVERIFY(!c.sharing());
        QVERIFY(!c.score()->hasSnapshot());
        QCOMPARE(c.status(), u"Waiting for a complete Play-Cricket score."_s);
        QVERIFY(f.feed().isEmpty());
    }

    void bluetoothSourceResumesWithAScoreThatArrivedDuringStart()
    {
        ControllerFixture f;
        f.preferences->setText(u"companionScoreSource"_s, u"playCricketBluetooth"_s);
        f.preferences->setBoolean(u"pcsProResumeSharing"_s, true);
        // `make()` alone is used so that `initialize()` can be started here and awaited later,
        // with a step in between.
        auto &c = f.make();
        auto start = c.initialize();
        // The score arrives while the start is still suspended; the resume decision, taken at the
        // end of the start, already sees it and publishes 77.
        c.updateBluetoothSnapshot(bluetoothScore(77));
        awaitTask(std::move(start));
        QVERIFY(c.sharing());
        QCOMPARE(f.feedRuns(), 77);
        QCOMPARE(c.status(), u"Sharing live from Play-Cricket Scorer."_s);
    }

    void rememberedAppearance_data()
    {
        QTest::addColumn<QString>("storedTheme");
        QTest::addColumn<QString>("storedLayout");
        QTest::addColumn<QString>("storedScale");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("scale");
        // Values from the allowed lists are taken as stored: "purple", "minimal" and "large" come
        // back unchanged.
        QTest::newRow("allowed values") << u"purple"_s << u"minimal"_s << u"large"_s
                                        << u"purple"_s << u"minimal"_s << u"large"_s;
        // Anything outside the lists falls back to the defaults "default", "detailed" and
        // "standard", one field at a time.
        QTest::newRow("values outside the lists") << u"blue"_s << u"wide"_s << u"huge"_s
                                                  << u"default"_s << u"detailed"_s
                                                  << u"standard"_s;
        // Matching is case-sensitive: "Red", "Compact" and "LARGE" are rejected, while "red",
        // "compact" and "large" are accepted elsewhere in this file.
        QTest::newRow("case matters") << u"Red"_s << u"Compact"_s << u"LARGE"_s << u"default"_s
                                      << u"detailed"_s << u"standard"_s;
    }
    void rememberedAppearance()
    {
        QFETCH(QString, storedTheme);
        QFETCH(QString, storedLayout);
        QFETCH(QString, storedScale);
        ControllerFixture f;
        f.preferences->setText(u"scoreboardTheme"_s, storedTheme);
        f.preferences->setText(u"scoreboardLayout"_s, storedLayout);
        f.preferences->setText(u"scoreboardScale"_s, storedScale);
        auto &c = f.start();
        // `QTEST` compares the actual value with the column of the same name in the current row.
        QTEST(c.appearance()->theme(), "theme");
        QTEST(c.appearance()->layout(), "layout");
        QTEST(c.appearance()->scale(), "scale");
    }

    void startLoadsCloudStateAndIgnoresItsFailures()
    {
        {
            ControllerFixture f(QJsonObject{
                {u"pcsProBranding"_s,
                 QJsonObject{{u"club-1"_s,
                              QJsonObject{{u"teamLogoDataUrl"_s, u"data:image/png;base64,AA=="_s},
                                          {u"sponsorLogoDataUrl"_s, u"data:image/png;base64,BB=="_s}}}}}});
            // The emulator reports its clock 2500 ms off, and the controller's
            // `serverTimeOffsetMs()` is expected to take over that value unchanged.
            f.repo.cloud.emulator().setServerTimeOffset(2500);
            // The fixture's start-at-login control reports the registration as on before the
            // start, and the controller is expected to pick it up as `startWithWindows()`.
            f.startAtLoginOn = true;
            auto &c = f.start();
            QVERIFY(c.startWithWindows());
            QCOMPARE(c.repository().serverTimeOffsetMs(), 2500);
            QCOMPARE(c.appearance()->teamLogoDataUrl(), u"data:image/png;base64,AA=="_s);
            QCOMPARE(c.appearance()->sponsorLogoDataUrl(), u"data:image/png;base64,BB=="_s);
        }
        // Two ways the server clock cannot be read: a single 500 answer on ".info", or ".info" not
        // served at all. In both cases the start still ends normally, loads branding and devices
        // and shows the usual waiting status.
        for (const bool refusedAsByTheRealService : {false, true}) {
            // The clock cannot be read (a failure, or .info refused over REST as by the real
            // service): the offset comes from the Date header, and the branding is still loaded.
            QJsonObject seed = displaysSeed();
            seed.insert(u"pcsProBranding"_s,
                        QJsonObject{{u"club-1"_s, QJsonObject{{u"teamLogoDataUrl"_s, u"T"_s},
                                                              {u"sponsorLogoDataUrl"_s, u"S"_s}}}});
            ControllerFixture f(seed);
            f.writeScore(3);
            if (refusedAsByTheRealService)
                f.repo.cloud.emulator().setServeInfo(false);
            else
                f.repo.cloud.emulator().failNextRequests(1, 500, "{\"error\":\"down\"}",
                                                         "application/json", u".info"_s);
            auto &c = f.start();
            // The emulator's Date header carries wall-clock time while the controller's clock is
            // the fixture's, so the expected offset is their difference. The 1500 ms tolerance
            // covers the header's whole-second resolution plus the time the test itself takes to
            // run.
            const qint64 trueOffset = QDateTime::currentMSecsSinceEpoch() - f.repo.clock;
            QVERIFY(std::abs(c.repository().serverTimeOffsetMs() - trueOffset) < 1500);
            QCOMPARE(c.appearance()->teamLogoDataUrl(), u"T"_s);
            QCOMPARE(c.appearance()->sponsorLogoDataUrl(), u"S"_s);
            QCOMPARE(c.status(), u"PCS Pro connected. Select Start sharing when ready."_s);
            // Both seeded displays load even though the clock read failed; a failure in one part
            // of the start does not skip the others.
            QCOMPARE(c.displays()->devices().size(), 2);
        }
    }

    // Two ways to end a start early: `dispose()`, or `close()` as on exit. The expected outcome is
    // the same for both rows.
    void initializeEndsWhenDisposedOrClosed_data()
    {
        QTest::addColumn<bool>("closing");
        QTest::newRow("disposed") << false;
        QTest::newRow("closed for exit") << true;
    }
    void initializeEndsWhenDisposedOrClosed()
    {
        QFETCH(bool, closing);
        ControllerFixture f;
        f.writeScore(5);
        f.preferences->setBoolean(u"pcsProResumeSharing"_s, true);
        auto &c = f.make();
        // The start is left suspended on its clock sync request so that the close or dispose below
        // lands in the middle of it.
        auto start = c.initialize(); // waits for the clock sync
        if (closing)
            awaitTask(c.close());
        else
            c.dispose();
        awaitTask(std::move(start));
        QVERIFY(!c.sharing());
        QCOMPARE(f.timers.runningCount(), 0);
        QVERIFY(f.feed().isEmpty());
        // Ending a start early is not a decision of the scorer to stop sharing, so the stored
        // resume choice stays true for the next launch.
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s), true);
    }

    // ---- The main loop -------------------------------------------------------------------------

    void tickReadsAndPublishesChanges()
    {
        // Each `advance(1000)` is one tick: the tick reads the file and publishes only when the
        // score differs from the last publish, and every publish raises the feed's sequence by
        // one.
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        QCOMPARE(f.feedSequence(), 1);
        f.writeScore(11);
        f.advance(1000);
        QCOMPARE(f.feedRuns(), 11);
        QCOMPARE(f.feedSequence(), 2);
        f.advance(1000); // nothing changed
        QCOMPARE(f.feedSequence(), 2);
    }

    // A read of an unchanged file, or a refresh of an unchanged feed, tells nobody; a change tells
    // the group of properties it touches, and `changed` after it.
    void notifiesOnlyWhatChanged()
    {
        // Seeded displays make the device and activity signals observable; without devices a
        // refresh would have nothing to report.
        ControllerFixture f(displaysSeed());
        f.writeScore(10);
        auto &c = f.start();
        // The first tick reads the file and turns the status into "Ready to share."; the spies are
        // created after it, so that change does not count.
        f.advance(1000); // the first tick's read: "Ready to share."
        using C = PcsProCompanionController;
        QSignalSpy status(&c, &C::statusChanged),
            snapshot(c.score(), &ScoreSourceSelection::snapshotChanged),
            devices(c.displays(), &CompanionDisplays::devicesChanged),
            activity(c.displays(), &CompanionDisplays::activityChanged),
            appearance(c.appearance(), &DisplayAppearance::appearanceChanged),
            branding(c.appearance(), &DisplayAppearance::brandingChanged),
            startAtLogin(&c, &C::startWithWindowsChanged);
        // Reads every spy's count and the fixture's notification count (last entry) in one list,
        // so that a single comparison shows whether anything at all was emitted.
        const auto counts = [&] {
            return QList<int>{int(status.size()),     int(snapshot.size()),
                              int(devices.size()),    int(activity.size()),
                              int(appearance.size()), int(branding.size()),
                              int(startAtLogin.size()), f.notifications};
        };
        const QList<int> before = counts();
        // Three ticks over an unchanged file must not emit anything, not even the status.
        f.advance(3000);
        QCOMPARE(counts(), before);

        f.writeScore(11);
        f.advance(1000);
        // Only the snapshot signal and one notification follow a changed score; the status is
        // already "Ready to share." and emits nothing new.
        QCOMPARE(counts(), (QList<int>{0, 1, 0, 0, 0, 0, 0, before.last() + 1}));
        c.appearance()->setTheme(u"red"_s);
        QCOMPARE(appearance.size(), 1);
        awaitTask(c.displays()->refresh()); // the same list: only the loading flag came and went
        QCOMPARE(activity.size(), 2);
        QCOMPARE(devices.size(), 0);
        QCOMPARE(status.size(), 0);

        awaitTask(c.feed()->start());
        QCOMPARE(status.size(), 2); // "Connecting to Firebase…", "Sharing live from PCS Pro."
        const int shared = f.notifications;
        const qint64 sequence = f.feedSequence();
        QSignalSpy lastSent(c.feed(), &FeedPublisher::lastSentAtChanged);
        // 11000 ms passes the ten-second mark since the start's publish, so exactly one refresh of
        // the unchanged score runs.
        f.advance(11000);
        QCOMPARE(f.feedSequence(), sequence + 1); // the refresh: only its moment is news
        QCOMPARE(lastSent.size(), 1);
        QCOMPARE(f.notifications, shared + 1);
        QCOMPARE(status.size(), 2);
        QCOMPARE(snapshot.size(), 1);
    }

    // Between score changes the feed is rewritten every ten seconds, which keeps its lease alive
    // for the displays.
    void unchangedScoreIsRepublishedEveryTenSeconds()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        QCOMPARE(f.feedSequence(), 1);
        for (int round = 2; round <= 3; ++round) {
            // After 9000 ms the sequence is still that of the previous round; the next 1000 ms
            // reaches the ten-second mark and adds exactly one publish, and the loop checks this
            // twice.
            f.advance(9000);
            QCOMPARE(f.feedSequence(), round - 1);
            f.advance(1000);
            QCOMPARE(f.feedSequence(), round);
        }
        // The lease moves on with every refresh.
        QCOMPARE(qint64(f.feed().value(u"expiresAt"_s).toDouble()), f.repo.clock + 60000);
    }

    void fileErrorWhileSharingAndRecovery()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        f.removeScore();
        f.advance(1000);
        // Built the same way as `ScoreFolderFixture::missingFileStatus`, with the default path
        // because no file was chosen.
        const QString fileError = missingFile + u", path = '"_s + f.filePath + u"'"_s;
        // The feed keeps the last good score (runs 10) and switches only its "sourceStatus", so
        // displays go on showing a valid score.
        QCOMPARE(f.feedStatus(), u"file-error"_s);
        QCOMPARE(f.feedRuns(), 10);
        QCOMPARE(c.status(), QString(fileError + u" Displays retain the last valid score."_s));
        QVERIFY(c.sharing());
        QCOMPARE(c.score()->snapshot()->runs, 10);

        // Writing the same score again is enough to recover: the status returns to "live" after a
        // successful read, even though the score did not change.
        f.writeScore(10);
        f.advance(1000);
        QCOMPARE(f.feedStatus(), u"live"_s);
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
    }

    // When not sharing, a read failure changes only the status, without the "Displays retain…"
    // suffix, and the last good snapshot stays on screen.
    void fileErrorWhileNotSharing()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        f.advance(1000);
        QCOMPARE(c.status(), u"PCS Pro connected. Ready to share."_s);
        f.removeScore();
        f.advance(1000);
        QCOMPARE(c.status(), QString(missingFile + u", path = '"_s + f.filePath + u"'"_s));
        QCOMPARE(c.score()->snapshot()->runs, 10); // the last good score stays
        QVERIFY(f.feed().isEmpty());
    }

    // An appearance change reaches the feed without waiting for a tick, and all three appearance
    // values are stored together, although only the theme was set.
    void themeChangeIsPublishedAtOnce()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        c.appearance()->setTheme(u"green"_s);
        f.settle();
        QCOMPARE(f.feedSequence(), 2);
        QCOMPARE(f.feed().value(u"theme"_s).toString(), u"green"_s);
        QCOMPARE(f.preferences->text(u"scoreboardTheme"_s), u"green"_s);
        QCOMPARE(f.preferences->text(u"scoreboardLayout"_s), u"detailed"_s);
        QCOMPARE(f.preferences->text(u"scoreboardScale"_s), u"standard"_s);
        // The same value again is stored and published again.
        c.appearance()->setTheme(u"green"_s);
        f.settle();
        QCOMPARE(f.feedSequence(), 3);
    }

    void appearanceValues_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("taken");
        QTest::newRow("theme") << u"theme"_s << u"monochrome"_s << true;
        QTest::newRow("theme outside") << u"theme"_s << u"blue"_s << false;
        QTest::newRow("layout") << u"layout"_s << u"compact"_s << true;
        QTest::newRow("layout outside") << u"layout"_s << u"Compact"_s << false;
        QTest::newRow("scale") << u"scale"_s << u"large"_s << true;
        // An empty scale counts as a value outside the list, as does any text not in it.
        QTest::newRow("scale outside") << u"scale"_s << QString() << false;
    }
    void appearanceValues()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, taken);
        ControllerFixture f;
        // No `initialize()` here: the setters store and notify even before the controller has
        // started.
        auto &c = f.make();
        if (field == u"theme"_s)
            c.appearance()->setTheme(value);
        else if (field == u"layout"_s)
            c.appearance()->setLayout(value);
        else
            c.appearance()->setScale(value);
        // Turns the column into the preference key, so "theme" becomes "scoreboardTheme" and
        // "scale" becomes "scoreboardScale".
        const QString key = u"scoreboard"_s + field.left(1).toUpper() + field.mid(1);
        // Reads the value back through the Qt property system, by the property's name; a rejected
        // value leaves the default in place, so the comparison with `value` comes out false.
        QCOMPARE(c.appearance()->property(field.toUtf8().constData()).toString() == value, taken);
        QCOMPARE(f.preferences->text(key).has_value(), taken);
        // A value that is taken notifies exactly once; a rejected one notifies nobody and stores
        // nothing.
        QCOMPARE(f.notifications, taken ? 1 : 0);
    }

    // ---- Sharing -------------------------------------------------------------------------------

    void startAndStopSharingRemember()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        // Not awaited yet, so the checks below see the state while the first publish is under way.
        auto starting = c.feed()->start();
        QCOMPARE(c.status(), u"Connecting to Firebase…"_s);
        // The source and the resume choice are stored as soon as sharing begins, before the
        // publish has finished.
        QCOMPARE(f.preferences->text(u"companionScoreSource"_s), u"pcsPro"_s);
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s), true);
        awaitTask(std::move(starting));
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);

        awaitTask(c.feed()->stop());
        QVERIFY(!c.sharing());
        QCOMPARE(c.status(), u"Sharing stopped. Displays retain the last score."_s);
        QCOMPARE(f.feedStatus(), u"stopped"_s);
        // A stop writes the status "stopped" and an expiry of 0, so the feed is no longer held by
        // this session.
        QCOMPARE(f.feed().value(u"expiresAt"_s).toDouble(), 0.0);
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s), false);
        const qint64 sequence = f.feedSequence();
        // 11000 ms passes both a tick and the ten-second refresh; the sequence stays where it was.
        f.advance(11000); // no tick publishes any more
        QCOMPARE(f.feedSequence(), sequence);
    }

    // With no readable file there is nothing to share: start returns without sharing, without
    // notifying and without storing the resume choice.
    void startSharingWithoutAScoreDoesNothing()
    {
        ControllerFixture f;
        auto &c = f.start();
        const int before = f.notifications;
        awaitTask(c.feed()->start());
        QVERIFY(!c.sharing());
        QCOMPARE(f.notifications, before);
        QVERIFY(!f.preferences->boolean(u"pcsProResumeSharing"_s).has_value());
    }

    void refusalByAnotherCompanionEndsSharing()
    {
        // Another session holds the feed at sequence 4, with a lease that runs 30000 ms past the
        // test's starting clock, so it is still valid when this companion starts.
        ControllerFixture f(QJsonObject{
            {u"pcsProFeeds"_s,
             QJsonObject{{u"club-1"_s,
                          QJsonObject{{u"main"_s,
                                       QJsonObject{{u"sessionId"_s, u"someone-else"_s},
                                                   {u"sequence"_s, 4},
                                                   {u"expiresAt"_s, RepositoryFixture::startClock +
                                                                        30000}}}}}}}});
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        QCOMPARE(c.status(), refusal);
        QVERIFY(!c.sharing());
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s), false);
        // Sequence 4 is unchanged, so the refused start wrote nothing over the other companion's
        // feed.
        QCOMPARE(f.feedSequence(), 4);
    }

    void failedPublishKeepsSharingAndRetries()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        // The next two requests are answered 401; the status below shows the error text of the
        // answer itself.
        f.repo.cloud.emulator().failNextRequests(2, 401, "{\"error\":\"Permission denied\"}");
        awaitTask(c.feed()->start());
        QCOMPARE(c.status(), u"Permission denied"_s);
        // A failed publish does not end sharing; the feed stays empty until a later tick succeeds.
        QVERIFY(c.sharing());
        QVERIFY(f.feed().isEmpty());
        f.advance(1000); // the next tick tries again
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(f.feedRuns(), 10);
    }

    void failedStopEndsSharingLocally()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        // Only the stop's write fails; the controller stops anyway and tells the scorer that the
        // cloud feed will run out on its lease.
        f.repo.cloud.emulator().failNextRequests(1, 500, "{\"error\":\"down\"}");
        awaitTask(c.feed()->stop());
        QVERIFY(!c.sharing());
        QCOMPARE(c.status(), u"Stopped locally. The Firebase feed will expire within one minute."_s);
        // The cloud still shows "live" because the stop never reached it; displays rely on the
        // expiry.
        QCOMPARE(f.feedStatus(), u"live"_s);
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s), false);
    }

    void stopWaitsForAPublishUnderWay()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        // 150 ms of latency keeps the start's publish in flight while the stop is called.
        f.repo.cloud.emulator().setLatency(150ms);
        auto starting = c.feed()->start(); // its publish is under way
        QVERIFY(c.feed()->publishing());
        // The stop is called while the publish is still running, and the stop's write is expected
        // to land after it, so that the feed ends "stopped".
        auto stopping = c.feed()->stop();
        awaitTask(std::move(starting));
        awaitTask(std::move(stopping));
        // The stop came after the publish: the feed is stopped, not left live.
        QCOMPARE(f.feedStatus(), u"stopped"_s);
        QCOMPARE(c.status(), u"Sharing stopped. Displays retain the last score."_s);
        QVERIFY(!c.sharing());
    }

    void stopThatWaitedLeavesANewerSharingAlone()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        f.repo.cloud.emulator().setLatency(150ms);
        // Start, stop and start again are issued back to back while the first publish is still
        // under way; the later start must win.
        auto starting = c.feed()->start();
        auto stopping = c.feed()->stop();
        auto startingAgain = c.feed()->start(); // its publish meets the running one
        awaitTask(std::move(starting));
        awaitTask(std::move(stopping));
        awaitTask(std::move(startingAgain));
        QVERIFY(c.sharing());
        QCOMPARE(f.feedStatus(), u"live"_s);
        f.repo.cloud.emulator().setLatency(0ms);
        f.advance(1000); // the emptied key makes the next tick publish
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(f.feedStatus(), u"live"_s);
    }

    void exitWhileSharingStopsTheFeedAndKeepsTheChoice()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        // `close()` stops the timers and the feed but, as on exit, keeps the resume choice true.
        awaitTask(c.close());
        QCOMPARE(f.timers.runningCount(), 0);
        QCOMPARE(c.status(), u"Sharing stopped. Displays retain the last score."_s);
        QCOMPARE(f.feedStatus(), u"stopped"_s);
        QVERIFY(!c.sharing());
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s), true);

        // The next start resumes.
        f.make();
        awaitTask(f.controller->initialize());
        QVERIFY(f.controller->sharing());
        QCOMPARE(f.feedStatus(), u"live"_s);
    }

    // ---- Sources -------------------------------------------------------------------------------

    void selectSourceWhileSharingChangesNothing()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        const int before = f.notifications;
        const QString status = c.status();
        // Both the hand-over with `select` and the plain `selectSource` are tried; while sharing
        // neither one changes the source, the snapshot, the status or the notification count.
        select(c, CompanionScoreSource::playCricketBluetooth, bluetoothScore(5));
        c.selectSource(CompanionScoreSource::playCricketBluetooth);
        QCOMPARE(c.score()->source(), CompanionScoreSource::pcsPro);
        QCOMPARE(c.score()->snapshot()->runs, 10);
        QCOMPARE(c.status(), status);
        QCOMPARE(f.notifications, before);
    }

    void selectSourceTexts()
    {
        ControllerFixture f;
        // `make()` only: no read has happened, so the statuses below come from selection alone.
        auto &c = f.make();
        QSignalSpy sources(c.score(), &ScoreSourceSelection::sourceChanged);
        select(c, CompanionScoreSource::pcsPro, nullptr);
        QCOMPARE(c.status(), QString()); // no read has failed or succeeded yet
        select(c, CompanionScoreSource::playCricketBluetooth, nullptr);
        QCOMPARE(c.status(), u"Waiting for a complete Play-Cricket score."_s);
        // Selecting the source that is already current emits no `sourceChanged` but still takes
        // the new score and updates the status.
        select(c, CompanionScoreSource::playCricketBluetooth, bluetoothScore(5));
        QCOMPARE(c.status(), u"Play-Cricket Scorer connected. Ready to share."_s);
        QCOMPARE(c.score()->snapshot()->runs, 5);
        // No file was written yet, so this read fails, and its failure becomes the PCS Pro status.
        awaitTask(c.scoreFile()->read());
        // Back on PCS Pro the failed read shows its missing-file status, and no snapshot, although
        // a Bluetooth score was handed over with the switch.
        select(c, CompanionScoreSource::pcsPro, bluetoothScore(5));
        QCOMPARE(c.status(), QString(missingFile + u", path = '"_s + f.filePath + u"'"_s));
        QVERIFY(!c.score()->hasSnapshot());
        f.writeScore(9);
        // Now the file has a score (runs 9), which the next switch to PCS Pro shows.
        awaitTask(c.scoreFile()->read());
        c.selectSource(CompanionScoreSource::playCricketBluetooth); // the last Bluetooth score handed over
        QCOMPARE(c.score()->snapshot()->runs, 5);
        c.selectSource(CompanionScoreSource::pcsPro);
        QCOMPARE(c.status(), u"PCS Pro connected. Ready to share."_s);
        QCOMPARE(c.score()->snapshot()->runs, 9);
        QCOMPARE(sources.size(), 4); // to Bluetooth, to PCS Pro, and again
        // Selecting a source stores nothing; "companionScoreSource" is written only when sharing
        // starts.
        QVERIFY(f.preferences->text(u"companionScoreSource"_s) == std::nullopt);
    }

    void bluetoothSnapshots()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        const int before = f.notifications;
        // While PCS Pro is the source, a Bluetooth score changes neither the snapshot nor the
        // notification count.
        c.updateBluetoothSnapshot(bluetoothScore(1)); // ignored: PCS Pro is the source
        QCOMPARE(f.notifications, before);
        QCOMPARE(c.score()->snapshot()->runs, 10);

        select(c, CompanionScoreSource::playCricketBluetooth, nullptr);
        // Clearing the Bluetooth score gives "Listening…", which differs from the "Waiting…" text
        // shown when Bluetooth is selected without a score.
        c.updateBluetoothSnapshot(nullptr);
        QCOMPARE(c.status(), u"Listening for a complete Play-Cricket score."_s);
        c.updateBluetoothSnapshot(bluetoothScore(20));
        QCOMPARE(c.status(), u"Play-Cricket Scorer connected. Ready to share."_s);
        awaitTask(c.feed()->start());
        QCOMPARE(f.feedRuns(), 20);
        QCOMPARE(f.preferences->text(u"companionScoreSource"_s), u"playCricketBluetooth"_s);

        // A changed Bluetooth score is published at once, without a tick.
        c.updateBluetoothSnapshot(bluetoothScore(24));
        f.settle();
        QCOMPARE(f.feedRuns(), 24);
        QCOMPARE(c.status(), u"Sharing live from Play-Cricket Scorer."_s);

        // The PCS Pro file failing does not matter to the Bluetooth feed.
        f.removeScore();
        const qint64 sequence = f.feedSequence();
        // 10000 ms brings the refresh of the Bluetooth score; the missing PCS Pro file does not
        // turn the feed to "file-error".
        f.advance(10000);
        QCOMPARE(f.feedSequence(), sequence + 1);
        QCOMPARE(f.feedStatus(), u"live"_s);
    }

    // Scores that come while a publish runs do not wait for a tick: the newest of them follows
    // the publish at once, the others are never written.
    void scoresDuringAPublishFollowItNewestOnly()
    {
        ControllerFixture f;
        auto &c = f.start();
        select(c, CompanionScoreSource::playCricketBluetooth, bluetoothScore(20));
        awaitTask(c.feed()->start());
        const qint64 sequence = f.feedSequence();
        // Latency keeps the next publish in flight long enough for two more scores to arrive
        // behind it.
        f.repo.cloud.emulator().setLatency(150ms);
        c.updateBluetoothSnapshot(bluetoothScore(21));
        QVERIFY(c.feed()->publishing());
        c.updateBluetoothSnapshot(bluetoothScore(22));
        c.updateBluetoothSnapshot(bluetoothScore(23));
        f.settle(); // time stands still: no tick
        QCOMPARE(f.feedRuns(), 23);
        // Two publishes: 21, then 23 right after it; 22 was replaced before it could be written.
        QCOMPARE(f.feedSequence(), sequence + 2);
        QCOMPARE(c.status(), u"Sharing live from Play-Cricket Scorer."_s);
    }

    void bluetoothScoreGoneStopsAllPublishing()
    {
        ControllerFixture f;
        auto &c = f.start();
        select(c, CompanionScoreSource::playCricketBluetooth, bluetoothScore(20));
        awaitTask(c.feed()->start());
        const qint64 sequence = f.feedSequence();
        // Clearing the score leaves sharing on but stops every publish.
        c.updateBluetoothSnapshot(nullptr);
        f.settle();
        QVERIFY(c.sharing());
        // 25000 ms covers two ten-second refreshes; neither happens, and the feed keeps runs 20.
        f.advance(25000); // not even the ten-second refresh
        QCOMPARE(f.feedSequence(), sequence);
        QCOMPARE(f.feedRuns(), 20);
    }

    // ---- Displays ------------------------------------------------------------------------------

    void devicesAreLoadedAtStart()
    {
        ControllerFixture f(displaysSeed());
        auto &c = f.start();
        QCOMPARE(c.displays()->devices().size(), 2);
        // `deviceList()` gives one map per device for the screens; the checks rely on Pavilion
        // coming first and Scorebox second.
        const QVariantList list = c.displays()->deviceList();
        QCOMPARE(list.at(0).toMap().value(u"name"_s).toString(), u"Pavilion"_s);
        QCOMPARE(list.at(0).toMap().value(u"showsThisFeed"_s).toBool(), true);
        QCOMPARE(list.at(1).toMap().value(u"showsThisFeed"_s).toBool(), false);
        QVERIFY(!c.displays()->loading());
    }

    void failedDeviceLoadKeepsTheList()
    {
        ControllerFixture f(displaysSeed());
        auto &c = f.start();
        // Two refusals are queued; the failed refresh prefixes the database client's text and
        // keeps the list loaded at start.
        f.repo.cloud.emulator().failNextRequests(2, 401, "{\"error\":\"Permission denied\"}");
        awaitTask(c.displays()->refresh());
        QCOMPARE(c.status(), QString(u"Could not load paired displays: "_s + denied));
        QCOMPARE(c.displays()->devices().size(), 2);
        QVERIFY(!c.displays()->loading());
    }

    void releaseWorksWhileNotSharingAndAssignmentDoesNot()
    {
        ControllerFixture f(displaysSeed());
        auto &c = f.start();
        const PcsDisplayDevice pavilion = c.displays()->devices().at(0);
        const PcsDisplayDevice scorebox = c.displays()->devices().at(1);

        // Scorebox shows nothing, so this is an assignment, which is refused without writing while
        // not sharing.
        awaitTask(c.displays()->assign(scorebox));
        QCOMPARE(c.status(), u"Start sharing before assigning a display."_s);
        QVERIFY(f.repo.stored(u"displayDevices/d-scorebox/currentMatchId"_s).toString().isEmpty());

        // Pavilion already shows this feed, so assigning it releases it instead; that works while
        // not sharing.
        auto releasing = c.displays()->assign(pavilion);
        // `assigningDeviceId()` names the display under way until the operation ends, then is
        // empty again.
        QCOMPARE(c.displays()->assigningDeviceId(), u"d-pavilion"_s);
        awaitTask(std::move(releasing));
        QCOMPARE(c.status(), u"Pavilion released."_s);
        QVERIFY(c.displays()->assigningDeviceId().isEmpty());
        QVERIFY(f.repo.stored(u"displayDevices/d-pavilion/currentMatchId"_s).toString().isEmpty());
        QVERIFY(c.displays()->devices().at(0).currentMatchId.isEmpty()); // the list was loaded again
    }

    void assignmentWhileSharing()
    {
        ControllerFixture f(displaysSeed());
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        // The second entry is Scorebox; assigning it while sharing writes the feed's match id and
        // reloads the list.
        awaitTask(c.displays()->assign(c.displays()->devices().at(1)));
        QCOMPARE(c.status(), u"PCS Pro is now showing on Scorebox."_s);
        QCOMPARE(f.repo.stored(u"displayDevices/d-scorebox/currentMatchId"_s).toString(), feedMatch);
        QCOMPARE(c.displays()->devices().at(1).currentMatchId, feedMatch);

        // A display taken by another match meanwhile: the repository's message.
        f.repo.cloud.emulator().setValue(u"displayDevices/d-other"_s,
                                         device(u"Other"_s, u"match-9"_s));
        awaitTask(c.displays()->refresh());
        awaitTask(c.displays()->assign(c.displays()->devices().at(0)));
        QCOMPARE(c.status(), u"Release this display from its current match first."_s);
    }

    void renewalEveryThirtySecondsWhileSharing()
    {
        ControllerFixture f(displaysSeed());
        f.writeScore(10);
        auto &c = f.start();
        // 30000 ms without sharing leaves the seeded claim expiry at startClock + 60000.
        f.advance(30000); // not sharing: nothing is renewed
        QCOMPARE(f.repo.stored(u"displayClaims/d-pavilion/expiresAt"_s).toDouble(),
                 double(RepositoryFixture::startClock + 60000));

        awaitTask(c.feed()->start());
        // The thirty-second renewal moves the claim to 120000 ms past the renewal moment and
        // records this controller's session id on it.
        f.advance(30000);
        QCOMPARE(f.repo.stored(u"displayClaims/d-pavilion/expiresAt"_s).toDouble(),
                 double(f.repo.clock + 120000));
        QCOMPARE(f.repo.stored(u"displayClaims/d-pavilion/controllerSessionId"_s).toString(),
                 c.repository().sessionId());

        // Two refusals make the renewal fail; its status is the database client's text prefixed
        // with "Display connection: ".
        f.repo.cloud.emulator().failNextRequests(2, 401, "{\"error\":\"Permission denied\"}");
        awaitTask(c.displays()->renew());
        QCOMPARE(c.status(), QString(u"Display connection: "_s + denied));
    }

    // ---- What the scorer is told --------------------------------------------------------------

    void statusKinds()
    {
        ControllerFixture f(displaysSeed());
        auto &c = f.make();
        // Each status maps to a kind: starting is Progress, a file error is Failure, a ready score
        // is Ready, a refusal to assign is Warning, and sharing is Live.
        QCOMPARE(c.statusKind(), StatusKind::Progress); // "Starting companion…"
        awaitTask(c.initialize());
        QCOMPARE(c.statusKind(), StatusKind::Failure); // no scoreboard file
        f.writeScore(10);
        f.advance(1000);
        QCOMPARE(c.statusKind(), StatusKind::Ready);
        awaitTask(c.displays()->assign(c.displays()->devices().at(1)));
        QCOMPARE(c.status(), u"Start sharing before assigning a display."_s);
        QCOMPARE(c.statusKind(), StatusKind::Warning);
        auto starting = c.feed()->start();
        QCOMPARE(c.statusKind(), StatusKind::Progress);
        awaitTask(std::move(starting));
        QCOMPARE(c.statusKind(), StatusKind::Live);
        awaitTask(c.displays()->assign(c.displays()->devices().at(1)));
        // A status that tells of an assignment while sharing still counts as Live.
        QCOMPARE(c.statusKind(), StatusKind::Live); // "… is now showing on Scorebox."
        awaitTask(c.feed()->stop());
        // After a stop the kind is Ready again, and no detail text is left over from earlier
        // statuses.
        QCOMPARE(c.statusKind(), StatusKind::Ready);
        QVERIFY(c.statusDetail().isEmpty());
    }

    // A feed that cannot be reached, or does not answer: which connection, that the program tries
    // again by itself, and what the displays show meanwhile; the network's own words as detail.
    // When the cloud answers again, sharing goes on and the display claims are renewed at once.
    void cloudTroubleInPlainWords_data()
    {
        QTest::addColumn<bool>("hang");
        QTest::addColumn<QString>("status");
        QTest::newRow("unreachable") << false
                                     << u"Can't reach the club's live feed. Retrying by itself; "
                                        u"the displays keep showing 10/1."_s;
        QTest::newRow("not answering") << true
                                       << u"The club's live feed is not answering. Retrying by "
                                          u"itself; the displays keep showing 10/1."_s;
    }
    void cloudTroubleInPlainWords()
    {
        QFETCH(bool, hang);
        QFETCH(QString, status);
        ControllerFixture f(displaysSeed());
        // A 300 ms time limit makes a hung feed request fail fast enough for the next tick to
        // report it.
        f.feedTimeLimit = 300ms;
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        // The claim expiry written by the start's renewal; the recovery below must move it further
        // out.
        const double renewedUntil =
            f.repo.stored(u"displayClaims/d-pavilion/expiresAt"_s).toDouble();

        // The score changes so that the next tick publishes, and that publish meets the trouble.
        f.writeScore(11);
        if (hang)
            f.repo.cloud.emulator().hangNextRequests(1, u"pcsProFeeds"_s);
        else
            f.repo.cloud.emulator().dropNextRequests(1, u"pcsProFeeds"_s);
        f.advance(1000);
        QCOMPARE(c.status(), status);
        QCOMPARE(c.statusKind(), StatusKind::Failure);
        QVERIFY(!c.statusDetail().isEmpty());
        QVERIFY(c.statusBrief().contains(u"retrying"_s));
        // The short status names the score the displays still show, runs 10 as last published, not
        // 11.
        QVERIFY(c.statusBrief().contains(u"10/1"_s));
        QVERIFY(c.sharing());

        // Only one request was hung or dropped, so this tick's publish gets through and carries
        // 11.
        f.advance(1000); // the cloud answers again
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(c.statusKind(), StatusKind::Live);
        QVERIFY(c.statusDetail().isEmpty());
        QCOMPARE(f.feedRuns(), 11);
        // Renewed at once, not at the next thirty-second turn.
        QVERIFY(f.repo.stored(u"displayClaims/d-pavilion/expiresAt"_s).toDouble() > renewedUntil);
    }

    // A display that showed the feed and no longer does is told at once, and one call shows the
    // score on it again.
    void lostDisplayIsToldAndShownAgain()
    {
        ControllerFixture f(displaysSeed());
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        QVERIFY(c.displays()->lostDeviceId().isEmpty());
        // The cloud lost the assignment (restarted without its data, say).
        f.repo.cloud.emulator().setValue(u"displayDevices/d-pavilion/currentMatchId"_s, QString());
        f.repo.cloud.emulator().setValue(u"displayClaims/d-pavilion"_s, QJsonValue());
        // The thirty-second renewal finds the display no longer showing the feed and reports it.
        f.advance(30000);
        QCOMPARE(c.status(), u"Pavilion is no longer showing the score."_s);
        QCOMPARE(c.statusKind(), StatusKind::Warning);
        QCOMPARE(c.displays()->lostDeviceId(), u"d-pavilion"_s);
        QCOMPARE(c.displays()->lostDeviceName(), u"Pavilion"_s);
        f.advance(10000); // the feed's refresh does not hide it
        QCOMPARE(c.status(), u"Pavilion is no longer showing the score."_s);

        // `showLostAgain()` assigns the lost display again and clears the loss.
        awaitTask(c.displays()->showLostAgain());
        QCOMPARE(c.status(), u"PCS Pro is now showing on Pavilion."_s);
        QVERIFY(c.displays()->lostDeviceId().isEmpty());
        QCOMPARE(f.repo.stored(u"displayDevices/d-pavilion/currentMatchId"_s).toString(), feedMatch);

        // Released by the scorer: no news of a loss.
        awaitTask(c.displays()->assign(c.displays()->devices().at(0)));
        QCOMPARE(c.status(), u"Pavilion released."_s);
        f.advance(30000);
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
        QVERIFY(c.displays()->lostDeviceId().isEmpty());
        // Stopping sharing forgets what was shown.
        awaitTask(c.feed()->stop());
        QVERIFY(c.displays()->lostDeviceId().isEmpty());
    }

    // ---- Branding and start at login -----------------------------------------------------------

    void brandingSaves()
    {
        ControllerFixture f;
        auto &c = f.start();
        // Not awaited: the team logo save is left running, so the sponsor logo call below meets
        // it.
        auto saving = c.appearance()->setTeamLogo(u"data:image/png;base64,TEAM"_s);
        QVERIFY(c.appearance()->savingBranding());
        awaitTask(c.appearance()->setSponsorLogo(u"data:image/png;base64,DROPPED"_s)); // dropped silently
        awaitTask(std::move(saving));
        QVERIFY(!c.appearance()->savingBranding());
        QCOMPARE(c.status(), u"Display branding saved."_s);
        QCOMPARE(c.appearance()->teamLogoDataUrl(), u"data:image/png;base64,TEAM"_s);
        // The sponsor logo sent during the team save was neither kept nor written.
        QVERIFY(c.appearance()->sponsorLogoDataUrl().isEmpty());
        QCOMPARE(f.repo.stored(u"pcsProBranding/club-1/teamLogoDataUrl"_s).toString(),
                 u"data:image/png;base64,TEAM"_s);
        QCOMPARE(f.repo.stored(u"pcsProBranding/club-1/sponsorLogoDataUrl"_s).toString(), QString());

        // A failed save keeps both logos as they were and reports the database client's text.
        f.repo.cloud.emulator().failNextRequests(2, 401, "{\"error\":\"Permission denied\"}");
        awaitTask(c.appearance()->setSponsorLogo(u"data:image/png;base64,SPONSOR"_s));
        QCOMPARE(c.status(), QString(u"Could not save display branding: "_s + denied));
        QVERIFY(c.appearance()->sponsorLogoDataUrl().isEmpty());
        QCOMPARE(c.appearance()->teamLogoDataUrl(), u"data:image/png;base64,TEAM"_s);

        awaitTask(c.appearance()->setTeamLogo(QString())); // removes the team logo, keeps the sponsor's
        QVERIFY(c.appearance()->teamLogoDataUrl().isEmpty());
    }

    // Saving one logo never blanks the other: not when another companion changed it meanwhile,
    // and not when the branding could not be loaded at start.
    void theOtherLogoSurvivesASave()
    {
        const QJsonObject seed{
            {u"pcsProBranding"_s,
             QJsonObject{{u"club-1"_s, QJsonObject{{u"teamLogoDataUrl"_s, u"T1"_s},
                                                   {u"sponsorLogoDataUrl"_s, u"S1"_s}}}}}};
        const auto logos = [](ControllerFixture &f) {
            const QJsonObject record = f.repo.stored(u"pcsProBranding/club-1"_s).toObject();
            return QStringList{record[u"teamLogoDataUrl"_s].toString(),
                               record[u"sponsorLogoDataUrl"_s].toString()};
        };
        {
            ControllerFixture f(seed);
            auto &c = f.start();
            // Another companion changes the sponsor logo in the cloud; saving the team logo below
            // must keep S2, not write back the S1 loaded at start.
            f.repo.cloud.emulator().setValue(u"pcsProBranding/club-1/sponsorLogoDataUrl"_s, u"S2"_s);
            awaitTask(c.appearance()->setTeamLogo(u"T2"_s));
            QCOMPARE(c.status(), u"Display branding saved."_s);
            QCOMPARE(logos(f), (QStringList{u"T2"_s, u"S2"_s}));
        }
        {
            ControllerFixture f(seed);
            // Only the branding load at start fails, with 503; the logos stay unloaded while the
            // rest of the start goes on.
            f.repo.cloud.emulator().failNextRequests(1, 503, "{\"error\":\"busy\"}",
                                                     "application/json", u"pcsProBranding"_s);
            auto &c = f.start();
            QVERIFY(c.appearance()->sponsorLogoDataUrl().isEmpty()); // not loaded
            awaitTask(c.appearance()->setTeamLogo(u"T2"_s));
            QCOMPARE(c.status(), u"Display branding saved."_s);
            // The sponsor logo loaded earlier by nobody survives: the cloud keeps S1 next to the
            // new team logo.
            QCOMPARE(logos(f), (QStringList{u"T2"_s, u"S1"_s}));
            awaitTask(c.appearance()->setSponsorLogo(QString())); // which logo would this remove? refused
            QCOMPARE(c.status(),
                     u"Could not save display branding: The club's logos have not been loaded "
                     u"yet, so no logo was removed. Restart Scoriva Dudu once the internet "
                     u"connection works."_s);
            QCOMPARE(logos(f), (QStringList{u"T2"_s, u"S1"_s}));
            awaitTask(c.appearance()->setTeamLogo(QString())); // the team logo this companion saved: removed
            QCOMPARE(logos(f), (QStringList{QString(), u"S1"_s}));
        }
    }

    void startWithWindows()
    {
        ControllerFixture f;
        auto &c = f.start();
        // Turning the registration on goes through the fixture's control, which records it in
        // `startAtLoginOn`.
        awaitTask(c.setStartWithWindows(true));
        QVERIFY(c.startWithWindows());
        QVERIFY(f.startAtLoginOn);
        const QString status = c.status();
        f.startAtLoginFails = true;
        // A failing registration makes `setStartWithWindows` throw, and the state and the status
        // stay as they were.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(c.setStartWithWindows(false)));
        QVERIFY(c.startWithWindows());
        QCOMPARE(c.status(), status);
        // `requestStartWithWindows` is the screens' entry: on failure it changes nothing and
        // throws nothing.
        c.requestStartWithWindows(false); // the screens' entry ends silently
        QVERIFY(c.startWithWindows());
        f.startAtLoginFails = false;
        c.requestStartWithWindows(false);
        QVERIFY(!c.startWithWindows());
    }

    void startWithWindowsThroughTheRegistration()
    {
        // The real registration, in a configuration folder of the test's own.
        QTemporaryDir home;
        // HOME and XDG_CONFIG_HOME point into a temporary folder, so the autostart entry is
        // written there and never in the user's own configuration.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(u"config"_s).toUtf8());
        const QString entry = StartAtLogin::autostartEntryPath();
        // Guards that the redirection took effect before anything is written.
        QVERIFY2(entry.startsWith(home.path()), qPrintable(entry));
        StartAtLogin registration(u"Scoriva Dudu"_s, u"/opt/scoriva/scoriva_dudu"_s);

        ControllerFixture f;
        PcsProCompanionOptions options = f.options();
        // The fixture's options are kept, except that the start-at-login control goes through the
        // real registration.
        options.startAtLogin = StartAtLoginControl::of(registration);
        auto &c = f.make(options);
        awaitTask(c.initialize());
        QVERIFY(!c.startWithWindows());
        awaitTask(c.setStartWithWindows(true));
        QVERIFY(c.startWithWindows());
        QVERIFY(QFile::exists(entry));

        // Started again, the controller finds the registration on.
        f.make(options);
        awaitTask(f.controller->initialize());
        QVERIFY(f.controller->startWithWindows());
        awaitTask(f.controller->setStartWithWindows(false));
        QVERIFY(!f.controller->startWithWindows());
        QVERIFY(!QFile::exists(entry));

        // A registration the system refuses (a file where the autostart folder should be).
        const QString folder = QFileInfo(entry).absolutePath();
        // A plain file is put where the autostart folder should be, so that writing the entry
        // fails.
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        f.controller->requestStartWithWindows(true);
        QVERIFY(!f.controller->startWithWindows());
    }

    // ---- Lifetime ------------------------------------------------------------------------------

    void disposeSilencesAndStopsTimers()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        c.dispose();
        QCOMPARE(f.timers.runningCount(), 0);
        int late = 0;
        // Connected only after the dispose: any `changed` from now on would be a notification from
        // a disposed controller.
        connect(&c, &PcsProCompanionController::changed, this, [&] { ++late; });
        awaitTask(c.scoreFile()->read());
        c.appearance()->setTheme(u"red"_s);
        f.settle();
        QCOMPARE(late, 0);
        // A disposed controller still applies changes; it only stops telling anyone about them.
        QCOMPARE(c.appearance()->theme(), u"red"_s); // the change itself happens, unseen
    }

    // A publish that hangs is abandoned for a newer score once it has run a few seconds; the
    // newer score reaches the feed without waiting for the time limit (an hour here: the test
    // would run out of time waiting for it).
    void stuckPublishIsAbandonedForANewerScore()
    {
        ControllerFixture f;
        // An hour-long time limit means only the abandonment rule can end the stuck publish within
        // the test.
        f.feedTimeLimit = std::chrono::hours(1);
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        f.repo.cloud.emulator().hangNextRequests(1, u"pcsProFeeds"_s);
        f.writeScore(11);
        awaitTask(c.scoreFile()->read());
        const qsizetype sent = f.repo.cloud.emulator().requests().size();
        // Publishes 11 into a hung request and is left running.
        auto stuck = c.feed()->publishIfNeeded();
        QVERIFY(c.feed()->publishing());
        // Nothing newer than 11 is waiting, so the stuck publish is left alone.
        awaitTask(c.feed()->publishIfNeeded()); // nothing newer waits: the publish goes on
        QVERIFY(c.feed()->publishing());
        f.writeScore(12);
        awaitTask(c.scoreFile()->read());
        // 12 is newer, but the stuck publish has run only a moment, so it is still not abandoned.
        awaitTask(c.feed()->publishIfNeeded()); // newer, but the publish has run only a moment
        QVERIFY(c.feed()->publishing());
        // Once the write hangs at the database, the stuck publish has run more than three
        // seconds.
        waitUntil([&] { return f.repo.cloud.emulator().requests().size() > sent; });
        // Moves the clock 3200 ms, past the three seconds after which a stuck publish may be given
        // up for a newer score.
        f.repo.clock += 3200;
        awaitTask(c.feed()->publishIfNeeded());
        // The abandoned publish's task still ends, once the newer one has replaced it.
        awaitTask(std::move(stuck));
        f.settle();
        QCOMPARE(f.feedRuns(), 12);
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
        QVERIFY(c.sharing());
    }

    void disposeWhileAPublishWaits()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        // The start's publish hangs, so the dispose below comes while it is waiting.
        f.repo.cloud.emulator().hangNextRequests(1);
        auto starting = c.feed()->start();
        QVERIFY(c.feed()->publishing());
        const int before = f.notifications;
        c.dispose();
        // The waiting start ends after the dispose without notifying and with `publishing()`
        // false, although its request never got an answer.
        awaitTask(std::move(starting));
        QCOMPARE(f.notifications, before);
        QVERIFY(!c.feed()->publishing());
    }

    void destroyedWhileOperationsWait()
    {
        ControllerFixture f(displaysSeed());
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        f.repo.cloud.emulator().setLatency(100ms);
        // Each operation is started but not awaited, so that all of them are still running when
        // the controller is destroyed.
        std::vector<QCoro::Task<>> running;
        running.push_back(c.scoreFile()->read());
        c.appearance()->setTheme(u"red"_s); // starts a publish
        running.push_back(c.feed()->publishIfNeeded(true)); // meets it
        running.push_back(c.displays()->refresh());
        running.push_back(c.displays()->assign(c.displays()->devices().at(0)));
        running.push_back(c.appearance()->setTeamLogo(u"data:,x"_s));
        running.push_back(c.feed()->stop()); // waits for the publish
        // `busy()` is true while operations of this kind are under way.
        QVERIFY(c.busy());
        // The requests on the shared database connection finish after the controller is gone.
        f.controller.reset();
        // Every operation ends, without touching the controller that is gone (the sanitizers
        // watch that) and without failing.
        for (auto &task : running)
            QVERIFY_THROWS_NO_EXCEPTION(awaitTask(std::move(task)));
    }

    void destroyedWhileARequestHangs()
    {
        ControllerFixture f;
        auto &c = f.start();
        f.repo.cloud.emulator().hangNextRequests(1);
        auto loading = c.displays()->refresh();
        f.controller.reset();
        // Stopping the emulator makes the hung request fail only after the controller is gone; the
        // refresh must still end without throwing.
        f.repo.cloud.stop(); // the hanging request fails now, after the controller is gone
        QVERIFY_THROWS_NO_EXCEPTION(awaitTask(std::move(loading)));
    }
};

// Runs the tests with a QCoreApplication and no GUI; the `.moc` include supplies the meta-object
// code for the Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(PcsProCompanionControllerTest)
#include "pcs_pro_companion_controller_test.moc"
