// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The capture probe against a fake native end on the capture channel, and against none.
#include "common/await_task.h"
#include "core/channel/capture_channel.h"
#include "core/channel/method_channel_errors.h"
#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::awaitTask;

// MethodReply is a column type in errorReplies_data, so QTest needs it registered as a metatype.
Q_DECLARE_METATYPE(scoriva::MethodReply)

namespace {

// The map the native end returns for state, start and stop. An empty detail is sent as an empty
// string, not left out.
QVariantMap stateMap(const QString &status, const QString &detail)
{
    return {{u"status"_s, status}, {u"detail"_s, detail}};
}

// An invalid QVariant leaves the key out entirely, so tests can send data events with no payload
// or no receivedAt.
QVariantMap dataEvent(const QVariant &payload, const QVariant &receivedAt = QVariant())
{
    QVariantMap event{{u"type"_s, u"data"_s}};
    if (payload.isValid())
        event.insert(u"payload"_s, payload);
    if (receivedAt.isValid())
        event.insert(u"receivedAt"_s, receivedAt);
    return event;
}

// As with dataEvent, the detail key is present only when a valid value is passed.
QVariantMap statusEvent(const QString &status, const QVariant &detail = QVariant())
{
    QVariantMap event{{u"type"_s, u"status"_s}, {u"status"_s, status}};
    if (detail.isValid())
        event.insert(u"detail"_s, detail);
    return event;
}

// The native end of the capture channel as the tests script it: records the calls and answers
// each method with a configured reply.
class FakeNativeEnd
{
public:
    // The handler records every method name before running onCall, then answers with the
    // configured reply. A method with no entry answers notImplemented, which is what makes
    // initialize throw when no state reply is set.
    explicit FakeNativeEnd(MethodChannelHub &hub)
        : channel(hub, capture::channelName(), ChannelEnd::Native)
    {
        channel.setMethodCallHandler([this](const MethodCall &call) {
            calls << call.method;
            if (onCall)
                onCall(call);
            return replies.value(call.method, MethodReply::notImplemented());
        });
    }

    // Calls "event" toward the application end and returns the reply at once, so tests can check
    // it. The kind is NoHandler when no probe handler is installed.
    MethodReply event(const QVariant &arguments)
    {
        return channel.invokeMethodForReply(u"event"_s, arguments);
    }

    MethodChannel channel;
    QStringList calls;
    QHash<QString, MethodReply> replies;
    std::function<void(const MethodCall &)> onCall;
};

} // namespace

class PlayCricketBluetoothProbeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<MethodChannelHub> hub;
    std::unique_ptr<FakeNativeEnd> native;
    std::unique_ptr<PlayCricketBluetoothProbe> probe;
    std::unique_ptr<QSignalSpy> changes;

    // The spy is made right after the probe, so it counts every changed emission from initialize
    // onward.
    void makeProbe()
    {
        probe = std::make_unique<PlayCricketBluetoothProbe>(*hub);
        changes = std::make_unique<QSignalSpy>(probe.get(), &PlayCricketBluetoothProbe::changed);
    }

    // A probe initialised against a native end that has never started.
    void makeInitialisedProbe()
    {
        // The call log and spy are cleared after initialize, so each test counts only what it
        // causes itself.
        native = std::make_unique<FakeNativeEnd>(*hub);
        native->replies.insert(u"state"_s, MethodReply::success(stateMap(u"stopped"_s, {})));
        makeProbe();
        awaitTask(probe->initialize());
        changes->clear();
        native->calls.clear();
    }

private Q_SLOTS:
    void init()
    {
        hub = std::make_unique<MethodChannelHub>();
    }

    // The spy goes before the probe it watches, and the probe and native end go before the hub
    // their channels were built on.
    void cleanup()
    {
        changes.reset();
        probe.reset();
        native.reset();
        hub.reset();
    }

    void startValues()
    {
        // No initialize call: these are the probe's values before it has asked the native end
        // anything.
        makeProbe();
        QCOMPARE(probe->status(), u"stopped"_s);
        QCOMPARE(probe->detail(), u"Bluetooth capture is off."_s);
        QVERIFY(!probe->busy());
        QVERIFY(!probe->listening());
        QVERIFY(probe->messages().isEmpty());
        QVERIFY(!probe->snapshot());
        QCOMPARE(probe->messageLimit(), 10000);
    }

    // Initialize makes one state call. The reply's empty detail replaces the default text, and the
    // probe installs its own handler at the application end so events can reach it.
    void initializeAgainstFreshNativeEnd()
    {
        native = std::make_unique<FakeNativeEnd>(*hub);
        native->replies.insert(u"state"_s, MethodReply::success(stateMap(u"stopped"_s, {})));
        makeProbe();
        awaitTask(probe->initialize());
        QCOMPARE(native->calls, QStringList{u"state"_s});
        QCOMPARE(probe->status(), u"stopped"_s);
        QCOMPARE(probe->detail(), QString());
        QCOMPARE(changes->count(), 1);
        QVERIFY(hub->hasHandler(capture::channelName(), ChannelEnd::Application));
    }

    void initializeWithEmptyReplyKeepsState()
    {
        native = std::make_unique<FakeNativeEnd>(*hub);
        // A success reply with no map changes no state but still emits changed once.
        native->replies.insert(u"state"_s, MethodReply::success());
        makeProbe();
        awaitTask(probe->initialize());
        QCOMPARE(probe->status(), u"stopped"_s);
        QCOMPARE(probe->detail(), u"Bluetooth capture is off."_s);
        QCOMPARE(changes->count(), 1);
    }

    void noNativeEnd()
    {
        // With no native handler at all, initialize turns the missing handler into the unavailable
        // status instead of throwing.
        makeProbe();
        awaitTask(probe->initialize());
        QCOMPARE(probe->status(), u"unavailable"_s);
        QCOMPARE(probe->detail(), u"Bluetooth capture is only available in the Windows app."_s);
        QCOMPARE(changes->count(), 1);

        // A native end that turns up later is still not called by stop.
        native = std::make_unique<FakeNativeEnd>(*hub);
        // stop does nothing while unavailable: no call and no emission, even with a native end now
        // present.
        awaitTask(probe->stop());
        QVERIFY(native->calls.isEmpty());
        QCOMPARE(changes->count(), 1);
        native.reset();

        // start still tries the call and throws. busy is set and cleared around it, each step is
        // told through changed, and the unavailable status and detail survive.
        QList<bool> busyWhenTold;
        connect(probe.get(), &PlayCricketBluetoothProbe::changed, this,
                [&] { busyWhenTold << probe->busy(); });
        QVERIFY_THROWS_EXCEPTION(MissingChannelHandlerError, awaitTask(probe->start()));
        QCOMPARE(busyWhenTold, (QList<bool>{true, false}));
        QCOMPARE(probe->status(), u"unavailable"_s);
        QCOMPARE(probe->detail(), u"Bluetooth capture is only available in the Windows app."_s);
    }

    // Each method's error reply, with and without a message. A message becomes the detail;
    // otherwise a fallback text for that method is used.
    void errorReplies_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<MethodReply>("reply");
        QTest::addColumn<QString>("detail");
        const auto withMessage = MethodReply::error(u"failed"_s, u"The adapter is gone."_s);
        const auto withoutMessage = MethodReply::error(u"failed"_s);
        QTest::newRow("state with message") << u"state"_s << withMessage << u"The adapter is gone."_s;
        QTest::newRow("state without message")
            << u"state"_s << withoutMessage << u"Bluetooth status could not be read."_s;
        QTest::newRow("start with message") << u"start"_s << withMessage << u"The adapter is gone."_s;
        QTest::newRow("start without message")
            << u"start"_s << withoutMessage << u"Bluetooth capture could not start."_s;
        QTest::newRow("stop with message") << u"stop"_s << withMessage << u"The adapter is gone."_s;
        QTest::newRow("stop without message")
            << u"stop"_s << withoutMessage << u"Bluetooth capture could not stop."_s;
    }

    void errorReplies()
    {
        QFETCH(QString, method);
        QFETCH(MethodReply, reply);
        QFETCH(QString, detail);
        native = std::make_unique<FakeNativeEnd>(*hub);
        native->replies.insert(u"state"_s, MethodReply::success(stateMap(u"stopped"_s, {})));
        native->replies.insert(method, reply);
        makeProbe();
        awaitTask(probe->initialize());
        // The state rows fail inside initialize itself. The start and stop rows fail on their own
        // call after a good initialize.
        if (method == u"start")
            awaitTask(probe->start());
        else if (method == u"stop")
            awaitTask(probe->stop());
        // Error replies do not throw out of the probe's methods; they set the error status and
        // clear busy.
        QCOMPARE(probe->status(), u"error"_s);
        QCOMPARE(probe->detail(), detail);
        QVERIFY(!probe->busy());
    }

    // A native end with no state reply answers notImplemented. Initialize passes this on as
    // MissingChannelHandlerError, unlike a missing handler, and leaves status and spy untouched.
    void notImplementedIsPassedOn()
    {
        native = std::make_unique<FakeNativeEnd>(*hub);
        makeProbe();
        QVERIFY_THROWS_EXCEPTION(MissingChannelHandlerError, awaitTask(probe->initialize()));
        QCOMPARE(probe->status(), u"stopped"_s);
        QCOMPARE(changes->count(), 0);
    }

    void startIsBusyWhileTheCallRuns()
    {
        makeInitialisedProbe();
        native->replies.insert(u"start"_s, MethodReply::success(stateMap(
                                               u"starting"_s, u"Starting the Bluetooth scoreboard service."_s)));
        bool busyDuringCall = false;
        int toldBeforeCall = 0;
        // onCall runs inside the native handler, while start's call is in flight, so it sees busy
        // set and exactly one emission already made.
        native->onCall = [&](const MethodCall &) {
            busyDuringCall = probe->busy();
            toldBeforeCall = changes->count();
        };
        awaitTask(probe->start());
        native->onCall = nullptr;
        QVERIFY(busyDuringCall);
        QCOMPARE(toldBeforeCall, 1);
        // Two emissions in all: busy on before the call, then the applied reply with busy off.
        QCOMPARE(changes->count(), 2);
        QVERIFY(!probe->busy());
        QCOMPARE(probe->status(), u"starting"_s);
        QCOMPARE(probe->detail(), u"Starting the Bluetooth scoreboard service."_s);
        QCOMPARE(native->calls, QStringList{u"start"_s});
    }

    void stopAppliesTheReply()
    {
        makeInitialisedProbe();
        native->replies.insert(u"stop"_s, MethodReply::success(stateMap(u"stopped"_s, u"Bluetooth capture is off."_s)));
        // The listening status from the event is overwritten by stop's reply. The two emissions
        // are the event and the stop.
        native->event(statusEvent(u"listening"_s, u"Waiting for Play-Cricket Scorer."_s));
        awaitTask(probe->stop());
        QCOMPARE(probe->status(), u"stopped"_s);
        QCOMPARE(probe->detail(), u"Bluetooth capture is off."_s);
        QCOMPARE(changes->count(), 2);
    }

    void statusEvents()
    {
        makeInitialisedProbe();
        // A status event with both fields sets both, and listening() follows the listening status.
        QVERIFY(native->event(statusEvent(u"listening"_s, u"Waiting for Play-Cricket Scorer."_s)).isSuccess());
        QVERIFY(probe->listening());
        QCOMPARE(probe->detail(), u"Waiting for Play-Cricket Scorer."_s);
        // Only a status: the detail stays.
        native->event(statusEvent(u"error"_s));
        QCOMPARE(probe->status(), u"error"_s);
        QCOMPARE(probe->detail(), u"Waiting for Play-Cricket Scorer."_s);
        // A null detail also keeps it; an empty text replaces it.
        QVariantMap withNull = statusEvent(u"error"_s);
        withNull.insert(u"detail"_s, QVariant::fromValue(nullptr));
        native->event(withNull);
        QCOMPARE(probe->detail(), u"Waiting for Play-Cricket Scorer."_s);
        native->event(statusEvent(u"stopped"_s, QString()));
        QCOMPARE(probe->detail(), QString());
        // One emission per status event, four in all, whether or not the detail changed.
        QCOMPARE(changes->count(), 4);
    }

    void dataEvents()
    {
        makeInitialisedProbe();
        const QDateTime before = QDateTime::currentDateTime();
        // With no receivedAt, the message is stamped with the current time, checked here against
        // two readings taken around the call.
        QVERIFY(native->event(dataEvent(u"BTNTown"_s)).isSuccess());
        const QDateTime after = QDateTime::currentDateTime();
        QCOMPARE(probe->messages().size(), 1);
        const BluetoothScoreboardMessage first = probe->messages().first();
        QCOMPARE(first.payload(), u"BTNTown"_s);
        QVERIFY(first.receivedAt() >= before && first.receivedAt() <= after);
        // A data event also moves the status to listening with a receiving detail.
        QCOMPARE(probe->status(), u"listening"_s);
        QCOMPARE(probe->detail(), u"Receiving score updates from Play-Cricket Scorer."_s);

        // messages() is newest first, so first() is the event just sent. receivedAt in
        // milliseconds since the epoch becomes a local time; 0 gives the epoch itself.
        native->event(dataEvent(u"FTNVillage"_s, qint64(0)));
        QCOMPARE(probe->messages().first().receivedAt(), QDateTime::fromMSecsSinceEpoch(0));
        QCOMPARE(probe->messages().first().receivedAt().timeSpec(), Qt::LocalTime);
        native->event(dataEvent(u"BTR10"_s, 1700000000123LL));
        QCOMPARE(probe->messages().first().receivedAt().toMSecsSinceEpoch(), 1700000000123LL);

        // No payload: an empty one is logged, ignored by the accumulator, and still "listening".
        native->event(statusEvent(u"error"_s, u"A Bluetooth message could not be read."_s));
        // With no payload key, the message is logged with an empty payload. The score keeps its
        // three values, and the error status from the event before goes back to listening.
        native->event(dataEvent(QVariant()));
        QCOMPARE(probe->messages().first().payload(), QString());
        QCOMPARE(probe->score().values().size(), 3);
        QCOMPARE(probe->status(), u"listening"_s);

        // A payload the accumulator cannot use is still logged.
        native->event(dataEvent(u"x"_s));
        // Five messages: the three from before, the empty one, and x, which is logged even though
        // the accumulator cannot use it.
        QCOMPARE(probe->messages().size(), 5);

        for (const QString &payload : {u"BTW1"_s, u"OVB2.3"_s})
            native->event(dataEvent(payload));
        QVERIFY(probe->snapshot());
        QCOMPARE(probe->snapshotMap().value(u"score"_s), QVariant(u"10/1"_s));
        QCOMPARE(probe->snapshotMap().value(u"oversLabel"_s), QVariant(u"2.3"_s));
        // logText is oldest first with one payload per line, so the empty payload shows as a blank
        // line.
        QCOMPARE(probe->logText(), u"BTNTown\nFTNVillage\nBTR10\n\nx\nBTW1\nOVB2.3"_s);
        // Eight emissions: one for each of the seven data events and one for the status event.
        QCOMPARE(changes->count(), 8);
    }

    void refusedEvents_data()
    {
        QTest::addColumn<QVariantMap>("event");
        // Each row breaks one rule: payload must be text, receivedAt a whole number that fits a
        // date, and status and detail text.
        QVariantMap payloadNumber = dataEvent(42);
        QVariantMap receivedAtText = dataEvent(u"BTR1"_s, u"now"_s);
        QVariantMap receivedAtDouble = dataEvent(u"BTR1"_s, 1.5);
        QVariantMap receivedAtHuge = dataEvent(u"BTR1"_s, std::numeric_limits<qint64>::max());
        QVariantMap statusNumber{{u"type"_s, u"status"_s}, {u"status"_s, 1}};
        QVariantMap detailList = statusEvent(u"error"_s, QStringList{u"a"_s});
        QTest::newRow("payload not text") << payloadNumber;
        QTest::newRow("receivedAt text") << receivedAtText;
        QTest::newRow("receivedAt not whole") << receivedAtDouble;
        QTest::newRow("receivedAt beyond dates") << receivedAtHuge;
        QTest::newRow("status not text") << statusNumber;
        QTest::newRow("detail not text") << detailList;
    }

    void refusedEvents()
    {
        QFETCH(QVariantMap, event);
        makeInitialisedProbe();
        // A refused event answers with an Error reply and leaves the log, score, status and spy as
        // they were.
        const MethodReply reply = native->event(event);
        QCOMPARE(reply.kind(), MethodReply::Kind::Error);
        QVERIFY(probe->messages().isEmpty());
        QVERIFY(probe->score().values().isEmpty());
        QCOMPARE(probe->status(), u"stopped"_s);
        QCOMPARE(changes->count(), 0);
    }

    void otherCalls()
    {
        makeInitialisedProbe();
        // Another type: nothing changes, the listeners are still told.
        QVERIFY(native->event(QVariantMap{{u"type"_s, u"battery"_s}}).isSuccess());
        QVERIFY(native->event(QVariantMap{}).isSuccess());
        QCOMPARE(changes->count(), 2);
        QCOMPARE(probe->status(), u"stopped"_s);
        // Not a map, or another method: nothing at all.
        QVERIFY(native->event(u"BTNTown"_s).isSuccess());
        QVERIFY(native->channel.invokeMethodForReply(u"data"_s, dataEvent(u"BTNTown"_s)).isSuccess());
        QCOMPARE(changes->count(), 2);
        QVERIFY(probe->messages().isEmpty());
    }

    void logKeepsTheNewest10000()
    {
        makeInitialisedProbe();
        QSignalSpy removed(probe->log(), &QAbstractItemModel::rowsRemoved);
        // 10001 events against the limit of 10000 drop only the oldest, B1S0, in one rowsRemoved
        // signal. B1S10000 is then first and B1S1 last.
        for (int i = 0; i < 10001; ++i)
            native->event(dataEvent(QString(u"B1S"_s + QString::number(i))));
        QCOMPARE(probe->messageCount(), 10000);
        QCOMPARE(removed.count(), 1);
        const auto messages = probe->messages();
        QCOMPARE(messages.size(), 10000);
        QCOMPARE(messages.first().payload(), u"B1S10000"_s);
        QCOMPARE(messages.last().payload(), u"B1S1"_s);
        // The field role gives B1S for row 0, and the value role gives 1 for row 9999, whose
        // payload is B1S1.
        QCOMPARE(probe->log()->data(probe->log()->index(0), BluetoothMessageLog::FieldRole),
                 QVariant(u"B1S"_s));
        QCOMPARE(probe->log()->data(probe->log()->index(9999), BluetoothMessageLog::ValueRole),
                 QVariant(u"1"_s));
    }

    void logModelRows()
    {
        // A log with a limit of 3 and no parent. QAbstractItemModelTester checks the model's
        // signals and indexes on every change.
        BluetoothMessageLog log(nullptr, 3);
        QAbstractItemModelTester tester(&log);
        QSignalSpy inserted(&log, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&log, &QAbstractItemModel::rowsRemoved);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(5);
        for (const QString &p : {u"a"_s, u"b"_s, u"c"_s, u"d"_s})
            log.prepend(BluetoothScoreboardMessage(p, at));
        QCOMPARE(log.rowCount(), 3);
        QCOMPARE(inserted.count(), 4);
        // Each prepend inserts at row 0. The fourth makes four rows, so row 3, holding a, is
        // removed.
        QCOMPARE(inserted.last().at(1).toInt(), 0);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.last().at(1).toInt(), 3);
        QCOMPARE(log.data(log.index(0), BluetoothMessageLog::PayloadRole), QVariant(u"d"_s));
        QCOMPARE(log.data(log.index(2), BluetoothMessageLog::ReceivedAtRole), QVariant(at));
        // payloadsOldestFirst reads the rows bottom up, giving b, c, d.
        QCOMPARE(log.payloadsOldestFirst(), u"b\nc\nd"_s);
        QCOMPARE(log.roleNames().value(BluetoothMessageLog::ValueRole), QByteArray("value"));
        // clear empties the rows, and the joined text is then empty.
        log.clear();
        QCOMPARE(log.rowCount(), 0);
        QCOMPARE(log.payloadsOldestFirst(), QString());
    }

    void dataAfterStopUntilStoppedEvent()
    {
        makeInitialisedProbe();
        native->replies.insert(u"stop"_s, MethodReply::success(stateMap(u"stopped"_s, u"Bluetooth capture is off."_s)));
        // The stop reply sets stopped, but a data event arriving after it sets listening again.
        // Only a stopped status event from the native end ends that.
        awaitTask(probe->stop());
        native->event(dataEvent(u"BTR5"_s));
        QCOMPARE(probe->status(), u"listening"_s);
        native->event(statusEvent(u"stopped"_s, u"Bluetooth capture is off."_s));
        QCOMPARE(probe->status(), u"stopped"_s);
    }

    void clearWhileListening()
    {
        makeInitialisedProbe();
        for (const QString &p : {u"BTNTown"_s, u"FTNVillage"_s, u"BTR10"_s, u"BTW1"_s, u"OVB2.3"_s})
            native->event(dataEvent(p));
        QVERIFY(probe->snapshot());
        changes->clear();
        // clear drops the messages and the snapshot but keeps the status, emits changed once and
        // makes no native call.
        probe->clear();
        QVERIFY(probe->messages().isEmpty());
        QVERIFY(!probe->snapshot());
        QVERIFY(probe->snapshotMap().isEmpty());
        QCOMPARE(probe->status(), u"listening"_s);
        QCOMPARE(changes->count(), 1);
        QVERIFY(native->calls.isEmpty());
    }

    void dispose_data()
    {
        QTest::addColumn<QString>("status");
        // Only the starting and listening statuses make dispose send stop.
        QTest::addColumn<bool>("sendsStop");
        QTest::newRow("starting") << u"starting"_s << true;
        QTest::newRow("listening") << u"listening"_s << true;
        QTest::newRow("error") << u"error"_s << false;
        QTest::newRow("stopped") << u"stopped"_s << false;
    }

    void dispose()
    {
        QFETCH(QString, status);
        QFETCH(bool, sendsStop);
        makeInitialisedProbe();
        // stop answers with an error, and dispose is not awaited; no emission follows from that
        // reply.
        native->replies.insert(u"stop"_s, MethodReply::error(u"ignored"_s));
        native->event(statusEvent(status, u"x"_s));
        changes->clear();
        probe->dispose();
        QCOMPARE(native->calls, sendsStop ? QStringList{u"stop"_s} : QStringList{});
        // dispose removes the probe's handler, so later events find none. clear and start after it
        // emit nothing and make no further native call.
        QVERIFY(!hub->hasHandler(capture::channelName(), ChannelEnd::Application));
        // Later events are not received, and nothing is told.
        QCOMPARE(native->event(dataEvent(u"BTR1"_s)).kind(), MethodReply::Kind::NoHandler);
        probe->clear();
        awaitTask(probe->start());
        QVERIFY(probe->messages().isEmpty());
        QCOMPARE(changes->count(), 0);
        QCOMPARE(native->calls.size(), sendsStop ? 1 : 0);
    }

    void disposeLeavesANewerProbesHandler()
    {
        makeInitialisedProbe();
        // The newer probe installs its handler after the first one. dispose on the older probe
        // leaves that handler in place, and events reach the newer probe.
        PlayCricketBluetoothProbe newer(*hub);
        awaitTask(newer.initialize());
        probe->dispose();
        QVERIFY(hub->hasHandler(capture::channelName(), ChannelEnd::Application));
        native->event(dataEvent(u"BTR1"_s));
        QCOMPARE(newer.messageCount(), 1);
    }

    void destroyedWhileHandlerInstalled()
    {
        makeInitialisedProbe();
        // Destroying the probe without dispose also removes its handler from the hub.
        probe.reset();
        changes.reset();
        QCOMPARE(native->event(dataEvent(u"BTR1"_s)).kind(), MethodReply::Kind::NoHandler);
    }
};

QTEST_GUILESS_MAIN(PlayCricketBluetoothProbeTest)
#include "play_cricket_bluetooth_probe_test.moc"
