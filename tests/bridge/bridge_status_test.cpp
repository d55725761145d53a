// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The bridge's runtime status: the file reads back as written, a change of the times alone waits
// for the next second while a visible change is written at once, and `status` says what the
// bridge is doing with the exit status scripts test (live, running, not running).
#include "bridge/bridge_exit.h"
#include "bridge/bridge_status.h"
#include "core/errors.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

// A fixed instant handed to statusCommand as the current time, so every age ("12 s ago", "4 min
// ago") and the start time printed in UTC come out the same on each run.
const QDateTime now = QDateTime::fromString(u"2026-06-13T14:30:00.000Z"_s, Qt::ISODateWithMs);

// A fully filled status for this process itself: since the pid is the test's own, statusCommand
// finds the process alive. Every time is an offset from now that the expected text turns into an
// age.
BridgeStatus liveStatus()
{
    BridgeStatus status;
    status.pid = ::getpid();
    status.startedAt = now.addSecs(-3600);
    status.email = u"scorer@club.example"_s;
    status.clubId = u"club-42"_s;
    status.clubName = u"Brenvoll CC"_s;
    // 12.4 s before now, which the expected text prints as "12 s ago".
    status.lastInputAt = now.addMSecs(-12400);
    // The feed's last write is 2 s before now, which prints as "last written 2 s ago".
    status.feed = {true, true, false, now.addSecs(-2), u"10/1"_s, u"2.3"_s, u"Brenvoll 1st XI"_s};
    status.statusText = u"Sharing live from the phone."_s;
    status.statusKind = StatusKind::Live;
    // One display with a name and one without: the text shows the first as "Pavilion (d1)" and the
    // second by its id alone, "d2".
    status.displays = {{u"d1"_s, u"Pavilion"_s}, {u"d2"_s, QString()}};
    return status;
}

// A pid no process has: one that has just ended.
qint64 endedPid()
{
    // Starting and waiting for a short process gives a pid that no process holds once it has
    // finished. The pid is taken before waitForFinished, because QProcess reports 0 once the
    // process is gone.
    QProcess process;
    process.start(u"/bin/true"_s, {});
    process.waitForStarted();
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

} // namespace

// All slots work on BridgeStatusFile; readsBackAsWritten and timesAloneWaitForTheTick share one
// folder, and statusCommand makes its own folder for each row.
class BridgeStatusTest : public QObject
{
    Q_OBJECT

private:
    // Shared by the first two slots: each one overwrites the same status file in it.
    QTemporaryDir _folder;

private Q_SLOTS:
    // Round-trips four statuses and compares each one whole: the live one, a file source with a
    // problem and a warning, one whose texts need JSON escaping, and a default status with every
    // field unset.
    void readsBackAsWritten()
    {
        BridgeStatus pcsPro = liveStatus();
        pcsPro.source = BridgeSource::pcsPro;
        pcsPro.file = u"/srv/pcs/scoreboard.xml"_s;
        pcsPro.problem = u"Cannot read the file."_s;
        pcsPro.statusKind = StatusKind::Warning;
        // Texts that JSON must escape, and text beyond ASCII.
        BridgeStatus awkward = liveStatus();
        awkward.clubName = u"The \"Oaks\" \\ Ærøskøbing CC 🏏"_s;
        awkward.feed.team = u"Line one\nline two\ttab\r\u0001\u001f end"_s;
        awkward.displays = {{u"d/1"_s, u"Pavilion \"north\""_s}};
        // Each round makes a new BridgeStatusFile over the same folder, and each write replaces
        // the one before.
        for (const BridgeStatus &status : {liveStatus(), pcsPro, awkward, BridgeStatus()}) {
            const BridgeStatusFile file(_folder.path());
            file.write(status);
            QCOMPARE(file.read(), std::optional<BridgeStatus>(status));
        }
        // Once the file is removed, read gives nullopt rather than an empty status.
        BridgeStatusFile(_folder.path()).remove();
        QCOMPARE(BridgeStatusFile(_folder.path()).read(), std::nullopt);
    }

    // The first update is written at once. Updates that change only the times, score, overs and
    // status text are held, and flush writes the newest of them. A change of live or retrying is
    // written at once. A flush with nothing held writes nothing.
    void timesAloneWaitForTheTick()
    {
        const BridgeStatusFile file(_folder.path());
        BridgeStatusPublisher publisher(file);

        BridgeStatus status = liveStatus();
        publisher.update(status);
        QCOMPARE(file.read(), std::optional<BridgeStatus>(status)); // the first, at once

        // Each ball: a newer score and newer times.
        BridgeStatus later = status;
        later.lastInputAt = later.lastInputAt.addMSecs(300);
        later.feed.score = u"11/1"_s;
        later.feed.overs = u"2.4"_s;
        later.statusText = u"Live: Town 11/1 (2.4) on 1 display"_s;
        // Two held updates in a row: only the later one is kept, so the file after flush equals
        // the second.
        publisher.update(later);
        later.lastInputAt = later.lastInputAt.addMSecs(300);
        later.feed.lastWriteAt = later.feed.lastWriteAt.addMSecs(300);
        publisher.update(later);
        // Neither held update has reached the file yet.
        QCOMPARE(file.read(), std::optional<BridgeStatus>(status));
        publisher.flush();
        QCOMPARE(file.read(), std::optional<BridgeStatus>(later)); // the newest at the tick

        // A change of state goes out at once, times and score and all.
        BridgeStatus changed = later;
        changed.lastInputAt = changed.lastInputAt.addMSecs(100);
        changed.feed.score = u"14/1"_s;
        changed.feed.retrying = true;
        changed.feed.live = false;
        // live turned false and retrying true: this goes out at once, and the newer score and
        // input time go with it.
        publisher.update(changed);
        QCOMPARE(file.read(), std::optional<BridgeStatus>(changed));

        // Nothing waits: a tick writes nothing (the file, changed behind its back, stays).
        file.write(status);
        publisher.flush();
        QCOMPARE(file.read(), std::optional<BridgeStatus>(status));
    }

    // Each row says what statusCommand finds in the runtime folder, and the exit status and text
    // it must give.
    void statusCommand_data()
    {
        QTest::addColumn<QString>(
            "content"); // "live", "retrying", "signed out", "ended", "damaged" or none
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<QString>("output"); // the text; with json and a status, checked apart

        // No file at all means not running, and in JSON both live and running are false.
        QTest::newRow("no file") << QString() << false << bridge_exit::notRunning
                                 << u"The bridge is not running.\n"_s;
        QTest::newRow("no file, json") << QString() << true << bridge_exit::notRunning
                                       << u"{\"live\":false,\"running\":false}\n"_s;
        // The file exists, but its pid belongs to an ended process, so the bridge counts as not
        // running, with the same exit status as no file.
        QTest::newRow("process ended")
            << u"ended"_s << false << bridge_exit::notRunning
            << u"The bridge is not running (its process {pid} has ended).\n"_s;
        // Only a live feed exits ok. The start time is an hour before now.
        QTest::newRow("sharing live")
            << u"live"_s << false << bridge_exit::ok
            << u"The bridge is running (pid {pid}, since 2026-06-13 13:30:00 UTC).\n"
               "Signed in as scorer@club.example for Brenvoll CC (club-42).\n"
               "Source: Play-Cricket Scorer over Bluetooth; the phone last wrote 12 s ago.\n"
               "Feed: sharing live, score 10/1 after 2.3 overs (Brenvoll 1st XI); last written 2 s "
               "ago.\n"
               "Status (live): Sharing live from the phone.\n"
               "Displays showing the score: Pavilion (d1), d2.\n"_s;
        // Running but not live exits failure. lastInputAt is 250 s back (4 min 10 s), which prints
        // as "4 min". With no displays, the display line says "none".
        QTest::newRow("retrying")
            << u"retrying"_s << false << bridge_exit::failure
            << u"The bridge is running (pid {pid}, since 2026-06-13 13:30:00 UTC).\n"
               "Signed in as scorer@club.example for Brenvoll CC (club-42).\n"
               "Source: the PCS Pro file /srv/pcs/scoreboard.xml; last read 4 min ago.\n"
               "Feed: sharing, not live, score 10/1 after 2.3 overs (Brenvoll 1st XI); last "
               "written 2 s ago; "
               "the cloud cannot be reached, trying again.\n"
               "Status (warning): No connection. Trying again.\n"
               "Displays showing the score: none.\n"_s;
        // A status with only a pid, a start time and a problem: no sign-in, no input, no feed and
        // no displays are shown, and the problem line comes last.
        QTest::newRow("signed out")
            << u"signed out"_s << false << bridge_exit::failure
            << u"The bridge is running (pid {pid}, since 2026-06-13 13:30:00 UTC).\n"
               "Nobody is signed in.\n"
               "Source: Play-Cricket Scorer over Bluetooth; the phone has not written yet.\n"
               "Feed: not shared; nothing written yet.\n"
               "Displays showing the score: none.\n"
               "Problem: Nobody is signed in. Run: sudo scoriva_dudu_bridge sign-in\n"_s;
        // JSON rows with a status carry no text: the printed object is parsed and compared with
        // the written status instead.
        QTest::newRow("sharing live, json") << u"live"_s << true << bridge_exit::ok << QString();
        QTest::newRow("retrying, json")
            << u"retrying"_s << true << bridge_exit::failure << QString();
        // "feed" is a string, not an object, so reading fails; the reader's message follows
        // "Cannot tell what the bridge is doing:" and the exit is failure.
        QTest::newRow("damaged file")
            << u"damaged"_s << false << bridge_exit::failure
            << u"Cannot tell what the bridge is doing: The bridge's status has no valid \"feed\"\n"_s;
    }

    // Builds the status the row names, writes it (or damaged JSON, or nothing) into a fresh
    // folder, then runs statusCommand with the fixed now and checks the exit status and what was
    // printed.
    void statusCommand()
    {
        QFETCH(QString, content);
        QFETCH(bool, json);
        QFETCH(int, exitStatus);
        QFETCH(QString, output);
        // A folder per row, so no row sees another row's file.
        QTemporaryDir runtime;
        const BridgeStatusFile file(runtime.path());
        BridgeStatus status = liveStatus();
        if (content == u"ended"_s) {
            status.pid = endedPid();
        } else if (content == u"retrying"_s) {
            status.source = BridgeSource::pcsPro;
            status.file = u"/srv/pcs/scoreboard.xml"_s;
            status.lastInputAt = now.addSecs(-250);
            status.feed.live = false;
            status.feed.retrying = true;
            status.statusText = u"No connection. Trying again."_s;
            status.statusKind = StatusKind::Warning;
            status.displays.clear();
        } else if (content == u"signed out"_s) {
            // Starts from an empty status, so sign-in, input, feed and displays are all unset.
            status = BridgeStatus();
            status.pid = ::getpid();
            status.startedAt = now.addSecs(-3600);
            status.problem = u"Nobody is signed in. Run: sudo scoriva_dudu_bridge sign-in"_s;
        }
        if (content == u"damaged"_s) {
            // Valid JSON with the feed replaced by a string, written straight to the path the
            // status file reads.
            QJsonObject object = status.toJson();
            object.insert(u"feed"_s, u"live"_s);
            QFile damaged(file.path());
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write(QJsonDocument(object).toJson());
        } else if (!content.isEmpty()) {
            file.write(status);
        }

        QString printed;
        QTextStream out(&printed);
        QCOMPARE(scoriva::statusCommand(runtime.path(), json, out, now), exitStatus);
        if (!json || content.isEmpty()) {
            // {pid} stands for the pid the status carries; for "ended" that is the pid of the
            // ended process.
            QCOMPARE(printed, QString(output).replace(u"{pid}"_s, QString::number(status.pid)));
            return;
        }
        // One JSON object on one line: the status as written, with "running" and "live".
        QVERIFY(printed.endsWith(u'\n') && printed.count(u'\n') == 1);
        const QJsonObject object = QJsonDocument::fromJson(printed.toUtf8()).object();
        QCOMPARE(object.value(u"running"_s), QJsonValue(true));
        QCOMPARE(object.value(u"live"_s), QJsonValue(exitStatus == bridge_exit::ok));
        // Once the two keys statusCommand adds are removed, the object must parse back to the
        // status that was written.
        QJsonObject written = object;
        written.remove(u"running"_s);
        written.remove(u"live"_s);
        QCOMPARE(BridgeStatus::fromJson(written), status);
    }
};

QTEST_GUILESS_MAIN(BridgeStatusTest)
#include "bridge_status_test.moc"
