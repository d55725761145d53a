// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The receiver with the BlueZ backend against the project's fake bluetoothd, both on a private
// D-Bus daemon that stands in for the system bus.
#include "bluetooth_scoreboard_receiver.h"
#include "bluez_gatt_backend_linux.h"
#include "fake_bluez.h"
#include "private_system_bus.h"

#include "core/channel/capture_channel.h"

#include <QDBusPendingCallWatcher>
#include <QSysInfo>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::bluetooth;
using scoriva::test::FakeBluez;

namespace {

// Expected state lines, written in the "status / detail" form produced by statusLine.
const QString listening = u"listening / Waiting for Play-Cricket Scorer."_s;
const QString couldNotAdvertise =
    u"error / The system could not advertise the scoreboard service. Check that Bluetooth is on "
    u"and the adapter supports Bluetooth LE peripheral mode."_s;

// Joining status and detail into one string lets a single comparison check both. A missing key
// contributes an empty string.
QString statusLine(const QVariantMap &map)
{
    return map.value(u"status"_s).toString() + u" / "_s + map.value(u"detail"_s).toString();
}

} // namespace

// The private bus lives for the whole test case. The fake, hub, channel and receiver are rebuilt
// for every test function in init and torn down in cleanup.
class BluezGattBackendTest : public QObject
{
    Q_OBJECT

    scoriva::test::PrivateSystemBus bus;
    std::unique_ptr<FakeBluez> bluez;
    std::unique_ptr<MethodChannelHub> hub;
    std::unique_ptr<MethodChannel> app;
    std::unique_ptr<BluetoothScoreboardReceiver> receiver;
    // Argument maps of every call that reached the application end, in arrival order.
    QList<QVariantMap> events;

    // The backend runs on the system-bus connection, which initTestCase required to be up. The hub
    // must already exist from init, and any failure flags on the fake must be set before this is
    // called.
    void makeReceiver()
    {
        BluezOptions options;
        options.callTimeoutMs = 15000;
        receiver = std::make_unique<BluetoothScoreboardReceiver>(
            std::make_unique<BluezGattBackend>(QDBusConnection::systemBus(), options), *hub);
    }

    // The state the receiver reports when asked, as opposed to lastStatusEvent, which is what it
    // pushed to the application. Tests compare both to make sure they agree.
    QString state() const { return statusLine(receiver->StateMap()); }

    // Only events of type "data" carry a payload, so status events are skipped.
    QStringList payloads() const
    {
        QStringList list;
        for (const QVariantMap &event : events) {
            if (event.value(u"type"_s).toString() == u"data")
                list << event.value(u"payload"_s).toString();
        }
        return list;
    }

    // Walks backwards to find the newest status event. It returns an empty string when none has
    // arrived yet.
    QString lastStatusEvent() const
    {
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            if (it->value(u"type"_s).toString() == u"status")
                return statusLine(*it);
        }
        return QString();
    }

    // QTRY_COMPARE keeps running the event loop until the values match or its default five-second
    // timeout ends, which lets the D-Bus replies be processed.
    void startListening()
    {
        receiver->Start();
        QTRY_COMPARE(state(), listening);
        QTRY_COMPARE(lastStatusEvent(), listening);
    }

private Q_SLOTS:
    // Every backend is built on QDBusConnection::systemBus(), so the private daemon must start and
    // the connection must be up before any test runs.
    void initTestCase()
    {
        QString error;
        QVERIFY2(bus.start(&error), qPrintable(error));
        QVERIFY(QDBusConnection::systemBus().isConnected());
    }

    // A new fake for each test makes its registration counters start at zero.
    void init()
    {
        bluez = std::make_unique<FakeBluez>(bus.address());
        QVERIFY(bluez->isReady());
        hub = std::make_unique<MethodChannelHub>();
        app = std::make_unique<MethodChannel>(*hub, capture::channelName(), ChannelEnd::Application);
        events.clear();
        // Every call is recorded and answered with success, so the receiver never sees a failed
        // delivery to the application.
        app->setMethodCallHandler([this](const MethodCall &call) {
            events << call.arguments.toMap();
            return MethodReply::success();
        });
    }

    // The receiver goes first so it releases its service while the fake still exists. app is reset
    // before hub, since it was built on the hub.
    void cleanup()
    {
        receiver.reset();
        // Let the last calls of the released service reach the fake before it goes.
        QTest::qWait(0);
        app.reset();
        hub.reset();
        bluez.reset();
    }

    void registersServiceAndAdvertisement()
    {
        makeReceiver();
        startListening();
        QVERIFY(bluez->application);
        const FakeBluez::Application &application = *bluez->application;
        QCOMPARE(application.serviceUuid, u"5a0d6a15-b664-4304-8530-3a0ec53e5bc1"_s);
        QVERIFY(application.primary);
        QCOMPARE(application.characteristicUuid, u"df531f62-fc0b-40ce-81b2-32a6262ea440"_s);
        QCOMPARE(application.flags, (QStringList{u"write"_s, u"write-without-response"_s}));
        // The characteristic's object path must be nested under the service's path.
        QVERIFY(application.characteristicPath.startsWith(application.characteristicService + u'/'));
        // The registering connection must be this process's own unique bus name.
        QCOMPARE(application.owner, QDBusConnection::systemBus().baseService());

        QVERIFY(bluez->advertisement);
        const QVariantMap &advertisement = bluez->advertisement->properties;
        QCOMPARE(advertisement.value(u"Type"_s).toString(), u"peripheral"_s);
        QCOMPARE(advertisement.value(u"ServiceUUIDs"_s).toStringList(),
                 QStringList{u"5a0d6a15-b664-4304-8530-3a0ec53e5bc1"_s});
        QCOMPARE(advertisement.value(u"Discoverable"_s).toBool(), true);
        QCOMPARE(advertisement.value(u"LocalName"_s).toString(), QSysInfo::machineHostName());

        // Stop unregisters both and ends in "stopped".
        receiver->Stop();
        QTRY_COMPARE(bluez->applicationUnregistrations, 1);
        QTRY_COMPARE(bluez->advertisementUnregistrations, 1);
        QVERIFY(!bluez->application);
        QVERIFY(!bluez->advertisement);
        QTRY_COMPARE(lastStatusEvent(), u"stopped / Bluetooth capture is off."_s);
    }

    void writesArriveAsThePhoneSentThem()
    {
        makeReceiver();
        startListening();
        bluez->phoneWrite("BTNTown");
        bluez->phoneWrite("");
        // The byte 0xff is not valid UTF-8. It must arrive as U+FFFD with the rest of the text
        // kept, while the empty write arrives as an empty string.
        bluez->phoneWrite("B1N\xff" "Smith");
        // This write is kept as a pending call so that its D-Bus reply can be checked for an error
        // afterwards.
        QDBusPendingCall answered = bluez->phoneWrite("BTR12", true);
        QTRY_COMPARE(payloads().size(), 4);
        QCOMPARE(payloads(), (QStringList{u"BTNTown"_s, QString(), u"B1N\ufffdSmith"_s, u"BTR12"_s}));
        answered.waitForFinished();
        QVERIFY2(!answered.isError(), qPrintable(answered.error().message()));
        // receivedAt is in milliseconds since the epoch and must fall within the last minute.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 receivedAt = events.last().value(u"receivedAt"_s).toLongLong();
        QVERIFY(receivedAt <= now && receivedAt > now - 60000);
        QCOMPARE(state(), listening);
    }

    // With the adapter off, the application still registers and only the advertisement is missing.
    // Turning the power on later must bring the advertisement back without a new Start.
    void poweredOffAtStartThenOn()
    {
        bluez->powered = false;
        makeReceiver();
        receiver->Start();
        QTRY_COMPARE(state(), couldNotAdvertise);
        QCOMPARE(lastStatusEvent(), couldNotAdvertise);
        QVERIFY(bluez->application);
        QVERIFY(!bluez->advertisement);
        // Bluetooth switched on: advertising resumes.
        bluez->setPowered(true);
        QTRY_COMPARE(state(), listening);
        QTRY_VERIFY(bluez->advertisement.has_value());
    }

    // After power returns, Stop followed by Start gives two application registrations and one
    // unregistration, so the stop released the service before the new start registered again.
    void poweredOffWhileListening()
    {
        makeReceiver();
        startListening();
        bluez->setPowered(false);
        QTRY_COMPARE(state(), couldNotAdvertise);
        // A new start releases the held service first.
        bluez->setPowered(true);
        QTRY_COMPARE(state(), listening);
        receiver->Stop();
        receiver->Start();
        QTRY_COMPARE(state(), listening);
        QTRY_COMPARE(bluez->applicationRegistrations, 2);
        QCOMPARE(bluez->applicationUnregistrations, 1);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("expected");
        QTest::newRow("application refused")
            << u"application"_s << u"error / The system could not create the scoreboard receive channel."_s;
        QTest::newRow("advertisement refused") << u"advertisement"_s << couldNotAdvertise;
        QTest::newRow("no adapter")
            << u"adapter"_s << u"error / The system could not create the Bluetooth service."_s;
        QTest::newRow("no bluetoothd")
            << u"bluetoothd"_s << u"error / The system could not create the Bluetooth service."_s;
    }

    // The "bluetoothd" row deletes the fake, so nothing answers on the bus.
    void refusals()
    {
        QFETCH(QString, what);
        QFETCH(QString, expected);
        if (what == u"application")
            bluez->refuseApplication = u"org.bluez.Error.Failed"_s;
        else if (what == u"advertisement")
            bluez->refuseAdvertisement = u"org.bluez.Error.NotPermitted"_s;
        else if (what == u"adapter")
            bluez->adapterPresent = false;
        else
            bluez.reset();
        makeReceiver();
        receiver->Start();
        QTRY_COMPARE(state(), expected);
        QCOMPARE(lastStatusEvent(), expected);
        // In every row except the advertisement refusal, the fake must be left without an
        // advertisement. The fake is also absent in the "bluetoothd" row, which is why it is
        // checked first.
        if (bluez && what != u"advertisement")
            QVERIFY(!bluez->advertisement);
    }

    // Losing the advertisement puts the receiver in an error state but keeps the service
    // registered, so phone writes still get through.
    void bluetoothdReleasesTheAdvertisement()
    {
        makeReceiver();
        startListening();
        bluez->releaseAdvertisement();
        QTRY_COMPARE(state(), u"error / The system stopped advertising the Bluetooth service."_s);
        // Writes still arrive while the service is held.
        bluez->phoneWrite("BTR3");
        QTRY_COMPARE(payloads(), QStringList{u"BTR3"_s});
    }

    void adapterRemovedWhileListening()
    {
        makeReceiver();
        startListening();
        bluez->removeAdapter();
        QTRY_COMPARE(state(), couldNotAdvertise);
        receiver->Stop();
        QTRY_COMPARE(lastStatusEvent(), u"stopped / Bluetooth capture is off."_s);
    }

    // holdAdapterQueries keeps the first start waiting on its adapter query. Releasing that query
    // only after Stop delivers a stale answer, and the single registration of each kind shows that
    // only the second start acted.
    void stopWhileStartingWins()
    {
        bluez->holdAdapterQueries = true;
        makeReceiver();
        receiver->Start();
        QTRY_COMPARE(bluez->heldAdapterQueries(), 1);
        receiver->Stop();
        bluez->releaseAdapterQueries();
        // A second start after the stop: the first start's service never registers, the second
        // one's does.
        receiver->Start();
        QTRY_COMPARE(state(), listening);
        QTRY_COMPARE(lastStatusEvent(), listening);
        QCOMPARE(bluez->applicationRegistrations, 1);
        QCOMPARE(bluez->advertisementRegistrations, 1);
        // Consecutive repeated statuses are collapsed, so only the order of changes is compared.
        QStringList statuses;
        for (const QVariantMap &event : std::as_const(events)) {
            const QString status = event.value(u"status"_s).toString();
            if (statuses.isEmpty() || statuses.last() != status)
                statuses << status;
        }
        QCOMPARE(statuses,
                 (QStringList{u"starting"_s, u"stopped"_s, u"starting"_s, u"listening"_s}));
    }
};

// A GUI-less application object is enough here, since this test only needs D-Bus and the event
// loop.
QTEST_GUILESS_MAIN(BluezGattBackendTest)
#include "bluez_gatt_backend_test.moc"
