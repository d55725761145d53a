// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The companion controller against the local cloud emulator, with a real scoreboard file, a
// temporary preference store and time moved by hand: how it makes, starts, runs and ends its
// parts, and what passes between them. Each part's own behaviour is tested alone, in its own
// test (scoreboard_file_source_test, score_source_selection_test, feed_publisher_test,
// companion_displays_test, display_appearance_test, companion_status_test).
#include "companion/controller_fixture.h"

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

const QString missingFile =
    u"PCS Pro scoreboard output was not found. Open a match and score a ball."_s;

// Picks a source with the Bluetooth capture's latest score as its probe hands it over.
void select(PcsProCompanionController &c, CompanionScoreSource source, PcsScoreSnapshotPtr bluetooth)
{
    c.score()->updateBluetoothSnapshot(std::move(bluetooth));
    c.selectSource(source);
}

} // namespace

class PcsProCompanionControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // ---- Start ---------------------------------------------------------------------------------

    void constructionSetsTheInitialFields()
    {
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
        QCOMPARE(f.timers.runningCount(), 0);
        QCOMPARE(f.repo.requestCount(), 0);
    }

    void resumesWithAReadableFile()
    {
        ControllerFixture f;
        f.writeScore(42);
        f.preferences->setText(u"companionScoreSource"_s, u"pcsPro"_s);
        f.preferences->setBoolean(u"pcsProResumeSharing"_s, true);
        auto &c = f.start();
        QVERIFY(c.sharing());
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(f.feedRuns(), 42);
        QCOMPARE(f.feedStatus(), u"live"_s);
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s), true);
        QCOMPARE(f.preferences->text(u"companionScoreSource"_s), u"pcsPro"_s);
        // The timers start at the end (the tick; the feed's check, for the refresh ten seconds
        // after the confirmed write, came with the sharing), and none has fired yet.
        QCOMPARE(f.timers.running(1s), 1);
        QCOMPARE(f.timers.running(10s), 1);
        QCOMPARE(f.timers.running(30s), 1);
        QCOMPARE(f.feedSequence(), 1);
        // The feed tells the write as sent at the time of the clocks it was given.
        QCOMPARE(c.feed()->lastSentAt(), QDateTime::fromMSecsSinceEpoch(f.repo.clock, Qt::UTC));
    }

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

    void startsIdleWithoutTheResumeChoice()
    {
        ControllerFixture f;
        f.writeScore(5);
        auto &c = f.start();
        QVERIFY(!c.sharing());
        QCOMPARE(c.status(), u"PCS Pro connected. Select Start sharing when ready."_s);
        QVERIFY(f.feed().isEmpty());
    }

    // The start takes the remembered appearance and the remembered scoreboard file before the
    // first read.
    void startTakesTheRememberedChoices()
    {
        ControllerFixture f;
        f.writeScore(5);
        const QString chosen = f.folder.filePath(u"match.xml"_s);
        writeFile(chosen, scoreboardXml(61));
        f.preferences->setText(u"pcsProScoreboardFile"_s, chosen);
        f.preferences->setText(u"scoreboardTheme"_s, u"purple"_s);
        f.preferences->setText(u"scoreboardLayout"_s, u"minimal"_s);
        f.preferences->setText(u"scoreboardScale"_s, u"large"_s);
        auto &c = f.start();
        QCOMPARE(c.appearance()->theme(), u"purple"_s);
        QCOMPARE(c.appearance()->layout(), u"minimal"_s);
        QCOMPARE(c.appearance()->scale(), u"large"_s);
        QVERIFY(c.scoreFile()->chosen());
        QCOMPARE(c.scoreFile()->path(), chosen);
        QCOMPARE(c.score()->snapshot()->runs, 61);
    }

    // ---- The scoreboard file --------------------------------------------------------------------

    // A chosen file is read at once: its score becomes the current one and the status tells it,
    // and while sharing it is published without waiting for a tick.
    void chosenFileReachesTheScoreAndTheFeed()
    {
        ControllerFixture f;
        f.writeScore(5);
        auto &c = f.start();
        const QString chosen = f.folder.filePath(u"match.xml"_s);
        writeFile(chosen, scoreboardXml(77));
        const int before = f.notifications;
        c.scoreFile()->choose(chosen);
        QVERIFY(f.notifications > before); // the file in use changed
        f.settle();
        QCOMPARE(c.score()->snapshot()->runs, 77);
        QCOMPARE(c.status(), u"PCS Pro connected. Ready to share."_s);

        awaitTask(c.feed()->start());
        QCOMPARE(f.feedRuns(), 77);
        const QString other = f.folder.filePath(u"other.xml"_s);
        writeFile(other, scoreboardXml(90));
        c.scoreFile()->choose(other);
        f.settle(); // time stands still: no tick
        QCOMPARE(f.feedRuns(), 90);
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
    }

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
        auto &c = f.make();
        auto start = c.initialize();
        f.capture.sendScore(77);
        awaitTask(std::move(start));
        QVERIFY(c.sharing());
        QCOMPARE(f.feedRuns(), 77);
        QCOMPARE(c.status(), u"Sharing live from Play-Cricket Scorer."_s);
    }

    void startLoadsCloudStateAndIgnoresItsFailures()
    {
        {
            ControllerFixture f(QJsonObject{
                {u"pcsProBranding"_s,
                 QJsonObject{{u"club-1"_s,
                              QJsonObject{{u"teamLogoDataUrl"_s, u"data:image/png;base64,AA=="_s},
                                          {u"sponsorLogoDataUrl"_s, u"data:image/png;base64,BB=="_s}}}}}});
            f.repo.cloud.emulator().setServerTimeOffset(2500);
            f.startAtLoginOn = true;
            auto &c = f.start();
            QVERIFY(c.startWithWindows());
            QCOMPARE(c.repository().serverTimeOffsetMs(), 2500);
            QCOMPARE(c.appearance()->teamLogoDataUrl(), u"data:image/png;base64,AA=="_s);
            QCOMPARE(c.appearance()->sponsorLogoDataUrl(), u"data:image/png;base64,BB=="_s);
        }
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
            const qint64 trueOffset = QDateTime::currentMSecsSinceEpoch() - f.repo.clock;
            QVERIFY(std::abs(c.repository().serverTimeOffsetMs() - trueOffset) < 1500);
            QCOMPARE(c.appearance()->teamLogoDataUrl(), u"T"_s);
            QCOMPARE(c.appearance()->sponsorLogoDataUrl(), u"S"_s);
            QCOMPARE(c.status(), u"PCS Pro connected. Select Start sharing when ready."_s);
            QCOMPARE(c.displays()->devices().size(), 2);
        }
    }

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
        auto start = c.initialize(); // waits for the clock sync
        if (closing)
            awaitTask(c.close());
        else
            c.dispose();
        awaitTask(std::move(start));
        QVERIFY(!c.sharing());
        QCOMPARE(f.timers.runningCount(), 0);
        QVERIFY(f.feed().isEmpty());
        QCOMPARE(f.preferences->boolean(u"pcsProResumeSharing"_s), true);
    }

    // ---- The main loop -------------------------------------------------------------------------

    // A read of an unchanged file, or a refresh of an unchanged feed, tells nobody; a change tells
    // the group of properties it touches, and `changed` after it.
    void notifiesOnlyWhatChanged()
    {
        ControllerFixture f(displaysSeed());
        f.writeScore(10);
        auto &c = f.start();
        f.advance(1000); // the first tick's read: "Ready to share."
        using C = PcsProCompanionController;
        QSignalSpy status(&c, &C::statusChanged),
            snapshot(c.score(), &ScoreSourceSelection::snapshotChanged),
            devices(c.displays(), &CompanionDisplays::devicesChanged),
            activity(c.displays(), &CompanionDisplays::activityChanged),
            appearance(c.appearance(), &DisplayAppearance::appearanceChanged),
            branding(c.appearance(), &DisplayAppearance::brandingChanged),
            startAtLogin(&c, &C::startWithWindowsChanged);
        const auto counts = [&] {
            return QList<int>{int(status.size()),     int(snapshot.size()),
                              int(devices.size()),    int(activity.size()),
                              int(appearance.size()), int(branding.size()),
                              int(startAtLogin.size()), f.notifications};
        };
        const QList<int> before = counts();
        f.advance(3000);
        QCOMPARE(counts(), before);

        f.writeScore(11);
        f.advance(1000);
        QCOMPARE(counts(), (QList<int>{0, 1, 0, 0, 0, 0, 0, before.last() + 1}));
        c.appearance()->setTheme(u"red"_s);
        QCOMPARE(appearance.size(), 1);
        QCOMPARE(f.notifications, before.last() + 2);
        awaitTask(c.displays()->refresh()); // the same list: only the loading flag came and went
        QCOMPARE(activity.size(), 2);
        QCOMPARE(devices.size(), 0);
        QCOMPARE(status.size(), 0);

        awaitTask(c.feed()->start());
        QCOMPARE(status.size(), 2); // "Connecting to Firebase…", "Sharing live from PCS Pro."
        const int shared = f.notifications;
        const qint64 sequence = f.feedSequence();
        QSignalSpy lastSent(c.feed(), &FeedPublisher::lastSentAtChanged);
        f.advance(11000);
        QCOMPARE(f.feedSequence(), sequence + 1); // the refresh: only its moment is news
        QCOMPARE(lastSent.size(), 1);
        QCOMPARE(f.notifications, shared + 1);
        QCOMPARE(status.size(), 2);
        QCOMPARE(snapshot.size(), 1);
    }

    void fileErrorWhileSharingAndRecovery()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        f.removeScore();
        f.advance(1000);
        const QString fileError = missingFile + u", path = '"_s + f.filePath + u"'"_s;
        QCOMPARE(f.feedStatus(), u"file-error"_s);
        QCOMPARE(f.feedRuns(), 10);
        QCOMPARE(c.status(), QString(fileError + u" Displays retain the last valid score."_s));
        QVERIFY(c.sharing());
        QCOMPARE(c.score()->snapshot()->runs, 10);

        f.writeScore(10);
        f.advance(1000);
        QCOMPARE(f.feedStatus(), u"live"_s);
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
    }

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

    // ---- One road to the feed -----------------------------------------------------------------

    // Whatever brings the news, the feed decides the write: one for news that changes what the
    // feed holds or asks for it (a refresh, an appearance picked), none for the rest. Counted
    // where the writes arrive, at the cloud.
    void eachNewsIsWrittenOnce_data()
    {
        QTest::addColumn<QString>("news");
        QTest::addColumn<int>("writes");
        QTest::newRow("the file changes") << u"file"_s << 1;
        QTest::newRow("a tick without a change") << u"tick"_s << 0;
        QTest::newRow("a tick ten seconds after the last write") << u"refresh"_s << 1;
        QTest::newRow("a Bluetooth score") << u"bluetooth"_s << 1;
        QTest::newRow("the same Bluetooth score again") << u"sameBluetooth"_s << 0;
        QTest::newRow("a ball's messages in turns of their own") << u"bluetoothTurns"_s << 1;
        QTest::newRow("an appearance change") << u"theme"_s << 1;
        QTest::newRow("the same appearance picked again") << u"sameTheme"_s << 1;
        QTest::newRow("a score while a write is under way") << u"underWay"_s << 1;
    }
    void eachNewsIsWrittenOnce()
    {
        QFETCH(QString, news);
        QFETCH(int, writes);
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        if (news == u"bluetooth" || news == u"sameBluetooth" || news == u"bluetoothTurns" ||
            news == u"underWay") {
            f.capture.sendScore(20);
            c.selectSource(CompanionScoreSource::playCricketBluetooth);
        }
        awaitTask(c.feed()->start());
        if (news == u"refresh")
            f.advance(9000); // nothing is due yet
        int before = f.feedWrites();
        if (news == u"underWay") {
            c.appearance()->setLayout(u"compact"_s); // its write is not the news
            QVERIFY(c.feed()->publishing());
            ++before;
        }

        if (news == u"file") {
            f.writeScore(11);
            f.advance(1000);
        } else if (news == u"tick" || news == u"refresh") {
            f.advance(1000);
        } else if (news == u"bluetooth" || news == u"underWay") {
            f.capture.sendScore(21);
        } else if (news == u"bluetoothTurns") {
            // The phone's messages for one ball, each delivered in an event loop turn of its own
            // (what the first one posted is delivered before the second comes).
            Q_EMIT f.capture.messageReceived({u"OVB7.2"_s, QDateTime()});
            QCoreApplication::sendPostedEvents();
            Q_EMIT f.capture.messageReceived({u"BTR22"_s, QDateTime()});
        } else if (news == u"sameBluetooth") {
            f.capture.sendScore(20);
        } else if (news == u"theme") {
            c.appearance()->setTheme(u"green"_s);
        } else if (news == u"sameTheme") {
            c.appearance()->setTheme(u"default"_s);
        }
        f.settle();
        QCOMPARE(f.feedWrites() - before, writes);
        // The feed holds what the companion shows.
        QCOMPARE(f.feedRuns(), c.score()->snapshot()->runs);
        QCOMPARE(f.feed().value(u"theme"_s).toString(), c.appearance()->theme());
        QCOMPARE(f.feed().value(u"layout"_s).toString(), c.appearance()->layout());
        QCOMPARE(c.status(), QString(u"Sharing live from "_s + c.score()->sourceLabel() + u'.'));
    }

    // ---- Sharing -------------------------------------------------------------------------------

    void exitWhileSharingStopsTheFeedAndKeepsTheChoice()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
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

    // PCS Pro rewrites its file in place, so a read may find it half-written: that is news of
    // work under way, not the file's failure (neither for the status and the tray nor for the
    // feed), unless the file stays so for five seconds.
    void halfWrittenFile_data()
    {
        QTest::addColumn<QByteArray>("cutAt"); // the text the file ends with, cut short
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mended");
        QTest::addColumn<bool>("sharing");
        const QString writing = u"PCS Pro is still writing the scoreboard file."_s;
        QTest::newRow("cut in a tag, mended") << QByteArray("key=\"Cur") << writing << true << false;
        QTest::newRow("cut in a text, mended")
            << QByteArray(">Town") << u"XML nesting error: Missing </field> at line 2, column 61."_s << true
            << false;
        QTest::newRow("cut in a tag, stays") << QByteArray("key=\"Cur") << writing << false << false;
        QTest::newRow("empty, stays, sharing") << QByteArray() << writing << false << true;
    }
    void halfWrittenFile()
    {
        QFETCH(QByteArray, cutAt);
        QFETCH(QString, text);
        QFETCH(bool, mended);
        QFETCH(bool, sharing);
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        if (sharing)
            awaitTask(c.feed()->start());
        QList<StatusKind> kinds;
        connect(&c, &PcsProCompanionController::statusChanged, &c, [&] { kinds << c.statusKind(); });
        const QByteArray whole = scoreboardXml(11);
        writeFile(f.filePath, cutAt.isEmpty() ? QByteArray() : whole.left(whole.indexOf(cutAt) + cutAt.size()));
        f.advance(1000);
        if (!sharing) {
            QCOMPARE(c.status(), text);
            QCOMPARE(c.statusKind(), StatusKind::Progress);
        }
        if (mended) {
            f.writeScore(12);
            f.advance(1000);
            QCOMPARE(c.status(), u"PCS Pro connected. Ready to share."_s);
            QCOMPARE(c.score()->snapshot()->runs, 12);
        } else {
            f.advance(4000); // still within the five seconds
        }
        QVERIFY2(!kinds.contains(StatusKind::Failure) && !kinds.contains(StatusKind::Warning),
                 qPrintable(c.status()));
        if (sharing)
            QCOMPARE(f.feedStatus(), u"live"_s);
        if (mended)
            return;

        f.advance(1000); // unreadable for five seconds: the file's failure
        QCOMPARE(c.statusKind(), StatusKind::Failure);
        QCOMPARE(c.status(), sharing ? text + u" Displays retain the last valid score."_s : text);
        QCOMPARE(c.score()->snapshot()->runs, 10);
        if (sharing)
            QCOMPARE(f.feedStatus(), u"file-error"_s);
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
        auto &c = f.make();
        QSignalSpy sources(c.score(), &ScoreSourceSelection::sourceChanged);
        select(c, CompanionScoreSource::pcsPro, nullptr);
        QCOMPARE(c.status(), QString()); // no read has failed or succeeded yet
        select(c, CompanionScoreSource::playCricketBluetooth, nullptr);
        QCOMPARE(c.status(), u"Waiting for a complete Play-Cricket score."_s);
        select(c, CompanionScoreSource::playCricketBluetooth, bluetoothScore(5));
        QCOMPARE(c.status(), u"Play-Cricket Scorer connected. Ready to share."_s);
        QCOMPARE(c.score()->snapshot()->runs, 5);
        awaitTask(c.scoreFile()->read());
        select(c, CompanionScoreSource::pcsPro, bluetoothScore(5));
        QCOMPARE(c.status(), QString(missingFile + u", path = '"_s + f.filePath + u"'"_s));
        QVERIFY(!c.score()->hasSnapshot());
        f.writeScore(9);
        awaitTask(c.scoreFile()->read());
        c.selectSource(CompanionScoreSource::playCricketBluetooth); // the last Bluetooth score handed over
        QCOMPARE(c.score()->snapshot()->runs, 5);
        c.selectSource(CompanionScoreSource::pcsPro);
        QCOMPARE(c.status(), u"PCS Pro connected. Ready to share."_s);
        QCOMPARE(c.score()->snapshot()->runs, 9);
        QCOMPARE(sources.size(), 4); // to Bluetooth, to PCS Pro, and again
        QVERIFY(f.preferences->text(u"companionScoreSource"_s) == std::nullopt);
    }

    // The capture's scores reach the selection through the probe, whatever the source; while
    // Bluetooth is the source and not shared, the status says whether the score is complete.
    void bluetoothSnapshots()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        const int before = f.notifications;
        f.capture.sendScore(1); // kept, not taken: PCS Pro is the source
        QCOMPARE(f.notifications, before);
        QCOMPARE(c.score()->snapshot()->runs, 10);
        QCOMPARE(c.score()->bluetoothSnapshot()->runs, 1);

        c.selectSource(CompanionScoreSource::playCricketBluetooth);
        QCOMPARE(c.score()->snapshot()->runs, 1);
        c.bluetoothProbe()->clear(); // the capture has no complete score any more
        QVERIFY(!c.score()->hasSnapshot());
        QCOMPARE(c.status(), u"Listening for a complete Play-Cricket score."_s);
        f.capture.sendScore(20);
        QCOMPARE(c.status(), u"Play-Cricket Scorer connected. Ready to share."_s);
        awaitTask(c.feed()->start());
        QCOMPARE(f.feedRuns(), 20);
        QCOMPARE(f.preferences->text(u"companionScoreSource"_s), u"playCricketBluetooth"_s);

        // A changed Bluetooth score is published at once, without a tick.
        f.capture.sendScore(24);
        f.settle();
        QCOMPARE(f.feedRuns(), 24);
        QCOMPARE(c.status(), u"Sharing live from Play-Cricket Scorer."_s);

        // The PCS Pro file failing does not matter to the Bluetooth feed.
        f.removeScore();
        const qint64 sequence = f.feedSequence();
        f.advance(10000);
        QCOMPARE(f.feedSequence(), sequence + 1);
        QCOMPARE(f.feedStatus(), u"live"_s);
    }

    // While the capture's score is chosen, not shared and incomplete, the status says what the
    // Bluetooth card says: listening only while the capture runs, the capture's trouble as a
    // failure; and it follows the capture's changes.
    void bluetoothStatusFollowsTheCapture_data()
    {
        QTest::addColumn<int>("capture"); // BluetoothCaptureStatus at the start
        QTest::addColumn<QString>("status");
        QTest::addColumn<StatusKind>("kind");
        QTest::newRow("stopped") << int(BluetoothCaptureStatus::Stopped)
                                 << u"Waiting for a complete Play-Cricket score."_s << StatusKind::Ready;
        QTest::newRow("listening") << int(BluetoothCaptureStatus::Listening)
                                   << u"Listening for a complete Play-Cricket score."_s << StatusKind::Progress;
        QTest::newRow("error") << int(BluetoothCaptureStatus::Error) << u"Bluetooth is off."_s
                               << StatusKind::Failure;
    }
    void bluetoothStatusFollowsTheCapture()
    {
        QFETCH(int, capture);
        QFETCH(QString, status);
        QFETCH(StatusKind, kind);
        ControllerFixture f;
        f.preferences->setText(u"companionScoreSource"_s, u"playCricketBluetooth"_s);
        f.capture.current = {BluetoothCaptureStatus(capture),
                             capture == int(BluetoothCaptureStatus::Error) ? u"Bluetooth is off."_s
                                                                           : captureDetail::waitingForPhone};
        auto &c = f.start();
        QCOMPARE(c.status(), status);
        QCOMPARE(c.statusKind(), kind);

        // The capture stops, starts (as the card asks), fails, and a complete score arrives.
        Q_EMIT f.capture.statusChanged({BluetoothCaptureStatus::Stopped, captureDetail::off});
        QCOMPARE(c.status(), u"Waiting for a complete Play-Cricket score."_s);
        QCOMPARE(c.statusKind(), StatusKind::Ready);
        awaitTask(c.bluetoothProbe()->start());
        QCOMPARE(c.status(), u"Listening for a complete Play-Cricket score."_s);
        QCOMPARE(c.statusKind(), StatusKind::Progress);
        Q_EMIT f.capture.statusChanged({BluetoothCaptureStatus::Error, u"Bluetooth is off."_s});
        QCOMPARE(c.status(), u"Bluetooth is off."_s);
        QCOMPARE(c.statusKind(), StatusKind::Failure);
        f.capture.sendScore(7);
        QCOMPARE(c.status(), u"Play-Cricket Scorer connected. Ready to share."_s);
        // With a complete score the capture's changes leave the status alone.
        Q_EMIT f.capture.statusChanged({BluetoothCaptureStatus::Stopped, captureDetail::off});
        QCOMPARE(c.status(), u"Play-Cricket Scorer connected. Ready to share."_s);
    }

    // The controller follows the capture from its start, and stops it at the exit and when the
    // home screen goes (a capture that is off stays untouched).
    void bluetoothCaptureFollowsTheController_data()
    {
        QTest::addColumn<bool>("closing");
        QTest::addColumn<bool>("listening");
        QTest::newRow("closed for exit") << true << true;
        QTest::newRow("disposed") << false << true;
        QTest::newRow("disposed, the capture off") << false << false;
    }
    void bluetoothCaptureFollowsTheController()
    {
        QFETCH(bool, closing);
        QFETCH(bool, listening);
        ControllerFixture f;
        if (listening)
            f.capture.start();
        auto &c = f.start();
        QCOMPARE(c.bluetoothProbe()->status(), listening ? u"listening"_s : u"stopped"_s);
        if (closing)
            awaitTask(c.close());
        else
            c.dispose();
        QCOMPARE(f.capture.stops, listening ? 1 : 0);
        QCOMPARE(f.capture.current.status, BluetoothCaptureStatus::Stopped);
    }

    // ---- Displays ------------------------------------------------------------------------------

    void claimsAreRenewedEveryThirtySecondsWhileSharing()
    {
        ControllerFixture f(displaysSeed());
        f.writeScore(10);
        auto &c = f.start();
        f.advance(30000); // not sharing: nothing is renewed
        QCOMPARE(f.repo.stored(u"displayClaims/d-pavilion/expiresAt"_s).toDouble(),
                 double(RepositoryFixture::startClock + 60000));

        awaitTask(c.feed()->start());
        f.advance(30000);
        QCOMPARE(f.repo.stored(u"displayClaims/d-pavilion/expiresAt"_s).toDouble(),
                 double(f.repo.clock + 120000));
    }

    // A display that no longer shows the feed is told beside the status, which goes on telling
    // the sharing; the feed's writes do not hide the news, the display is shown again under the
    // source's label, and the end of sharing forgets it.
    void lostDisplayIsToldUntilSharingEnds()
    {
        ControllerFixture f(displaysSeed());
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        const auto loseThePavilion = [&] {
            // The cloud lost the assignment (restarted without its data, say).
            f.repo.cloud.emulator().setValue(u"displayDevices/d-pavilion/currentMatchId"_s,
                                             QString());
            f.repo.cloud.emulator().setValue(u"displayClaims/d-pavilion"_s, QJsonValue());
        };
        loseThePavilion();
        f.advance(30000);
        QCOMPARE(c.displays()->lostNotice(), u"Pavilion is no longer showing the score."_s);
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(c.statusKind(), StatusKind::Live);
        QCOMPARE(c.displays()->lostDeviceId(), u"d-pavilion"_s);
        const qint64 sequence = f.feedSequence();
        f.advance(10000); // the feed's refresh does not hide it
        QCOMPARE(f.feedSequence(), sequence + 1);
        QCOMPARE(c.displays()->lostNotice(), u"Pavilion is no longer showing the score."_s);

        awaitTask(c.displays()->showLostAgain());
        QCOMPARE(c.status(), u"PCS Pro is now showing on Pavilion."_s);
        QVERIFY(c.displays()->lostDeviceId().isEmpty());

        loseThePavilion();
        f.advance(30000);
        QCOMPARE(c.displays()->lostDeviceId(), u"d-pavilion"_s);
        awaitTask(c.feed()->stop()); // stopping sharing forgets what was shown
        QVERIFY(c.displays()->lostDeviceId().isEmpty());
        QVERIFY(c.displays()->watchedIds().isEmpty());
    }

    // A change of a display that shows the feed is told by the display's event stream, with no
    // renewal (the test's clock, which runs the thirty-second renewal, does not move): a notice
    // beside the sharing status, "Show … again" only where this companion may claim the display
    // (a free one), and for a display another match holds whom to ask, with nothing written.
    void displayChangesAreToldByTheirStream_data()
    {
        QTest::addColumn<QJsonValue>("record"); // the Pavilion's device record after the change
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("canShowAgain");
        const QString lost = u"Pavilion is no longer showing the score."_s;
        QTest::newRow("taken by another match")
            << QJsonValue(displayDevice(u"Pavilion"_s, u"league:oakley:1st-xi"_s))
            << QString(lost + u" Showing another match. Release it in the Lumora app that put "
                              u"that match on it; then it can show this score."_s)
            << false;
        QTest::newRow("released elsewhere")
            << QJsonValue(displayDevice(u"Pavilion"_s, QString())) << lost << true;
        QTest::newRow("removed") << QJsonValue()
                                 << QString(lost + u" It is no longer paired with this club."_s)
                                 << false;
    }
    void displayChangesAreToldByTheirStream()
    {
        QFETCH(QJsonValue, record);
        QFETCH(QString, notice);
        QFETCH(bool, canShowAgain);
        ControllerFixture f(displaysSeed());
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        emulator::CloudEmulator &cloud = f.repo.cloud.emulator();
        QTRY_COMPARE(cloud.openStreams(), 1);
        const QJsonValue claim = f.repo.stored(u"displayClaims/d-pavilion"_s);

        cloud.setValue(u"displayDevices/d-pavilion"_s, record);
        QTRY_COMPARE(c.displays()->lostNotice(), notice);
        QCOMPARE(c.displays()->lostDeviceId(), u"d-pavilion"_s);
        QCOMPARE(c.displays()->lostCanShowAgain(), canShowAgain);
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(f.repo.stored(u"displayClaims/d-pavilion"_s), claim); // no renewal ran
        f.settle();

        cloud.clearRequests();
        awaitTask(c.displays()->showLostAgain());
        f.settle();
        const auto requests = cloud.requests();
        const auto writes = std::count_if(requests.cbegin(), requests.cend(),
                                          [](const auto &r) { return r.method != "GET"; });
        if (canShowAgain) {
            QCOMPARE(f.repo.stored(u"displayDevices/d-pavilion/currentMatchId"_s).toString(),
                     feedMatch);
            QVERIFY(c.displays()->lostNotice().isEmpty());
            QCOMPARE(c.status(), u"PCS Pro is now showing on Pavilion."_s);
        } else {
            QCOMPARE(writes, 0);
            QCOMPARE(f.repo.stored(u"displayDevices/d-pavilion"_s), record);
            QCOMPARE(c.displays()->lostNotice(), notice);
            QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
        }
    }

    // A stream that breaks is opened again and tells the next change; while the streams are
    // down, the thirty-second renewal still finds the loss.
    void brokenStreamsAreReopenedAndTheRenewalStillFindsTheLoss()
    {
        ControllerFixture f(displaysSeed());
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        emulator::CloudEmulator &cloud = f.repo.cloud.emulator();
        QTRY_COMPARE(cloud.openStreams(), 1);

        cloud.endStreams(); // the connection breaks
        QCOMPARE(cloud.openStreams(), 0);
        QTRY_COMPARE(cloud.openStreams(), 1);
        cloud.setValue(u"displayDevices/d-pavilion/currentMatchId"_s, QString());
        QTRY_COMPARE(c.displays()->lostNotice(), u"Pavilion is no longer showing the score."_s);
        f.settle();
        awaitTask(c.displays()->showLostAgain());
        QVERIFY(c.displays()->lostNotice().isEmpty());

        // The database revokes the stream's token: opened again at once with a renewed one.
        const int renewals = f.repo.auth.forcedRefreshes;
        cloud.endStreams("auth_revoked");
        QTRY_COMPARE(cloud.openStreams(), 1);
        QCOMPARE(f.repo.auth.forcedRefreshes, renewals + 1);

        cloud.setStreamsRefused(true);
        cloud.endStreams();
        cloud.setValue(u"displayDevices/d-pavilion/currentMatchId"_s, u"league:oakley:1st-xi"_s);
        drainPostedEvents();
        QVERIFY(c.displays()->lostNotice().isEmpty());
        f.advance(30000);
        QVERIFY(c.displays()->lostNotice().startsWith(
            u"Pavilion is no longer showing the score. Showing another match."_s));
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
    }

    // ---- What the scorer is told --------------------------------------------------------------

    void statusKinds()
    {
        ControllerFixture f(displaysSeed());
        auto &c = f.make();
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
        QCOMPARE(c.statusKind(), StatusKind::Live); // "… is now showing on Scorebox."
        awaitTask(c.feed()->stop());
        QCOMPARE(c.statusKind(), StatusKind::Ready);
        QVERIFY(c.statusDetail().isEmpty());
    }

    // When the feed can be written again after the cloud could not be reached (by a publish or by
    // a renewal pass), sharing goes on and the display claims are renewed at once, not at the next
    // thirty-second turn.
    void cloudRecoveryRenewsTheClaimsAtOnce_data()
    {
        QTest::addColumn<bool>("renewalFailed"); // else a publish failed
        QTest::newRow("a publish failed") << false;
        QTest::newRow("a renewal pass failed") << true;
    }
    void cloudRecoveryRenewsTheClaimsAtOnce()
    {
        QFETCH(bool, renewalFailed);
        ControllerFixture f(displaysSeed());
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        const double renewedUntil =
            f.repo.stored(u"displayClaims/d-pavilion/expiresAt"_s).toDouble();

        if (renewalFailed) {
            f.repo.cloud.emulator().dropNextRequests(1);
            awaitTask(c.displays()->renew());
            QVERIFY(c.displays()->renewalFailed());
            QCOMPARE(f.repo.stored(u"displayClaims/d-pavilion/expiresAt"_s).toDouble(), renewedUntil);
        } else {
            // A new ball read between two ticks (the file's watch reads it so).
            f.writeScore(11);
            f.repo.cloud.emulator().dropNextRequests(1, u"pcsProFeeds"_s);
            awaitTask(c.scoreFile()->read());
            f.settle();
            QVERIFY(c.statusBrief().contains(u"10/1"_s));
        }
        QCOMPARE(c.statusKind(), StatusKind::Failure);
        QVERIFY(!c.statusDetail().isEmpty());
        QVERIFY(c.sharing());

        if (renewalFailed)
            f.writeScore(11); // the next ball's publish gets through
        f.advance(1000);      // the cloud answers again
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
        QCOMPARE(c.statusKind(), StatusKind::Live);
        QVERIFY(c.statusDetail().isEmpty());
        QCOMPARE(f.feedRuns(), 11);
        QVERIFY(!c.displays()->renewalFailed());
        QVERIFY(f.repo.stored(u"displayClaims/d-pavilion/expiresAt"_s).toDouble() > renewedUntil);
    }

    // ---- Start at login ------------------------------------------------------------------------

    void startWithWindows()
    {
        ControllerFixture f;
        auto &c = f.start();
        awaitTask(c.setStartWithWindows(true));
        QVERIFY(c.startWithWindows());
        QVERIFY(f.startAtLoginOn);
        const QString status = c.status();
        f.startAtLoginFails = true;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(c.setStartWithWindows(false)));
        QVERIFY(c.startWithWindows());
        QCOMPARE(c.status(), status);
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
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(u"config"_s).toUtf8());
        const QString entry = StartAtLogin::autostartEntryPath();
        QVERIFY2(entry.startsWith(home.path()), qPrintable(entry));
        StartAtLogin registration(u"Scoriva Dudu"_s, u"/opt/scoriva/scoriva_dudu"_s);

        ControllerFixture f;
        PcsProCompanionOptions options = f.options();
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
        connect(&c, &PcsProCompanionController::changed, this, [&] { ++late; });
        awaitTask(c.scoreFile()->read());
        c.appearance()->setTheme(u"red"_s);
        f.settle();
        QCOMPARE(late, 0);
        QCOMPARE(c.appearance()->theme(), u"red"_s); // the change itself happens, unseen
    }

    void disposeWhileAPublishWaits()
    {
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        f.repo.cloud.emulator().hangNextRequests(1);
        auto starting = c.feed()->start();
        QVERIFY(c.feed()->publishing());
        const int before = f.notifications;
        c.dispose();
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
        std::vector<QCoro::Task<>> running;
        running.push_back(c.scoreFile()->read());
        c.appearance()->setTheme(u"red"_s);     // starts a publish
        c.appearance()->setLayout(u"minimal"_s); // meets it
        running.push_back(c.displays()->refresh());
        running.push_back(c.displays()->assign(c.displays()->devices().at(0)));
        running.push_back(c.appearance()->setTeamLogo(u"data:,x"_s));
        running.push_back(c.feed()->stop()); // waits for the publish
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
        f.repo.cloud.stop(); // the hanging request fails now, after the controller is gone
        QVERIFY_THROWS_NO_EXCEPTION(awaitTask(std::move(loading)));
    }
};

QTEST_GUILESS_MAIN(PcsProCompanionControllerTest)
#include "pcs_pro_companion_controller_test.moc"
