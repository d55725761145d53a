// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A stand-in for bluetoothd on a private bus: owns "org.bluez", offers adapters (by default one,
// /org/bluez/hci0) with Adapter1, GattManager1 and LEAdvertisingManager1, and answers
// registrations the way bluetoothd does: it holds the reply to RegisterApplication while it reads
// the application's objects (GetManagedObjects, then GetAll on the service and the
// characteristic), and to RegisterAdvertisement while it reads the advertisement's properties.
// The test drives it as the radio, the system and the phone: power, adapters removed and added
// (the advertisement on a removed adapter gets Release), bluetoothd leaving the bus (cleanly or
// by crashing) and coming back, refusals, phones connecting and disconnecting (Device1
// "Connected"; a connection stops the adapter's advertising, as the controller does, and
// nothing starts it again but a new registration), and writes to the characteristic (long
// writes with their "offset").
#pragma once

#include "bluez_dbus_types_linux.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <optional>

namespace scoriva::test {

// One adapter of the fake bluetoothd.
struct FakeAdapter
{
    bool powered = true;
    // Offers LEAdvertisingManager1 (an adapter that can act as an LE peripheral).
    bool canAdvertise = true;
};

class FakeBluez : public QDBusVirtualObject
{
    Q_OBJECT

public:
    static inline const QString adapterPath = QStringLiteral("/org/bluez/hci0");
    // The phone, a device of hci0 that bluetoothd already knows (listed, not connected).
    static inline const QString phonePath = QStringLiteral("/org/bluez/hci0/dev_4C_57_CA_11_22_33");

    // Connects to the bus at `address` and takes the name "org.bluez".
    explicit FakeBluez(const QString &address, QObject *parent = nullptr);
    ~FakeBluez() override;

    [[nodiscard]] bool isReady() const { return _ready; }

    // The adapters, by object path (set them before the program first looks, or use
    // addAdapter / removeAdapter / setPowered, which tell the program).
    using Adapter = FakeAdapter;
    QMap<QString, Adapter> adapters{{adapterPath, Adapter()}};

    // Behaviour. When not empty, RegisterApplication / RegisterAdvertisement / GetManagedObjects
    // are refused with this error name.
    QString refuseApplication;
    QString refuseAdvertisement;
    QString refuseAdapterQueries;
    // When set, the answers to "GetManagedObjects" on "/" wait for releaseAdapterQueries().
    bool holdAdapterQueries = false;
    [[nodiscard]] int heldAdapterQueries() const { return int(_heldQueries.size()); }
    void releaseAdapterQueries();

    // What the program registered.
    struct Application
    {
        QString owner;
        QString path;
        QString adapter;
        QString serviceUuid;
        bool primary = false;
        QString characteristicPath;
        QString characteristicUuid;
        QString characteristicService;
        QStringList flags;
    };
    struct Advertisement
    {
        QString owner;
        QString path;
        QString adapter;
        QVariantMap properties;
        // On the air: registered, and no central has connected since.
        bool active = true;
    };
    std::optional<Application> application;
    std::optional<Advertisement> advertisement;
    int applicationRequests = 0; // RegisterApplication calls, counted when they arrive
    int applicationRegistrations = 0;
    int applicationUnregistrations = 0;
    int advertisementRegistrations = 0;
    int advertisementUnregistrations = 0;
    int adapterQueries = 0; // GetManagedObjects calls on "/"

    // The radio.
    void setPowered(bool on, const QString &path = adapterPath);
    void removeAdapter(const QString &path = adapterPath);
    void addAdapter(const QString &path = adapterPath, Adapter adapter = Adapter());
    void releaseAdvertisement();
    // The connected devices, by object path (<adapter>/dev_...).
    QStringList connectedDevices;
    // A central connecting to the advertisement of its adapter (which stops advertising) and
    // disconnecting again; a device object that goes while connected is a disconnection too.
    void connectDevice(const QString &path = phonePath);
    void disconnectDevice(const QString &path = phonePath);
    void removeDevice(const QString &path = phonePath);
    // bluetoothd leaving the bus: cleanly (the advertisement released and the adapters removed
    // first, as bluetoothd does when it is stopped) or by crashing (it is just gone). Either way
    // it forgets every registration.
    void leaveBus(bool clean);
    // bluetoothd starting again: a new connection takes "org.bluez", with the same adapters.
    bool rejoinBus();
    [[nodiscard]] bool onBus() const { return _onBus; }

    // The phone: a write to the registered characteristic, as bluetoothd forwards it. Without
    // `expectReply` it is sent as bluetoothd does for a characteristic that allows writes without
    // response: a call that expects no reply. A non-zero `offset` is sent as the "offset" option
    // (a later piece of a long write).
    QDBusPendingCall phoneWrite(const QByteArray &bytes, bool expectReply = false, quint16 offset = 0);

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    [[nodiscard]] QString introspect(const QString &path) const override;

Q_SIGNALS:
    void applicationRegistered();
    void advertisementRegistered();

private:
    bool join();
    // Waits until the bus daemon has taken every message sent so far on this connection.
    void flush();
    [[nodiscard]] bluez::ManagedObjects managedObjects() const;
    [[nodiscard]] bluez::InterfaceProperties adapterInterfaces(const QString &path) const;
    [[nodiscard]] QVariantMap adapterProperties(const QString &path) const;
    [[nodiscard]] bluez::InterfaceProperties deviceInterfaces(const QString &path) const;
    // The device objects bluetoothd shows: the phone's on every adapter, and every other one
    // that connected.
    [[nodiscard]] QStringList deviceObjects() const;
    QCoro::Task<> registerApplication(QDBusMessage message);
    QCoro::Task<> registerAdvertisement(QDBusMessage message);

    QString _address;
    int _incarnation = 0;
    QDBusConnection _connection;
    bool _ready = false;
    bool _onBus = false;
    QList<QDBusMessage> _heldQueries;
    // A program that leaves the bus loses its registrations, as with bluetoothd.
    QDBusServiceWatcher _owners;
};

} // namespace scoriva::test
