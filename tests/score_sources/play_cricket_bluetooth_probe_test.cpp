// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The capture probe against a fake Bluetooth capture, and against none.
#include "common/await_task.h"
#include "features/score_sources/domain/bluetooth_capture.h"
#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"

#include <QAbstractItemModelTester>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::awaitTask;

namespace {

using Status = BluetoothCaptureStatus;

// The receive time defaults to a null QDateTime. The messages() test shows that the probe then
// stamps the message with its own current time.
BluetoothCaptureMessage message(const QString &payload, const QDateTime &receivedAt = QDateTime())
{
    return {payload, receivedAt};
}

// The capture service as the tests script it: records the calls, answers each with a configured
// state or fails it, and tells the events the test gives it.
class FakeCapture : public BluetoothCapture
{
public:
    // Each of the three overrides records the call before answering, so a test can check both
    // which calls were made and in what order.
    BluetoothCaptureState state() const override
    {
        record(u"state"_s);
        return answerTo(u"state"_s);
    }
    BluetoothCaptureState start() override
    {
        record(u"start"_s);
        return answerTo(u"start"_s);
    }
    BluetoothCaptureState stop() override
    {
        record(u"stop"_s);
        return answerTo(u"stop"_s);
    }

    // Emits the same status signal the real service would, so the probe's reaction can be driven
    // on demand.
    void tellStatus(Status status, const QString &detail)
    {
        Q_EMIT statusChanged({status, detail});
    }
    void tellMessage(const BluetoothCaptureMessage &message) { Q_EMIT messageReceived(message); }

    // Somebody follows the capture's events.
    [[nodiscard]] bool followed() const
    {
        // Returns true while anything is connected to either capture signal. The tests use it to
        // show that initialize() connects, and that dispose() or destruction disconnects.
        return isSignalConnected(QMetaMethod::fromSignal(&BluetoothCapture::statusChanged)) ||
               isSignalConnected(QMetaMethod::fromSignal(&BluetoothCapture::messageReceived));
    }

    // mutable because state() is const and still has to record the call.
    mutable QStringList calls;
    // Replies per call name. A call with no entry answers Stopped with an empty detail.
    QHash<QString, BluetoothCaptureState> answers;
    // A call named here throws this.
    QHash<QString, std::function<void()>> failures;
    // Runs inside the call, before any failure or answer, so a test can look at the probe while
    // the call is in progress.
    std::function<void(const QString &)> onCall;

private:
    void record(const QString &call) const
    {
        calls << call;
        if (onCall)
            onCall(call);
    }
    BluetoothCaptureState answerTo(const QString &call) const
    {
        // A configured failure throws before the answer is looked up, so a failing call returns
        // nothing.
        if (const auto failure = failures.value(call))
            failure();
        return answers.value(call, BluetoothCaptureState{Status::Stopped, QString()});
    }
};

} // namespace

class PlayCricketBluetoothProbeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeCapture> capture;
    // The probe gets a raw pointer to the capture that this fixture owns, and the capture may be
    // destroyed first (see captureGone).
    std::unique_ptr<PlayCricketBluetoothProbe> probe;
    std::unique_ptr<QSignalSpy> changes;

    // The spy is created right after construction, so it counts every changed() emission from then
    // on. The capture pointer passed in may be null.
    void makeProbe(BluetoothCapture *given)
    {
        probe = std::make_unique<PlayCricketBluetoothProbe>(given);
        changes = std::make_unique<QSignalSpy>(probe.get(), &PlayCricketBluetoothProbe::changed);
    }

    // A probe initialised against a capture that has never started.
    void makeInitialisedProbe()
    {
        capture = std::make_unique<FakeCapture>();
        makeProbe(capture.get());
        // Initializing reads the capture's state once and emits changed() once. Both records are
        // cleared so that tests count only their own calls and emissions.
        awaitTask(probe->initialize());
        changes->clear();
        capture->calls.clear();
    }

private Q_SLOTS:
    // QTest calls this after each test function. The spy goes first, then the probe, and the
    // capture last, so the probe normally disconnects from a capture that still exists.
    void cleanup()
    {
        changes.reset();
        probe.reset();
        capture.reset();
    }

    void statusWords_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("word");
        QTest::newRow("stopped") << Status::Stopped << u"stopped"_s;
        QTest::newRow("starting") << Status::Starting << u"starting"_s;
        QTest::newRow("listening") << Status::Listening << u"listening"_s;
        QTest::newRow("error") << Status::Error << u"error"_s;
        QTest::newRow("unavailable") << Status::Unavailable << u"unavailable"_s;
    }

    void statusWords()
    {
        QFETCH(Status, status);
        QFETCH(QString, word);
        // statusWord() and the probe's status() use the same lowercase words.
        QCOMPARE(statusWord(status), word);
        makeInitialisedProbe();
        capture->tellStatus(status, u"x"_s);
        QCOMPARE(probe->status(), word);
        // listening() is true for the Listening status and no other.
        QCOMPARE(probe->listening(), status == Status::Listening);
    }

    void startValues()
    {
        // A probe that was never initialized reports the defaults below, even without a capture.
        makeProbe(nullptr);
        QCOMPARE(probe->status(), u"stopped"_s);
        QCOMPARE(probe->detail(), u"Bluetooth capture is off."_s);
        QVERIFY(!probe->busy());
        QVERIFY(!probe->listening());
        QVERIFY(probe->messages().isEmpty());
        QVERIFY(!probe->snapshot());
        // The default log limit is the 10000 that logKeepsTheNewest10000 relies on.
        QCOMPARE(probe->messageLimit(), 10000);
    }

    void initializeAgainstAFreshCapture()
    {
        capture = std::make_unique<FakeCapture>();
        makeProbe(capture.get());
        // Construction alone connects nothing; initialize() makes the connections.
        QVERIFY(!capture->followed());
        awaitTask(probe->initialize());
        // Initializing reads the state and calls neither start nor stop.
        QCOMPARE(capture->calls, QStringList{u"state"_s});
        // The empty detail of a service that never ran replaces the probe's own.
        QCOMPARE(probe->status(), u"stopped"_s);
        QCOMPARE(probe->detail(), QString());
        QCOMPARE(changes->count(), 1);
        QVERIFY(capture->followed());
    }

    void noCapture()
    {
        // With no capture, initialize() reports "unavailable" with its own detail and emits
        // changed() once.
        makeProbe(nullptr);
        awaitTask(probe->initialize());
        QCOMPARE(probe->status(), u"unavailable"_s);
        QCOMPARE(probe->detail(), u"Bluetooth capture is only available in the Windows app."_s);
        QCOMPARE(changes->count(), 1);

        // Stop does nothing at all.
        awaitTask(probe->stop());
        // The count is unchanged, so stopping without a capture emits nothing.
        QCOMPARE(changes->count(), 1);

        QList<bool> busyWhenTold;
        connect(probe.get(), &PlayCricketBluetoothProbe::changed, this,
                [&] { busyWhenTold << probe->busy(); });
        QVERIFY_THROWS_EXCEPTION(BluetoothCaptureUnavailableError, awaitTask(probe->start()));
        // start() sets busy and emits changed(), then clears busy and emits again before the
        // BluetoothCaptureUnavailableError reaches the caller.
        QCOMPARE(busyWhenTold, (QList<bool>{true, false}));
        QCOMPARE(probe->status(), u"unavailable"_s);
        QCOMPARE(probe->detail(), u"Bluetooth capture is only available in the Windows app."_s);
    }

    // The capture goes before the probe (the runner ends its service before the screens).
    void captureGone()
    {
        makeInitialisedProbe();
        capture->tellStatus(Status::Listening, u"Waiting for Play-Cricket Scorer."_s);
        capture.reset();
        // Once the capture object is destroyed, stop and start throw instead of calling it. busy
        // is cleared, and the status keeps the last value the capture reported.
        QVERIFY_THROWS_EXCEPTION(BluetoothCaptureUnavailableError, awaitTask(probe->stop()));
        QVERIFY_THROWS_EXCEPTION(BluetoothCaptureUnavailableError, awaitTask(probe->start()));
        QVERIFY(!probe->busy());
        QCOMPARE(probe->status(), u"listening"_s);
        // Disposing of it touches nothing that is gone.
        probe->dispose();
    }

    // A BluetoothCaptureError that carries a message uses that message as the detail. One without
    // a message falls back to a fixed text for the call that failed.
    void captureErrors_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<QString>("detail");
        const std::optional<QString> withMessage = u"The adapter is gone."_s;
        const std::optional<QString> without;
        QTest::newRow("state with message") << u"state"_s << withMessage << u"The adapter is gone."_s;
        QTest::newRow("state without message")
            << u"state"_s << without << u"Bluetooth status could not be read."_s;
        QTest::newRow("start with message") << u"start"_s << withMessage << u"The adapter is gone."_s;
        QTest::newRow("start without message")
            << u"start"_s << without << u"Bluetooth capture could not start."_s;
        QTest::newRow("stop with message") << u"stop"_s << withMessage << u"The adapter is gone."_s;
        QTest::newRow("stop without message")
            << u"stop"_s << without << u"Bluetooth capture could not stop."_s;
    }

    void captureErrors()
    {
        QFETCH(QString, call);
        QFETCH(std::optional<QString>, message);
        QFETCH(QString, detail);
        capture = std::make_unique<FakeCapture>();
        // The failure is registered before the probe exists, so the "state" rows already fail
        // inside initialize().
        capture->failures.insert(call, [message] { throw BluetoothCaptureError(message); });
        makeProbe(capture.get());
        // In the start and stop rows, initialize() succeeds on the default Stopped answer, and
        // only the named call then fails.
        awaitTask(probe->initialize());
        if (call == u"start")
            awaitTask(probe->start());
        else if (call == u"stop")
            awaitTask(probe->stop());
        // Whichever call failed, the probe shows "error" and busy is cleared, and the error is not
        // thrown on to the caller.
        QCOMPARE(probe->status(), u"error"_s);
        QCOMPARE(probe->detail(), detail);
        QVERIFY(!probe->busy());
    }

    void otherFailuresArePassedOn()
    {
        capture = std::make_unique<FakeCapture>();
        capture->failures.insert(u"state"_s, [] { throw PlainError(u"broken"_s); });
        makeProbe(capture.get());
        // Only BluetoothCaptureError is turned into an error status. Any other exception from
        // initialize() reaches the caller, the status stays "stopped" and nothing is emitted.
        QVERIFY_THROWS_EXCEPTION(PlainError, awaitTask(probe->initialize()));
        QCOMPARE(probe->status(), u"stopped"_s);
        QCOMPARE(changes->count(), 0);
    }

    void startIsBusyWhileTheCallRuns()
    {
        makeInitialisedProbe();
        capture->answers.insert(
            u"start"_s, {Status::Starting, u"Starting the Bluetooth scoreboard service."_s});
        bool busyDuringCall = false;
        int toldBeforeCall = 0;
        // Records the probe's state from inside the capture call.
        capture->onCall = [&](const QString &) {
            busyDuringCall = probe->busy();
            toldBeforeCall = int(changes->count());
        };
        awaitTask(probe->start());
        capture->onCall = nullptr;
        QVERIFY(busyDuringCall);
        // One emission happens before the call, for busy going on. A second comes after, when the
        // answer is applied and busy is off, which makes two in total.
        QCOMPARE(toldBeforeCall, 1);
        QCOMPARE(changes->count(), 2);
        QVERIFY(!probe->busy());
        QCOMPARE(probe->status(), u"starting"_s);
        QCOMPARE(probe->detail(), u"Starting the Bluetooth scoreboard service."_s);
        // start() does not read the state first; it takes the answer of start() itself.
        QCOMPARE(capture->calls, QStringList{u"start"_s});
    }

    void stopTakesTheCapturesState()
    {
        makeInitialisedProbe();
        capture->answers.insert(u"stop"_s, {Status::Stopped, u"Bluetooth capture is off."_s});
        // The status event emits once, and the answer from stop() emits again and overrides the
        // status, which makes two emissions.
        capture->tellStatus(Status::Listening, u"Waiting for Play-Cricket Scorer."_s);
        awaitTask(probe->stop());
        QCOMPARE(probe->status(), u"stopped"_s);
        QCOMPARE(probe->detail(), u"Bluetooth capture is off."_s);
        QCOMPARE(changes->count(), 2);
    }

    void statusChanges()
    {
        makeInitialisedProbe();
        capture->tellStatus(Status::Listening, u"Waiting for Play-Cricket Scorer."_s);
        QVERIFY(probe->listening());
        QCOMPARE(probe->detail(), u"Waiting for Play-Cricket Scorer."_s);
        capture->tellStatus(Status::Error, u"Bluetooth is switched off on this computer."_s);
        QCOMPARE(probe->status(), u"error"_s);
        QCOMPARE(probe->detail(), u"Bluetooth is switched off on this computer."_s);
        // An empty detail replaces the one before.
        capture->tellStatus(Status::Stopped, QString());
        QCOMPARE(probe->detail(), QString());
        // Each status event emits changed() exactly once.
        QCOMPARE(changes->count(), 3);
    }

    void messages()
    {
        makeInitialisedProbe();
        const QDateTime before = QDateTime::currentDateTime();
        capture->tellMessage(message(u"BTNTown"_s));
        const QDateTime after = QDateTime::currentDateTime();
        QCOMPARE(probe->messages().size(), 1);
        const BluetoothScoreboardMessage first = probe->messages().first();
        QCOMPARE(first.payload(), u"BTNTown"_s);
        // Without a receive time: the time the probe saw it.
        QVERIFY(first.receivedAt() >= before && first.receivedAt() <= after);
        // A received message sets the status to listening, with a fixed detail, whatever the
        // status was before.
        QCOMPARE(probe->status(), u"listening"_s);
        QCOMPARE(probe->detail(), u"Receiving score updates from Play-Cricket Scorer."_s);

        // The receive time in local time.
        capture->tellMessage(message(u"FTNVillage"_s, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)));
        // A UTC receive time is converted to local time. The QDateTime comparison checks the
        // instant, and the next line checks the time spec.
        QCOMPARE(probe->messages().first().receivedAt(), QDateTime::fromMSecsSinceEpoch(0));
        QCOMPARE(probe->messages().first().receivedAt().timeSpec(), Qt::LocalTime);
        capture->tellMessage(
            message(u"BTR10"_s, QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC)));
        // The conversion keeps the milliseconds.
        QCOMPARE(probe->messages().first().receivedAt().toMSecsSinceEpoch(), 1700000000123LL);

        // An empty payload: logged, ignored by the accumulator, and still "listening".
        capture->tellStatus(Status::Error, u"A Bluetooth message could not be read."_s);
        capture->tellMessage(message(QString()));
        QCOMPARE(probe->messages().first().payload(), QString());
        // The accumulator still holds only the three values from the earlier payloads (BTN, FTN
        // and BTR), so the empty payload stored nothing.
        QCOMPARE(probe->score().values().size(), 3);
        // The message turns the earlier Error status back into listening.
        QCOMPARE(probe->status(), u"listening"_s);

        // A payload the accumulator cannot use is still logged.
        capture->tellMessage(message(u"x"_s));
        // "x" is too short for the accumulator, yet it still makes the fifth log entry.
        QCOMPARE(probe->messages().size(), 5);

        for (const QString &payload : {u"BTW1"_s, u"OVB2.3"_s})
            capture->tellMessage(message(payload));
        // BTW1 and OVB2.3 complete the accumulator's score, so a snapshot now exists.
        // snapshotMap() exposes its derived labels.
        QVERIFY(probe->snapshot());
        QCOMPARE(probe->snapshotMap().value(u"score"_s), QVariant(u"10/1"_s));
        QCOMPARE(probe->snapshotMap().value(u"oversLabel"_s), QVariant(u"2.3"_s));
        // logText() joins the payloads oldest first with newlines, so the empty payload leaves an
        // empty line.
        QCOMPARE(probe->logText(), u"BTNTown\nFTNVillage\nBTR10\n\nx\nBTW1\nOVB2.3"_s);
        // Eight emissions: one for each of the seven messages and one for the status event.
        QCOMPARE(changes->count(), 8);
    }

    void logKeepsTheNewest10000()
    {
        makeInitialisedProbe();
        QSignalSpy removed(probe->log(), &QAbstractItemModel::rowsRemoved);
        // 10001 messages against the limit of 10000 means the oldest, "B1S0", is removed in a
        // single rowsRemoved.
        for (int i = 0; i < 10001; ++i)
            capture->tellMessage(message(QString(u"B1S"_s + QString::number(i))));
        QCOMPARE(probe->messageCount(), 10000);
        QCOMPARE(removed.count(), 1);
        const auto messages = probe->messages();
        QCOMPARE(messages.size(), 10000);
        // Row 0 holds the newest message and the last row the oldest one kept.
        QCOMPARE(messages.first().payload(), u"B1S10000"_s);
        QCOMPARE(messages.last().payload(), u"B1S1"_s);
        // FieldRole gives the payload's first three characters and ValueRole the rest. For
        // example, row 9999 ("B1S1") has the value "1".
        QCOMPARE(probe->log()->data(probe->log()->index(0), BluetoothMessageLog::FieldRole),
                 QVariant(u"B1S"_s));
        QCOMPARE(probe->log()->data(probe->log()->index(9999), BluetoothMessageLog::ValueRole),
                 QVariant(u"1"_s));
    }

    void logModelRows()
    {
        // A log with a limit of 3 rows, as the row count below confirms.
        BluetoothMessageLog log(nullptr, 3);
        // The tester checks the model's signals and indexes for consistency on every change.
        QAbstractItemModelTester tester(&log);
        QSignalSpy inserted(&log, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&log, &QAbstractItemModel::rowsRemoved);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(5);
        for (const QString &p : {u"a"_s, u"b"_s, u"c"_s, u"d"_s})
            log.prepend(BluetoothScoreboardMessage(p, at));
        QCOMPARE(log.rowCount(), 3);
        QCOMPARE(inserted.count(), 4);
        // prepend() inserts at row 0.
        QCOMPARE(inserted.last().at(1).toInt(), 0);
        QCOMPARE(removed.count(), 1);
        // The fourth prepend first inserts and then removes row 3, the oldest one, to get back to
        // the limit.
        QCOMPARE(removed.last().at(1).toInt(), 3);
        QCOMPARE(log.data(log.index(0), BluetoothMessageLog::PayloadRole), QVariant(u"d"_s));
        QCOMPARE(log.data(log.index(2), BluetoothMessageLog::ReceivedAtRole), QVariant(at));
        // "a" was dropped; the rest read oldest first.
        QCOMPARE(log.payloadsOldestFirst(), u"b\nc\nd"_s);
        QCOMPARE(log.roleNames().value(BluetoothMessageLog::ValueRole), QByteArray("value"));
        log.clear();
        QCOMPARE(log.rowCount(), 0);
        QCOMPARE(log.payloadsOldestFirst(), QString());
    }

    void messageAfterStopUntilTheStoppedStatus()
    {
        makeInitialisedProbe();
        capture->answers.insert(u"stop"_s, {Status::Stopped, u"Bluetooth capture is off."_s});
        awaitTask(probe->stop());
        capture->tellMessage(message(u"BTR5"_s));
        // A message that arrives after stop() has returned Stopped still sets the status to
        // listening.
        QCOMPARE(probe->status(), u"listening"_s);
        capture->tellStatus(Status::Stopped, u"Bluetooth capture is off."_s);
        // Only a later Stopped status event from the capture sets "stopped" again.
        QCOMPARE(probe->status(), u"stopped"_s);
    }

    void clearWhileListening()
    {
        makeInitialisedProbe();
        for (const QString &p : {u"BTNTown"_s, u"FTNVillage"_s, u"BTR10"_s, u"BTW1"_s, u"OVB2.3"_s})
            capture->tellMessage(message(p));
        QVERIFY(probe->snapshot());
        changes->clear();
        // clear() empties the log and the accumulator in one emission, keeps the status and does
        // not call the capture.
        probe->clear();
        QVERIFY(probe->messages().isEmpty());
        QVERIFY(!probe->snapshot());
        QVERIFY(probe->snapshotMap().isEmpty());
        QCOMPARE(probe->status(), u"listening"_s);
        QCOMPARE(changes->count(), 1);
        QVERIFY(capture->calls.isEmpty());
    }

    // Disposing calls stop() only when the last status was Starting or Listening.
    void dispose_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("stops");
        QTest::newRow("starting") << Status::Starting << true;
        QTest::newRow("listening") << Status::Listening << true;
        QTest::newRow("error") << Status::Error << false;
        QTest::newRow("stopped") << Status::Stopped << false;
    }

    void dispose()
    {
        QFETCH(Status, status);
        QFETCH(bool, stops);
        makeInitialisedProbe();
        // The outcome of the stop is not read: a failing one changes nothing.
        capture->failures.insert(u"stop"_s, [] { throw BluetoothCaptureError(u"ignored"_s); });
        capture->tellStatus(status, u"x"_s);
        changes->clear();
        probe->dispose();
        QCOMPARE(capture->calls, stops ? QStringList{u"stop"_s} : QStringList{});
        // dispose() disconnects the probe from both capture signals.
        QVERIFY(!capture->followed());
        // Later events are not received, and nothing is told.
        capture->tellMessage(message(u"BTR1"_s));
        probe->clear();
        // After dispose(), start() returns without throwing and without calling the capture.
        awaitTask(probe->start());
        QVERIFY(probe->messages().isEmpty());
        QCOMPARE(changes->count(), 0);
        // The only capture call is the stop() made by dispose(), if it made one.
        QCOMPARE(capture->calls.size(), stops ? 1 : 0);
    }

    void disposeLeavesANewerProbe()
    {
        makeInitialisedProbe();
        // A second probe on the same capture. Disposing the first removes only its own
        // connections.
        PlayCricketBluetoothProbe newer(capture.get());
        awaitTask(newer.initialize());
        probe->dispose();
        QVERIFY(capture->followed());
        capture->tellMessage(message(u"BTR1"_s));
        QCOMPARE(newer.messageCount(), 1);
        QCOMPARE(probe->messageCount(), 0);
    }

    void destroyedWhileFollowing()
    {
        makeInitialisedProbe();
        changes.reset();
        // Destroying a probe without dispose() also disconnects it, so the message below reaches
        // no deleted object.
        probe.reset();
        QVERIFY(!capture->followed());
        capture->tellMessage(message(u"BTR1"_s));
    }
};

// The test runs without a GUI application object.
QTEST_GUILESS_MAIN(PlayCricketBluetoothProbeTest)
#include "play_cricket_bluetooth_probe_test.moc"
