// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The receiver with the BlueZ backend against the project's fake bluetoothd, both on a private
// D-Bus daemon that stands in for the system bus.
#include "bluetooth_scoreboard_receiver.h"
#include "bluez_gatt_backend_linux.h"
#include "fake_bluez.h"
#include "gatt_backend_factory.h"
#include "private_system_bus.h"

#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"

#include "common/await_task.h"

#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::bluetooth;
using scoriva::test::FakeBluez;

namespace {

const QString listening = u"listening / Waiting for Play-Cricket Scorer."_s;
const QString couldNotAdvertise =
    u"error / The system could not advertise the scoreboard service. Check that Bluetooth is on "
    u"and the adapter supports Bluetooth LE peripheral mode."_s;
const QString switchedOff = u"error / Bluetooth is switched off on this computer. Switch it on; "
                            u"listening begins as soon as it is on."_s;
const QString bluetoothStopped =
    u"Bluetooth stopped on this computer. Listening again as soon as it is back."_s;
const QString adapterRemoved =
    u"The Bluetooth adapter was removed. Listening again as soon as it is back."_s;
const QString notRunning =
    u"error / Bluetooth is not running on this computer (the bluetoothd service is stopped). "
    u"Start it with \"sudo systemctl start bluetooth\"; listening begins as soon as it runs."_s;
const QString noAdapter = u"error / No Bluetooth adapter was found on this computer. Plug one "
                          u"in; listening begins as soon as it is there."_s;
const QString cannotAdvertise =
    u"error / This computer's Bluetooth adapter cannot advertise as a Bluetooth LE peripheral, "
    u"which Play-Cricket Scorer needs. Use an adapter that supports Bluetooth LE peripheral mode."_s;
const QString permission =
    u"error / The system's D-Bus policy does not let this program use Bluetooth. On Debian and "
    u"Raspberry Pi OS the \"bluetooth\" group grants it: run \"sudo adduser $USER bluetooth\", "
    u"then log out and in again."_s;
const QString hci1Missing = u"error / The Bluetooth adapter \"hci1\" was not found on this "
                            u"computer. Plug it in; listening begins as soon as it is there."_s;
const QString hci0 = u"/org/bluez/hci0"_s;
const QString hci1 = u"/org/bluez/hci1"_s;
// The time limit of a recovery: a hang fails here rather than at the test's own limit.
constexpr int recoveryLimitMs = 5000;

QString statusLine(const BluetoothCaptureState &state)
{
    return statusWord(state.status) + u" / "_s + state.detail;
}

// One event the receiver told: a status change or a message.
struct Event
{
    std::optional<BluetoothCaptureState> status;
    std::optional<BluetoothCaptureMessage> message;
};

// Sends `call` over the program's own system bus connection and waits for the answer with the
// event loop running (the fake bluetoothd answers from this process's event loop).
bool callOverProgramBus(const QDBusMessage &call)
{
    QDBusPendingCallWatcher watcher(QDBusConnection::systemBus().asyncCall(call));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    return watcher.isFinished() || finished.wait(10000);
}

// Returns once the program has handled every message that reached its bus connection before the
// call, and the fake bluetoothd every message the program sent while it did so. The bus and each
// connection keep their messages in order, so a check made afterwards fails when the program
// reacted to any of them, however late it would have shown.
bool settleWithBluez()
{
    // A call bluetoothd answers at once (an object it does not have).
    QDBusMessage ping = QDBusMessage::createMethodCall(bluez::service, u"/org/bluez/none"_s,
                                                       bluez::propertiesInterface, u"GetAll"_s);
    ping << bluez::adapterInterface;
    // The first answer comes after what reached the program before it, so the program has
    // handled that when it arrives; the second one comes after what the program sent meanwhile.
    return callOverProgramBus(ping) && callOverProgramBus(ping);
}

} // namespace

class BluezGattBackendTest : public QObject
{
    Q_OBJECT

    scoriva::test::PrivateSystemBus bus;
    std::unique_ptr<FakeBluez> bluez;
    std::unique_ptr<BluetoothScoreboardReceiver> receiver;
    QList<Event> events;

    // The receiver on `backend`, by default the BlueZ backend with its default adapter choice.
    void makeReceiver(std::unique_ptr<GattServerBackend> backend = nullptr)
    {
        BluezOptions options;
        options.callTimeoutMs = 15000;
        if (!backend)
            backend = std::make_unique<BluezGattBackend>(QDBusConnection::systemBus(), options);
        receiver = std::make_unique<BluetoothScoreboardReceiver>(std::move(backend));
        connect(receiver.get(), &BluetoothCapture::statusChanged, this,
                [this](const BluetoothCaptureState &state) {
                    events << Event{state, std::nullopt};
                });
        connect(receiver.get(), &BluetoothCapture::messageReceived, this,
                [this](const BluetoothCaptureMessage &message) {
                    events << Event{std::nullopt, message};
                });
    }

    QString state() const { return statusLine(receiver->state()); }

    QStringList payloads() const
    {
        QStringList list;
        for (const Event &event : events) {
            if (event.message)
                list << event.message->payload;
        }
        return list;
    }

    // The status events told from the `from`th event on.
    QStringList statusEventsFrom(qsizetype from) const
    {
        QStringList list;
        for (qsizetype i = from; i < events.size(); ++i) {
            if (events.at(i).status)
                list << statusLine(*events.at(i).status);
        }
        return list;
    }

    QString lastStatusEvent() const
    {
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            if (it->status)
                return statusLine(*it->status);
        }
        return QString();
    }

    void startListening()
    {
        receiver->start();
        QTRY_COMPARE(state(), listening);
        QTRY_COMPARE(lastStatusEvent(), listening);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(bus.start(&error), qPrintable(error));
        QVERIFY(QDBusConnection::systemBus().isConnected());
    }

    void init()
    {
        bluez = std::make_unique<FakeBluez>(bus.address());
        QVERIFY(bluez->isReady());
        events.clear();
    }

    void cleanup()
    {
        receiver.reset();
        // Let the last calls of the released service reach the fake before it goes.
        QTest::qWait(0);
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
        QVERIFY(application.characteristicPath.startsWith(application.characteristicService + u'/'));
        QCOMPARE(application.owner, QDBusConnection::systemBus().baseService());

        QVERIFY(bluez->advertisement);
        const QVariantMap &advertisement = bluez->advertisement->properties;
        QCOMPARE(advertisement.value(u"Type"_s).toString(), u"peripheral"_s);
        QCOMPARE(advertisement.value(u"ServiceUUIDs"_s).toStringList(),
                 QStringList{u"5a0d6a15-b664-4304-8530-3a0ec53e5bc1"_s});
        QCOMPARE(advertisement.value(u"Discoverable"_s).toBool(), true);
        QCOMPARE(advertisement.value(u"LocalName"_s).toString(), QSysInfo::machineHostName());

        // Stop unregisters both and ends in "stopped".
        receiver->stop();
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
        bluez->phoneWrite("B1N\xff" "Smith");
        QDBusPendingCall answered = bluez->phoneWrite("BTR12", true);
        QTRY_COMPARE(payloads().size(), 4);
        QCOMPARE(payloads(), (QStringList{u"BTNTown"_s, QString(), u"B1N\ufffdSmith"_s, u"BTR12"_s}));
        answered.waitForFinished();
        QVERIFY2(!answered.isError(), qPrintable(answered.error().message()));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(events.last().message);
        const qint64 receivedAt = events.last().message->receivedAt.toMSecsSinceEpoch();
        QVERIFY(receivedAt <= now && receivedAt > now - 60000);
        QCOMPARE(state(), listening);
    }

    void longWritesAreJoined()
    {
        makeReceiver();
        startListening();
        // The pieces of a long write, as bluetoothd hands them over after the phone's execute.
        bluez->phoneWrite("BTNAston On Tre");
        bluez->phoneWrite("nt CC", false, 15);
        // A piece that fits no earlier bytes is forwarded as it is.
        bluez->phoneWrite("xyz", false, 40);
        bluez->phoneWrite("BTR12");
        QTRY_COMPARE(payloads().size(), 4);
        QCOMPARE(payloads(), (QStringList{u"BTNAston On Tre"_s, u"BTNAston On Trent CC"_s,
                                          u"xyz"_s, u"BTR12"_s}));
    }

    void poweredOffAtStartThenOn()
    {
        bluez->adapters[FakeBluez::adapterPath].powered = false;
        makeReceiver();
        receiver->start();
        QTRY_COMPARE(state(), switchedOff);
        // The events are told through the event loop: they end with that state once delivered.
        QTRY_COMPARE(lastStatusEvent(), switchedOff);
        QVERIFY(bluez->application);
        QVERIFY(!bluez->advertisement);
        // Bluetooth switched on: advertising resumes.
        bluez->setPowered(true);
        QTRY_COMPARE(state(), listening);
        QTRY_VERIFY(bluez->advertisement.has_value());
    }

    void poweredOffWhileListening()
    {
        makeReceiver();
        startListening();
        bluez->setPowered(false);
        QTRY_COMPARE(state(), switchedOff);
        bluez->setPowered(true);
        QTRY_COMPARE(state(), listening);
        // A new start releases the held service first.
        receiver->stop();
        receiver->start();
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
        QTest::newRow("advertising not supported") << u"advertising not supported"_s << cannotAdvertise;
        QTest::newRow("no adapter") << u"adapter"_s << noAdapter;
        QTest::newRow("adapter without LE advertising") << u"no LE"_s << cannotAdvertise;
        QTest::newRow("no bluetoothd") << u"bluetoothd"_s << notRunning;
        QTest::newRow("D-Bus policy refuses the application") << u"policy application"_s << permission;
        QTest::newRow("D-Bus policy refuses every call") << u"policy"_s << permission;
    }

    void refusals()
    {
        QFETCH(QString, what);
        QFETCH(QString, expected);
        const QString accessDenied = u"org.freedesktop.DBus.Error.AccessDenied"_s;
        if (what == u"application")
            bluez->refuseApplication = u"org.bluez.Error.Failed"_s;
        else if (what == u"advertisement")
            bluez->refuseAdvertisement = u"org.bluez.Error.NotPermitted"_s;
        else if (what == u"advertising not supported")
            bluez->refuseAdvertisement = u"org.bluez.Error.NotSupported"_s;
        else if (what == u"adapter")
            bluez->adapters.clear();
        else if (what == u"no LE")
            bluez->adapters[FakeBluez::adapterPath].canAdvertise = false;
        else if (what == u"policy application")
            bluez->refuseApplication = accessDenied;
        else if (what == u"policy")
            bluez->refuseAdapterQueries = accessDenied;
        else
            bluez->leaveBus(false);
        makeReceiver();
        receiver->start();
        QTRY_COMPARE(state(), expected);
        // The events are told through the event loop: they end with that state once delivered.
        QTRY_COMPARE(lastStatusEvent(), expected);
        if (what != u"advertisement" && what != u"advertising not supported")
            QVERIFY(!bluez->advertisement);
    }

    // What was missing at the start comes: the service listens by itself.
    void waitsForWhatIsMissing_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bluetoothd") << u"bluetoothd"_s << notRunning;
        QTest::newRow("adapter") << u"adapter"_s << noAdapter;
        QTest::newRow("the adapter asked for by name") << u"hci1"_s << hci1Missing;
    }

    void waitsForWhatIsMissing()
    {
        QFETCH(QString, missing);
        QFETCH(QString, expected);
        if (missing == u"bluetoothd")
            bluez->leaveBus(false);
        else if (missing == u"adapter")
            bluez->adapters.clear();
        makeReceiver(missing == u"hci1" ? createPlatformBackend(u"hci1"_s) : nullptr);
        receiver->start();
        QTRY_COMPARE(state(), expected);
        if (missing == u"bluetoothd")
            QVERIFY(bluez->rejoinBus());
        else if (missing == u"adapter")
            bluez->addAdapter();
        else
            bluez->addAdapter(hci1);
        QTRY_COMPARE_WITH_TIMEOUT(state(), listening, recoveryLimitMs);
        QVERIFY(bluez->application);
        QVERIFY(bluez->advertisement);
        QCOMPARE(bluez->advertisement->adapter, missing == u"hci1" ? hci1 : hci0);
    }

    // The adapter asked for by name is used or waited for; another one never takes its place.
    void namedAdapter_data()
    {
        QTest::addColumn<QString>("hci1State");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("registeredOn");
        QTest::newRow("hci1, although hci0 comes first") << u"on"_s << listening << hci1;
        QTest::newRow("hci1 switched off, hci0 on") << u"off"_s << switchedOff << hci1;
        QTest::newRow("hci1 without LE advertising") << u"no LE"_s << cannotAdvertise << QString();
        QTest::newRow("hci1 not there, hci0 is") << u"absent"_s << hci1Missing << QString();
    }

    void namedAdapter()
    {
        QFETCH(QString, hci1State);
        QFETCH(QString, expected);
        QFETCH(QString, registeredOn);
        if (hci1State != u"absent")
            bluez->adapters[hci1] = {hci1State != u"off", hci1State != u"no LE"};
        makeReceiver(createPlatformBackend(u"hci1"_s));
        receiver->start();
        QTRY_COMPARE(state(), expected);
        QTRY_COMPARE(lastStatusEvent(), expected);
        if (registeredOn.isEmpty()) {
            QCOMPARE(bluez->applicationRequests, 0);
            QVERIFY(!bluez->application);
        } else {
            QVERIFY(bluez->application);
            QCOMPARE(bluez->application->adapter, registeredOn);
        }
        if (expected == listening)
            QCOMPARE(bluez->advertisement->adapter, registeredOn);
        else
            QVERIFY(!bluez->advertisement);
    }

    void adapterChoice_data()
    {
        QTest::addColumn<bool>("firstPowered");
        QTest::addColumn<bool>("secondPowered");
        QTest::addColumn<bool>("firstAdvertises");
        QTest::addColumn<QString>("expected");
        const QString hci0 = u"/org/bluez/hci0"_s;
        const QString hci1 = u"/org/bluez/hci1"_s;
        QTest::newRow("both on: the first") << true << true << true << hci0;
        QTest::newRow("the first off: the one that is on") << false << true << true << hci1;
        QTest::newRow("both off: the first") << false << false << true << hci0;
        QTest::newRow("the first cannot advertise") << true << true << false << hci1;
    }

    void adapterChoice()
    {
        QFETCH(bool, firstPowered);
        QFETCH(bool, secondPowered);
        QFETCH(bool, firstAdvertises);
        QFETCH(QString, expected);
        bluez->adapters[u"/org/bluez/hci0"_s] = {firstPowered, firstAdvertises};
        bluez->adapters[u"/org/bluez/hci1"_s] = {secondPowered, true};
        makeReceiver();
        receiver->start();
        QTRY_VERIFY(bluez->application.has_value());
        QCOMPARE(bluez->application->adapter, expected);
        if (firstPowered || secondPowered) {
            QTRY_COMPARE(state(), listening);
            QCOMPARE(bluez->advertisement->adapter, expected);
        } else {
            QTRY_COMPARE(state(), switchedOff);
        }
    }

    void switchesToAnAdapterThatIsOn()
    {
        bluez->adapters[u"/org/bluez/hci1"_s] = {true, true};
        makeReceiver();
        startListening();
        QCOMPARE(bluez->advertisement->adapter, u"/org/bluez/hci0"_s);
        bluez->setPowered(false);
        QTRY_VERIFY(bluez->advertisement && bluez->advertisement->adapter == u"/org/bluez/hci1"_s);
        QCOMPARE(bluez->application->adapter, u"/org/bluez/hci1"_s);
        QTRY_COMPARE(state(), listening);
    }

    // A phone that connects stops the advertising (the controller does so). Once the last
    // device of the adapter in use has disconnected, the advertisement is registered again
    // while the GATT application stays, and the phone finds the scoreboard and writes again.
    void advertisesAgainAfterThePhoneDisconnects_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("other");
        QTest::newRow("the phone disconnects") << u"disconnect"_s << QString();
        QTest::newRow("the phone's device object goes") << u"remove"_s << QString();
        QTest::newRow("another phone stays connected a while")
            << u"disconnect"_s << hci0 + u"/dev_60_11_22_33_44_55"_s;
        QTest::newRow("a device of another adapter stays connected")
            << u"disconnect"_s << hci1 + u"/dev_60_11_22_33_44_55"_s;
    }

    void advertisesAgainAfterThePhoneDisconnects()
    {
        QFETCH(QString, how);
        QFETCH(QString, other);
        const bool otherOnHci0 = other.startsWith(hci0 + u'/');
        if (other.startsWith(hci1 + u'/'))
            bluez->adapters[hci1] = {};
        makeReceiver();
        startListening();
        QCOMPARE(bluez->advertisement->adapter, hci0);
        bluez->connectDevice();
        QVERIFY(!bluez->advertisement->active);
        if (!other.isEmpty())
            bluez->connectDevice(other);
        bluez->phoneWrite("BTR1");
        QTRY_COMPARE(payloads(), QStringList{u"BTR1"_s});
        const qsizetype eventsBefore = events.size();

        if (how == u"remove")
            bluez->removeDevice();
        else
            bluez->disconnectDevice();
        if (otherOnHci0) {
            // Another central still holds a link to this adapter: nothing is done until it goes.
            QVERIFY(settleWithBluez());
            QCOMPARE(bluez->advertisementRegistrations, 1);
            QCOMPARE(bluez->advertisementUnregistrations, 0);
            bluez->disconnectDevice(other);
        }
        QTRY_COMPARE(bluez->advertisementRegistrations, 2);
        QVERIFY(bluez->advertisement);
        QVERIFY(bluez->advertisement->active);
        QCOMPARE(bluez->advertisement->adapter, hci0);
        QCOMPARE(bluez->advertisementUnregistrations, 1);
        // The GATT application was left as it was.
        QCOMPARE(bluez->applicationRequests, 1);
        QCOMPARE(bluez->applicationUnregistrations, 0);
        QVERIFY(bluez->application);

        bluez->connectDevice();
        bluez->phoneWrite("BTR2");
        QTRY_COMPARE(payloads(), (QStringList{u"BTR1"_s, u"BTR2"_s}));
        // Listening all along: the new registration told the receiver nothing else.
        QCOMPARE(state(), listening);
        for (const QString &status : statusEventsFrom(eventsBefore))
            QCOMPARE(status, listening);
    }

    void bluetoothdReleasesTheAdvertisement()
    {
        makeReceiver();
        startListening();
        bluez->releaseAdvertisement();
        // Advertised again at once.
        QTRY_COMPARE(bluez->advertisementRegistrations, 2);
        QVERIFY(bluez->advertisement);
        bluez->phoneWrite("BTR3");
        QTRY_COMPARE(payloads(), QStringList{u"BTR3"_s});
        QCOMPARE(state(), listening);
        // Released again right away: it is left at that, and said.
        bluez->releaseAdvertisement();
        QTRY_COMPARE(state(), u"error / The system stopped advertising the Bluetooth service."_s);
        QCOMPARE(bluez->advertisementRegistrations, 2);
        // Writes still arrive while the service is held.
        bluez->phoneWrite("BTR4");
        QTRY_COMPARE(payloads(), (QStringList{u"BTR3"_s, u"BTR4"_s}));
    }

    // bluetoothd or the adapter goes while a phone is sending and comes back: the status says
    // so at once, the service listens again by itself, the log and the score are kept, and the
    // phone's next write becomes the score.
    void recovers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("goneDetail");
        QTest::newRow("bluetoothd stopped and started") << u"restart"_s << bluetoothStopped;
        QTest::newRow("bluetoothd crashed and started") << u"crash"_s << bluetoothStopped;
        // As bluetoothd does on its start: the name first, the adapter a moment later.
        QTest::newRow("bluetoothd started, its adapter later") << u"late adapter"_s << bluetoothStopped;
        QTest::newRow("adapter unplugged and plugged in") << u"unplug"_s << adapterRemoved;
        QTest::newRow("adapter unplugged, another plugged in") << u"replace"_s << adapterRemoved;
        QTest::newRow("bluetoothd crashed while the phone is connected")
            << u"crash connected"_s << bluetoothStopped;
        QTest::newRow("adapter unplugged while the phone is connected")
            << u"unplug connected"_s << adapterRemoved;
    }

    void recovers()
    {
        QFETCH(QString, how);
        QFETCH(QString, goneDetail);
        makeReceiver();
        PlayCricketBluetoothProbe probe(receiver.get());
        scoriva::test::awaitTask(probe.initialize());
        scoriva::test::awaitTask(probe.start());
        QTRY_COMPARE(probe.status(), u"listening"_s);
        for (const char *payload : {"BTNTown", "FTNVillage", "BTR10", "BTW1", "OVB2.3"})
            bluez->phoneWrite(payload);
        QTRY_COMPARE(probe.messageCount(), 5);
        QVERIFY(probe.snapshot());
        QCOMPARE(probe.snapshot()->score(), u"10/1"_s);

        if (how.endsWith(u" connected"))
            bluez->connectDevice();
        if (how == u"restart")
            bluez->leaveBus(true);
        else if (how.startsWith(u"crash") || how == u"late adapter")
            bluez->leaveBus(false);
        else
            bluez->removeAdapter();
        QTRY_COMPARE_WITH_TIMEOUT(probe.detail(), goneDetail, recoveryLimitMs);
        QCOMPARE(probe.status(), u"error"_s);

        // The moment the probe shows listening again, taken from its own change signal.
        QElapsedTimer recovery;
        qint64 recoveredAfterMs = -1;
        connect(&probe, &PlayCricketBluetoothProbe::changed, this, [&] {
            if (recoveredAfterMs < 0 && probe.status() == u"listening")
                recoveredAfterMs = recovery.elapsed();
        });
        if (how == u"late adapter") {
            bluez->adapters.clear();
            const int queries = bluez->adapterQueries;
            const int registrationRequests = bluez->applicationRequests;
            QVERIFY(bluez->rejoinBus());
            QTRY_COMPARE(bluez->adapterQueries, queries + 1);
            // The program has had bluetoothd's answer and acted on it: bluetoothd without an
            // adapter yet, so still the same sentence, and nothing was asked to register.
            QVERIFY(settleWithBluez());
            QCOMPARE(probe.detail(), goneDetail);
            QCOMPARE(bluez->applicationRequests, registrationRequests);
            QVERIFY(!bluez->application);
        }
        recovery.start();
        if (how == u"restart" || how.startsWith(u"crash"))
            QVERIFY(bluez->rejoinBus());
        else if (how == u"late adapter")
            bluez->addAdapter();
        else if (how.startsWith(u"unplug"))
            bluez->addAdapter();
        else
            bluez->addAdapter(u"/org/bluez/hci1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(probe.status(), u"listening"_s, recoveryLimitMs);
        qInfo("recovery (%s): listening again %lld ms after it came back", qPrintable(how),
              recoveredAfterMs);
        QCOMPARE(probe.detail(), u"Waiting for Play-Cricket Scorer."_s);
        QVERIFY(bluez->application);
        QVERIFY(bluez->advertisement);
        QCOMPARE(bluez->advertisement->adapter, bluez->application->adapter);
        // Nothing of what the phone sent before is lost.
        QCOMPARE(probe.messageCount(), 5);
        QCOMPARE(probe.snapshot()->score(), u"10/1"_s);

        bluez->phoneWrite("BTR14");
        QTRY_COMPARE_WITH_TIMEOUT(probe.messageCount(), 6, recoveryLimitMs);
        QCOMPARE(probe.snapshot()->score(), u"14/1"_s);
        QCOMPARE(probe.status(), u"listening"_s);
        QCOMPARE(probe.detail(), u"Receiving score updates from Play-Cricket Scorer."_s);

        // And the phone finds the scoreboard again after it has disconnected.
        const int registrations = bluez->advertisementRegistrations;
        bluez->connectDevice(bluez->advertisement->adapter + u"/dev_4C_57_CA_11_22_33"_s);
        QVERIFY(!bluez->advertisement->active);
        bluez->disconnectDevice(bluez->advertisement->adapter + u"/dev_4C_57_CA_11_22_33"_s);
        QTRY_COMPARE(bluez->advertisementRegistrations, registrations + 1);
        QVERIFY(bluez->advertisement && bluez->advertisement->active);
        probe.dispose();
        receiver.reset();
    }

    void stoppedWhileBluetoothIsGone()
    {
        makeReceiver();
        startListening();
        bluez->leaveBus(false);
        QTRY_COMPARE(state(), u"error / "_s + bluetoothStopped);
        receiver->stop();
        QTRY_COMPARE(lastStatusEvent(), u"stopped / Bluetooth capture is off."_s);
        // Nothing even looks when bluetoothd comes back after the stop: once the program has
        // seen it come back, it has asked bluetoothd nothing.
        const int queries = bluez->adapterQueries;
        QVERIFY(bluez->rejoinBus());
        QVERIFY(settleWithBluez());
        QCOMPARE(bluez->adapterQueries, queries);
        QCOMPARE(bluez->applicationRequests, 1);
        QVERIFY(!bluez->application);
        QVERIFY(!bluez->advertisement);
        QCOMPARE(state(), u"stopped / Bluetooth capture is off."_s);
    }

    void stopWhileStartingWins()
    {
        bluez->holdAdapterQueries = true;
        makeReceiver();
        receiver->start();
        QTRY_COMPARE(bluez->heldAdapterQueries(), 1);
        receiver->stop();
        bluez->releaseAdapterQueries();
        // A second start after the stop: the first start's service never registers, the second
        // one's does.
        receiver->start();
        QTRY_COMPARE(state(), listening);
        QTRY_COMPARE(lastStatusEvent(), listening);
        QCOMPARE(bluez->applicationRegistrations, 1);
        QCOMPARE(bluez->advertisementRegistrations, 1);
        QStringList statuses;
        for (const Event &event : std::as_const(events)) {
            if (!event.status)
                continue;
            const QString status = statusWord(event.status->status);
            if (statuses.isEmpty() || statuses.last() != status)
                statuses << status;
        }
        QCOMPARE(statuses,
                 (QStringList{u"starting"_s, u"stopped"_s, u"starting"_s, u"listening"_s}));
    }
};

QTEST_GUILESS_MAIN(BluezGattBackendTest)
#include "bluez_gatt_backend_test.moc"
