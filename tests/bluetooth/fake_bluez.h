// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A stand-in for bluetoothd on a private bus: owns "org.bluez", offers one adapter
// (/org/bluez/hci0) with Adapter1, GattManager1 and LEAdvertisingManager1, and answers
// registrations the way bluetoothd does: it holds the reply to RegisterApplication while it reads
// the application's objects (GetManagedObjects), and to RegisterAdvertisement while it reads the
// advertisement's properties. The test drives it as the radio and the phone: power, removal of
// the adapter, refusals, releasing the advertisement, and writes to the characteristic.
#pragma once

#include "bluez_dbus_types_linux.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QObject>
#include <QStringList>

namespace scoriva::test {

class FakeBluez : public QDBusVirtualObject
{
    Q_OBJECT

public:
    static inline const QString adapterPath = QStringLiteral("/org/bluez/hci0");

    // Connects to the bus at `address` and takes the name "org.bluez".
    explicit FakeBluez(const QString &address, QObject *parent = nullptr);
    ~FakeBluez() override;

    [[nodiscard]] bool isReady() const { return _ready; }

    // Behaviour.
    bool adapterPresent = true;
    bool powered = true;
    // When not empty, RegisterApplication / RegisterAdvertisement are refused with this error.
    QString refuseApplication;
    QString refuseAdvertisement;
    // When set, the answers to "GetManagedObjects" on "/" wait for releaseAdapterQueries().
    bool holdAdapterQueries = false;
    [[nodiscard]] int heldAdapterQueries() const { return int(_heldQueries.size()); }
    void releaseAdapterQueries();

    // What the program registered.
    struct Application
    {
        QString owner;
        QString path;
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
        QVariantMap properties;
    };
    std::optional<Application> application;
    std::optional<Advertisement> advertisement;
    int applicationRegistrations = 0;
    int applicationUnregistrations = 0;
    int advertisementRegistrations = 0;
    int advertisementUnregistrations = 0;

    // The radio.
    void setPowered(bool on);
    void removeAdapter();
    void releaseAdvertisement();
    // The phone: a write to the registered characteristic, as bluetoothd forwards it. Without
    // `expectReply` it is sent as bluetoothd does for a characteristic that allows writes without
    // response: a call that expects no reply.
    QDBusPendingCall phoneWrite(const QByteArray &bytes, bool expectReply = false);

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    [[nodiscard]] QString introspect(const QString &path) const override;

Q_SIGNALS:
    void applicationRegistered();
    void advertisementRegistered();

private:
    [[nodiscard]] bluez::ManagedObjects managedObjects() const;
    [[nodiscard]] QVariantMap adapterProperties() const;
    QCoro::Task<> registerApplication(QDBusMessage message);
    QCoro::Task<> registerAdvertisement(QDBusMessage message);

    QDBusConnection _connection;
    bool _ready = false;
    QList<QDBusMessage> _heldQueries;
    // A program that leaves the bus loses its registrations, as with bluetoothd.
    QDBusServiceWatcher _owners;
};

} // namespace scoriva::test
