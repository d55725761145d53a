// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The Bluetooth scoreboard receiver's state machine over the scripted GATT backend, whose
// completions, events and writes come from worker threads as the platform's do.
#include "bluetooth_scoreboard_receiver.h"
#include "scripted_gatt_backend.h"

#include "common/await_task.h"
#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::bluetooth;

// Registers the script type with Qt's meta-type system, which QTest::addColumn and QFETCH need to
// carry a GattScript through the data rows of the startPaths test.
Q_DECLARE_METATYPE(scoriva::bluetooth::GattScript)

namespace {

// The detail the state holds while the advertisement is only Created.
// waitingForAdvertisementShowsOnlyInTheState expects it in the state but never as an event.
const QString waitingToAdvertise = u"Waiting for the system to advertise the Bluetooth service."_s;
// The detail expected after an Aborted advertisement status, both at start and when raised later
// on a listening service.
const QString couldNotAdvertise =
    u"The system could not advertise the scoreboard service. Check that Bluetooth is on and the "
    u"adapter supports Bluetooth LE peripheral mode."_s;
// The detail expected after a Stopped or an Unknown advertisement status during a start.
const QString stoppedAdvertising = u"The system stopped advertising the Bluetooth service."_s;

// Joins the status word and the detail, so a single string comparison checks both. An empty detail
// still leaves the separator, as in "stopped / ".
QString statusLine(const BluetoothCaptureState &state)
{
    return statusWord(state.status) + u" / "_s + state.detail;
}

// One event the receiver told: a status change or a message.
struct Event
{
    // The connections in makeReceiver set exactly one of the two, so an event's kind is read from
    // which optional has a value.
    std::optional<BluetoothCaptureState> status;
    std::optional<BluetoothCaptureMessage> message;
};

// Counts the event notices posted to it and flushes the receiver on each, as a runner's window
// does with its event message.
class NoticeCounter : public QObject
{
public:
    // While this is null, notices are only counted. oneNoticePerEvent sets it after the receiver
    // exists and clears it before destroying that receiver.
    BluetoothScoreboardReceiver *receiver = nullptr;
    int notices = 0;

protected:
    // Consumes only the receiver's notice type, returning true so Qt treats it as handled. Every
    // other event goes to QObject's own handling.
    bool event(QEvent *event) override
    {
        if (event->type() == BluetoothScoreboardReceiver::eventNoticeType()) {
            ++notices;
            if (receiver)
                receiver->FlushEvents();
            return true;
        }
        return QObject::event(event);
    }
};

} // namespace

// Each test builds its receiver through makeReceiver and reads what it reported from events.
// cleanup destroys the receiver before it waits on the workers.
class BluetoothScoreboardReceiverTest : public QObject
{
    Q_OBJECT

    QList<Event> events;
    // Taken from the backend before the backend moves into the receiver. It lets the test drive
    // the script and read counters, even after the receiver is gone.
    std::shared_ptr<ScriptedGattController> controller;
    std::unique_ptr<BluetoothScoreboardReceiver> receiver;

    // The clock is fixed, so every message's receivedAt equals 1700000000000. Connecting with this
    // as the context runs the lambdas on the test's thread, which is where events is appended.
    void makeReceiver(GattScript script = GattScript(), QObject *noticeTarget = nullptr)
    {
        auto backend = std::make_unique<ScriptedGattBackend>(std::move(script));
        controller = backend->controller();
        receiver = std::make_unique<BluetoothScoreboardReceiver>(std::move(backend), noticeTarget);
        receiver->setClock([] { return qint64(1700000000000); });
        connect(receiver.get(), &BluetoothCapture::statusChanged, this,
                [this](const BluetoothCaptureState &state) {
                    events << Event{state, std::nullopt};
                });
        connect(receiver.get(), &BluetoothCapture::messageReceived, this,
                [this](const BluetoothCaptureMessage &message) {
                    events << Event{std::nullopt, message};
                });
    }

    // Maps a method name to start or stop. Any other name only reads the current state.
    BluetoothCaptureState call(const QString &method)
    {
        if (method == u"start")
            return receiver->start();
        if (method == u"stop")
            return receiver->stop();
        return receiver->state();
    }

    // Lets every background sequence end, then delivers the posted notices.
    void settle()
    {
        // Workers must finish first, so that everything they post is already queued when
        // sendPostedEvents delivers it. In the reverse order, a late post would be missed until
        // the next settle.
        controller->waitForWorkers();
        QCoreApplication::sendPostedEvents();
    }

    // The status events, a repeat of the one before left out (the advertisement status reached
    // during a start may be reported both by its event and by the start's own reading of it).
    QStringList statusEvents() const
    {
        QStringList lines;
        // Only a repeat of the line just before is dropped. For example, listening, listening,
        // error gives two lines, but listening, error, listening keeps all three.
        for (const Event &event : events) {
            if (event.status && (lines.isEmpty() || lines.last() != statusLine(*event.status)))
                lines << statusLine(*event.status);
        }
        return lines;
    }

    QStringList payloads() const
    {
        // The payloads of message events, in the order they were delivered; status events are
        // skipped.
        QStringList list;
        for (const Event &event : events) {
            if (event.message)
                list << event.message->payload;
        }
        return list;
    }

    // Checks that the start reaches listening, then clears the record so later assertions see only
    // what happens after it.
    void startListening()
    {
        call(u"start"_s);
        settle();
        QCOMPARE(statusLine(receiver->state()), u"listening / Waiting for Play-Cricket Scorer."_s);
        events.clear();
    }

private Q_SLOTS:
    // events is a member that outlives each test function, so it is emptied before each one.
    void init() { events.clear(); }

    // The receiver goes first, so any sequence it started can end before the controller's workers
    // are awaited and the controller is released.
    void cleanup()
    {
        receiver.reset();
        if (controller)
            controller->waitForWorkers();
        controller.reset();
    }

    void stateBeforeAnyStart()
    {
        makeReceiver();
        // Reading the state before any start gives an empty detail and queues nothing, as the
        // settle and the empty events show.
        QCOMPARE(statusLine(call(u"state"_s)), u"stopped / "_s);
        QVERIFY(!receiver->startFailed());
        settle();
        QVERIFY(events.isEmpty());
    }

    void startToListening()
    {
        makeReceiver();
        // start answers at once with starting, while the creation runs on workers and is delivered
        // by settle.
        QCOMPARE(statusLine(call(u"start"_s)), u"starting / Starting the Bluetooth scoreboard service."_s);
        settle();
        QCOMPARE(statusEvents(), (QStringList{u"starting / Starting the Bluetooth scoreboard service."_s,
                                              u"listening / Waiting for Play-Cricket Scorer."_s}));
        // A single start creates one service, one characteristic and one handler of each kind, and
        // starts advertising once.
        const auto c = controller->counters();
        QCOMPARE(c.servicesCreated, 1);
        QCOMPARE(c.characteristicsCreated, 1);
        QCOMPARE(c.writeHandlers, 1);
        QCOMPARE(c.advertisementHandlers, 1);
        QCOMPARE(c.startAdvertisingCalls, 1);
        // Start while listening changes nothing.
        events.clear();
        QCOMPARE(statusLine(call(u"start"_s)), u"listening / Waiting for Play-Cricket Scorer."_s);
        settle();
        QVERIFY(events.isEmpty());
        QCOMPARE(controller->counters().servicesCreated, 1);
    }

    void waitingForAdvertisementShowsOnlyInTheState()
    {
        // With only a Created status scripted, the start never leaves starting until the test
        // raises Started.
        GattScript script;
        script.advertisementStatuses = {GattAdvertisementStatus::Created};
        makeReceiver(script);
        call(u"start"_s);
        settle();
        QCOMPARE(statusLine(call(u"state"_s)), u"starting / "_s + waitingToAdvertise);
        QCOMPARE(statusEvents(), QStringList{u"starting / Starting the Bluetooth scoreboard service."_s});
        controller->raiseAdvertisementStatus(GattAdvertisementStatus::Started);
        settle();
        QCOMPARE(statusEvents().last(), u"listening / Waiting for Play-Cricket Scorer."_s);
    }

    void startPaths_data()
    {
        // Each row gives the last status line expected and how many service providers stay alive
        // afterwards. Failures before advertising keep none; bad advertisement statuses keep one.
        QTest::addColumn<GattScript>("script");
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("liveProviders");

        GattScript s;
        s.serviceStatus = GattCreationStatus::RadioNotAvailable;
        QTest::newRow("service refused")
            << s << u"error / The system could not create the Bluetooth service."_s << 0;
        // Each row starts again from a default script, so it injects exactly one fault.
        s = GattScript();
        s.serviceFailure = "The radio is off.";
        QTest::newRow("service creation fails") << s << u"error / The radio is off."_s << 0;
        s = GattScript();
        s.characteristicStatus = GattCreationStatus::ResourceInUse;
        QTest::newRow("characteristic refused")
            << s << u"error / The system could not create the scoreboard receive channel."_s << 0;
        s = GattScript();
        s.characteristicFailure = "Access denied.";
        QTest::newRow("characteristic creation fails") << s << u"error / Access denied."_s << 0;
        s = GattScript();
        s.startAdvertisingFailure = "The device does not support this function.";
        QTest::newRow("advertising fails to start")
            << s << u"error / The device does not support this function."_s << 0;
        s = GattScript();
        s.advertisementStatuses = {GattAdvertisementStatus::Aborted};
        QTest::newRow("advertising aborted") << s << u"error / "_s + couldNotAdvertise << 1;
        s = GattScript();
        s.advertisementStatuses = {GattAdvertisementStatus::Stopped};
        QTest::newRow("advertising stopped") << s << u"error / "_s + stoppedAdvertising << 1;
        s = GattScript();
        s.advertisementStatuses = {GattAdvertisementStatus::Unknown};
        QTest::newRow("unknown advertisement status") << s << u"error / "_s + stoppedAdvertising << 1;
        s = GattScript();
        s.advertisementStatuses = {GattAdvertisementStatus::StartedWithoutAllAdvertisementData};
        QTest::newRow("started without all data")
            << s << u"listening / Waiting for Play-Cricket Scorer."_s << 1;
        s = GattScript();
        // The statuses are reported in turn, so the later Started ends the start in listening.
        s.advertisementStatuses = {GattAdvertisementStatus::Aborted, GattAdvertisementStatus::Started};
        QTest::newRow("aborted, then started") << s << u"listening / Waiting for Play-Cricket Scorer."_s << 1;
    }

    void startPaths()
    {
        QFETCH(GattScript, script);
        QFETCH(QString, last);
        QFETCH(int, liveProviders);
        makeReceiver(script);
        call(u"start"_s);
        settle();
        // Whatever the outcome, the first reported status is always starting.
        QCOMPARE(statusEvents().first(), u"starting / Starting the Bluetooth scoreboard service."_s);
        QCOMPARE(statusEvents().last(), last);
        QCOMPARE(statusLine(receiver->state()), last);
        QCOMPARE(controller->counters().liveProviders, liveProviders);
        // A start that kept no service failed for good; a held service reports again.
        QCOMPARE(receiver->startFailed(), liveProviders == 0);
        // Nothing created by a failed sequence keeps a handler.
        if (liveProviders == 0) {
            // With no provider kept, both the write and advertisement handlers must have been
            // removed as well.
            QCOMPARE(controller->counters().writeHandlers, 0);
            QCOMPARE(controller->counters().advertisementHandlers, 0);
            // Until the next stop.
            call(u"stop"_s);
            QVERIFY(!receiver->startFailed());
        }
    }

    void twoStartsCreateOneService()
    {
        GattScript script;
        // holdCreation blocks service creation until releaseCreation. The second start arrives
        // while the first is still creating, returns starting and must not create another service.
        script.holdCreation = true;
        makeReceiver(script);
        const QString starting = u"starting / Starting the Bluetooth scoreboard service."_s;
        QCOMPARE(statusLine(call(u"start"_s)), starting);
        QCOMPARE(statusLine(call(u"start"_s)), starting);
        controller->releaseCreation();
        settle();
        QCOMPARE(controller->counters().servicesCreated, 1);
        QCOMPARE(statusEvents(), (QStringList{starting, u"listening / Waiting for Play-Cricket Scorer."_s}));
    }

    void stopWhileStartingWins()
    {
        GattScript script;
        script.holdCreation = true;
        makeReceiver(script);
        call(u"start"_s);
        // stop answers stopped while the creation is still held. The released creation then finds
        // the start cancelled and reports nothing more.
        QCOMPARE(statusLine(call(u"stop"_s)), u"stopped / Bluetooth capture is off."_s);
        controller->releaseCreation();
        settle();
        QCOMPARE(statusEvents(), (QStringList{u"starting / Starting the Bluetooth scoreboard service."_s,
                                              u"stopped / Bluetooth capture is off."_s}));
        QCOMPARE(statusLine(receiver->state()), u"stopped / Bluetooth capture is off."_s);
        // The start dropped what it created.
        QCOMPARE(controller->counters().liveProviders, 0);
        QCOMPARE(controller->counters().startAdvertisingCalls, 0);
    }

    void stopWhileStopped()
    {
        makeReceiver();
        // A stop with nothing running still emits one stopped event.
        QCOMPARE(statusLine(call(u"stop"_s)), u"stopped / Bluetooth capture is off."_s);
        settle();
        QCOMPARE(statusEvents(), QStringList{u"stopped / Bluetooth capture is off."_s});
    }

    void stopReleasesTheService()
    {
        makeReceiver();
        startListening();
        call(u"stop"_s);
        settle();
        const auto c = controller->counters();
        QCOMPARE(c.writeHandlers, 0);
        QCOMPARE(c.advertisementHandlers, 0);
        // The stop removes both handlers and calls stopAdvertising exactly once.
        QCOMPARE(c.stopAdvertisingCalls, 1);
        QCOMPARE(c.liveProviders, 0);
        // The platform's own "stopped" after a user stop produces no event.
        controller->raiseAdvertisementStatus(GattAdvertisementStatus::Stopped);
        settle();
        QCOMPARE(statusEvents(), QStringList{u"stopped / Bluetooth capture is off."_s});
    }

    void failingStopOfAdvertisingStillStops()
    {
        GattScript script;
        // Even when stopAdvertising fails, the stop reports stopped without an error and releases
        // the provider.
        script.stopAdvertisingFailure = "The operation failed.";
        makeReceiver(script);
        startListening();
        QCOMPARE(statusLine(call(u"stop"_s)), u"stopped / Bluetooth capture is off."_s);
        settle();
        QCOMPARE(statusEvents(), QStringList{u"stopped / Bluetooth capture is off."_s});
        QCOMPARE(controller->counters().liveProviders, 0);
    }

    void startAfterErrorReleasesTheHeldService()
    {
        makeReceiver();
        startListening();
        // An Aborted status after listening puts the receiver in error but keeps the service (one
        // live provider).
        controller->raiseAdvertisementStatus(GattAdvertisementStatus::Aborted);
        settle();
        QCOMPARE(statusLine(receiver->state()), u"error / "_s + couldNotAdvertise);
        QCOMPARE(controller->counters().liveProviders, 1);
        call(u"start"_s);
        settle();
        const auto c = controller->counters();
        // The new start stops advertising on the held service, releases it, and creates a second
        // one, so one provider stays live.
        QCOMPARE(c.servicesCreated, 2);
        QCOMPARE(c.stopAdvertisingCalls, 1);
        QCOMPARE(c.liveProviders, 1);
        QCOMPARE(c.writeHandlers, 1);
        QCOMPARE(c.advertisementHandlers, 1);
        QCOMPARE(statusEvents().last(), u"listening / Waiting for Play-Cricket Scorer."_s);
        // The released service's late events reach nobody.
        controller->raiseAdvertisementStatus(GattAdvertisementStatus::Started);
        settle();
        QCOMPARE(statusLine(receiver->state()), u"listening / Waiting for Play-Cricket Scorer."_s);
    }

    void writesAreDeliveredWhole()
    {
        makeReceiver();
        startListening();
        QStringList sent;
        for (int i = 0; i < 40; ++i) {
            // Payload i is "B1S", then i, then i*10 'x' characters. For example, i = 39 gives 3 +
            // 2 + 390 = 395 characters.
            const std::string payload = "B1S" + std::to_string(i) + std::string(size_t(i * 10), 'x');
            sent << QString::fromStdString(payload);
            controller->write(payload);
        }
        settle();
        QStringList received = payloads();
        QCOMPARE(received.size(), 40);
        // Writes finish on workers in any order, so both lists are sorted before they are
        // compared.
        received.sort();
        sent.sort();
        QCOMPARE(received, sent);
        for (const Event &event : std::as_const(events)) {
            QVERIFY(event.message);
            // Every event here is a message, and each carries the fixed clock as a UTC time.
            QCOMPARE(event.message->receivedAt.toMSecsSinceEpoch(), 1700000000000);
            QCOMPARE(event.message->receivedAt.timeSpec(), Qt::UTC);
        }
        const auto c = controller->counters();
        // Written without response, as the phone does: nothing to answer.
        QCOMPARE(c.responses, 0);
        // Each of the 40 writes had its deferral completed, even though none needed an answer.
        QCOMPARE(c.deferralsCompleted, 40);
        // A write never changes the status by itself.
        QCOMPARE(statusLine(receiver->state()), u"listening / Waiting for Play-Cricket Scorer."_s);
        QVERIFY(statusEvents().isEmpty());
    }

    // Only a write with response is answered; the payload is taken before the answer, so a
    // failed answer loses nothing.
    void respondRule_data()
    {
        QTest::addColumn<bool>("withResponse");
        QTest::addColumn<QString>("respondFailure");
        // responses is the number of answers sent; state is the expected status line afterwards.
        QTest::addColumn<int>("responses");
        QTest::addColumn<QString>("state");
        const QString listening = u"listening / Waiting for Play-Cricket Scorer."_s;
        QTest::newRow("without response: no answer") << false << QString() << 0 << listening;
        QTest::newRow("with response: answered") << true << QString() << 1 << listening;
        QTest::newRow("without response: an answer would have failed")
            << false << u"The request was canceled."_s << 0 << listening;
        // The answer fails, so nothing counts as sent and the receiver reports the failure text as
        // an error, yet BTR5 is still delivered.
        QTest::newRow("with response: the answer fails, the payload stays")
            << true << u"The request was canceled."_s << 0 << u"error / The request was canceled."_s;
    }

    void respondRule()
    {
        QFETCH(bool, withResponse);
        QFETCH(QString, respondFailure);
        QFETCH(int, responses);
        QFETCH(QString, state);
        makeReceiver();
        startListening();
        ScriptedWrite write;
        // The four bytes arrive as the payload "BTR5".
        write.bytes = {'B', 'T', 'R', '5'};
        write.withResponse = withResponse;
        write.respondFailure = respondFailure.toStdString();
        controller->write(write);
        settle();
        QCOMPARE(payloads(), QStringList{u"BTR5"_s});
        // The data event comes before any status the answer causes.
        QVERIFY(events.first().message.has_value());
        QCOMPARE(controller->counters().responses, responses);
        // Each write completes exactly one deferral, whether or not an answer was sent or
        // succeeded.
        QCOMPARE(controller->counters().deferralsCompleted, 1);
        QCOMPARE(statusLine(receiver->state()), state);
        // The service goes on receiving.
        controller->write("BTR6");
        settle();
        QCOMPARE(payloads(), (QStringList{u"BTR5"_s, u"BTR6"_s}));
    }

    void writesQueueInTheOrderTheyFinish()
    {
        makeReceiver();
        startListening();
        ScriptedWrite first;
        first.bytes = {'B', 'T', 'R', '1'};
        first.holdRequest = true;
        ScriptedWrite second = first;
        second.bytes = {'B', 'T', 'R', '2'};
        // Both writes are held. Waiting for the workers between releases makes the second write
        // finish first, so the payload order follows completion, not the order of writing.
        const int a = controller->write(first);
        const int b = controller->write(second);
        controller->waitForWorkers();
        controller->releaseWrite(b);
        controller->waitForWorkers();
        controller->releaseWrite(a);
        settle();
        QCOMPARE(payloads(), (QStringList{u"BTR2"_s, u"BTR1"_s}));
    }

    void bytesAsTheyAre_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("payload");
        // Zero bytes still give one message, with an empty payload.
        QTest::newRow("zero bytes") << QByteArray() << QString();
        QTest::newRow("text") << QByteArray("BTNTown ") << u"BTNTown "_s;
        QTest::newRow("UTF-8") << QByteArray("B1NZo\xc3\xab") << u"B1NZo\u00eb"_s;
        // Bytes that are not valid UTF-8 each become U+FFFD; the bytes around them are kept.
        QTest::newRow("not UTF-8") << QByteArray("B1N\xff\xfeX") << u"B1N\ufffd\ufffdX"_s;
        // The explicit length keeps the trailing NUL byte in the array, and it stays in the
        // payload.
        QTest::newRow("terminator kept") << QByteArray("BTR5\0", 5) << QStringLiteral("BTR5\u0000");
    }

    void bytesAsTheyAre()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, payload);
        makeReceiver();
        startListening();
        ScriptedWrite write;
        // The QByteArray's bytes are copied into the script's byte container one for one.
        write.bytes.assign(bytes.begin(), bytes.end());
        controller->write(write);
        settle();
        QCOMPARE(payloads(), QStringList{payload});
    }

    void failedWrites()
    {
        makeReceiver();
        startListening();
        ScriptedWrite none;
        // A write with no request produces no event, but its deferral is still completed.
        none.noRequest = true;
        controller->write(none);
        settle();
        QVERIFY(events.isEmpty());
        QCOMPARE(controller->counters().deferralsCompleted, 1);

        ScriptedWrite unreadable;
        // A read failure becomes an error status with the failure's own text.
        unreadable.readFailure = "The buffer is gone.";
        controller->write(unreadable);
        settle();
        QCOMPARE(statusEvents(), QStringList{u"error / The buffer is gone."_s});

        ScriptedWrite broken;
        // Any other read failure gets the generic message. Each of the three failed writes
        // completed its deferral.
        broken.failReadOtherwise = true;
        controller->write(broken);
        settle();
        QCOMPARE(statusEvents().last(), u"error / A Bluetooth message could not be read."_s);
        QCOMPARE(controller->counters().deferralsCompleted, 3);

        // The service still receives and forwards writes.
        controller->write("BTR7");
        settle();
        QCOMPARE(payloads(), QStringList{u"BTR7"_s});
        // The payload arrives, but the error status stays, since a write alone never changes the
        // status.
        QCOMPARE(statusLine(receiver->state()),
                 u"error / A Bluetooth message could not be read."_s);
    }

    void writeFinishingAfterStopIsDropped()
    {
        makeReceiver();
        startListening();
        ScriptedWrite late;
        late.bytes = {'B', 'T', 'R', '9'};
        // The write is held until after the stop. Its payload is then dropped, but its answer is
        // still sent and its deferral completed.
        late.holdRequest = true;
        late.withResponse = true;
        const int number = controller->write(late);
        controller->waitForWorkers();
        call(u"stop"_s);
        controller->releaseWrite(number);
        settle();
        QCOMPARE(payloads(), QStringList{});
        QCOMPARE(statusEvents(), QStringList{u"stopped / Bluetooth capture is off."_s});
        QCOMPARE(controller->counters().responses, 1);
        QCOMPARE(controller->counters().deferralsCompleted, 1);
    }

    void oneNoticePerEvent()
    {
        // The window gets a notice for each queued event and flushes the receiver on each. So
        // notices must equal the number of events delivered.
        NoticeCounter window;
        makeReceiver(GattScript(), &window);
        window.receiver = receiver.get();
        call(u"start"_s);
        settle();
        controller->write("BTR1");
        controller->write("BTR2");
        settle();
        QCOMPARE(payloads().size(), 2);
        // At least starting, listening and the two messages; a repeated status may add more.
        QVERIFY(events.size() >= 4);
        QCOMPARE(window.notices, events.size());
        // A notice that finds the queue empty does nothing.
        const qsizetype delivered = events.size();
        receiver->FlushEvents();
        QCOMPARE(events.size(), delivered);
        // The receiver, which posts to window, is destroyed here while window still exists at the
        // end of the scope.
        window.receiver = nullptr;
        receiver.reset();
    }

    void destroyedWhileSequencesRun()
    {
        GattScript script;
        script.holdCreation = true;
        makeReceiver(script);
        // The receiver is destroyed while its creation is held. Once released, that sequence must
        // keep no provider.
        call(u"start"_s);
        receiver.reset();
        controller->releaseCreation();
        controller->waitForWorkers();
        // Delivers anything posted after the destruction; nothing may reach the test's record.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(controller->counters().liveProviders, 0);

        makeReceiver();
        startListening();
        ScriptedWrite held;
        held.bytes = {'B'};
        held.holdRequest = true;
        // A write held across the receiver's destruction still completes its deferral but delivers
        // no payload.
        const int number = controller->write(held);
        controller->waitForWorkers();
        receiver.reset();
        controller->releaseWrite(number);
        controller->waitForWorkers();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(controller->counters().deferralsCompleted, 1);
        QVERIFY(payloads().isEmpty());
    }

    // The whole capture path: the probe drives the receiver, which plays a recorded log as a
    // phone would write it.
    void probeWithRecordedLog()
    {
        GattScript script;
        // Six recorded payloads played 1 ms apart. The expected snapshot is 10/1, and the name's
        // &#x27; entity comes out as a plain apostrophe.
        script.interval = std::chrono::milliseconds(1);
        for (const char *payload : {"BTNTown", "FTNVillage", "BTR10", "BTW1", "OVB2.3", "B1NO&#x27;Brien"})
            script.recordedLog.push_back(payload);
        makeReceiver(script);
        PlayCricketBluetoothProbe probe(receiver.get());
        scoriva::test::awaitTask(probe.initialize());
        QCOMPARE(probe.status(), u"stopped"_s);
        scoriva::test::awaitTask(probe.start());
        // The log is played by workers over time, so QTRY_COMPARE spins the event loop until all
        // six messages have arrived.
        QTRY_COMPARE(probe.messageCount(), 6);
        QCOMPARE(probe.status(), u"listening"_s);
        QCOMPARE(probe.detail(), u"Receiving score updates from Play-Cricket Scorer."_s);
        const PcsScoreSnapshotPtr snapshot = probe.snapshot();
        QVERIFY(snapshot);
        QCOMPARE(snapshot->score(), u"10/1"_s);
        QCOMPARE(snapshot->leftName, u"O'Brien"_s);
        QCOMPARE(probe.messages().first().receivedAt().toMSecsSinceEpoch(), 1700000000000);
        scoriva::test::awaitTask(probe.stop());
        // Delivers the posted stopped status to the probe before its status and detail are
        // checked.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(probe.status(), u"stopped"_s);
        QCOMPARE(probe.detail(), u"Bluetooth capture is off."_s);
        probe.dispose();
    }
};

// Runs the tests under a QCoreApplication, with no GUI, which supplies the event loop that settle
// and QTRY_COMPARE rely on.
QTEST_GUILESS_MAIN(BluetoothScoreboardReceiverTest)
#include "bluetooth_scoreboard_receiver_test.moc"
