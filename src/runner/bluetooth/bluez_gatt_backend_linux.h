// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The GATT server on Linux: BlueZ (bluetoothd) over the system D-Bus.
//
// The service and its characteristic are a GATT application exported by this process and
// registered with the adapter's GattManager1; the advertisement (type "peripheral", the service
// UUID, discoverable, the computer's host name as local name) is an LEAdvertisement1 object
// registered with LEAdvertisingManager1. bluetoothd calls back into these objects while it
// handles the registrations, so every call to it is asynchronous: nothing here ever blocks the
// thread that answers those calls.
//
// How BlueZ maps onto the receiver's steps:
//   creating the service      finding an adapter with GattManager1 and LEAdvertisingManager1;
//                             none (or no bluetoothd) is a refused creation
//   creating the characteristic  exporting the application and RegisterApplication; a refusal
//                             is a refused creation
//   advertising               RegisterAdvertisement: success is "started", a refusal or a
//                             powered-off adapter "aborted"; the adapter switched off or removed
//                             while advertising is "aborted", bluetoothd releasing the
//                             advertisement "stopped"; switched on again, advertising resumes
//   write requests            WriteValue calls on the characteristic (bluetoothd sends them
//                             without expecting a reply when the characteristic also allows
//                             writes without response; a reply is sent whenever one is wanted)
//
// Everything runs on the thread that created the backend (the UI thread).
#pragma once

#include "gatt_server_backend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace scoriva::bluetooth {

struct BluezOptions
{
    // The time limit of each call to bluetoothd.
    int callTimeoutMs = 20000;
    // The advertisement's local name; empty: the computer's host name.
    QString localName;
    // Where this process exports its objects.
    QString objectRoot = QStringLiteral("/com/brenvoll/scoriva/bluetooth");
};

class BluezGattBackend : public GattServerBackend
{
public:
    explicit BluezGattBackend(QDBusConnection connection = QDBusConnection::systemBus(),
                              BluezOptions options = BluezOptions());
    ~BluezGattBackend() override;

    void CreateServiceProviderAsync(std::string serviceUuid,
                                    GattCompletion<GattServiceProviderResult> done) override;

private:
    QDBusConnection connection_;
    BluezOptions options_;
};

class BluezServiceProvider;

// A write that bluetoothd delivered.
class BluezCharacteristic : public GattLocalCharacteristic
{
public:
    BluezCharacteristic(QString path, QString uuid) : path_(std::move(path)), uuid_(std::move(uuid)) {}

    GattEventToken AddWriteRequested(WriteRequestedHandler handler) override;
    void RemoveWriteRequested(GattEventToken token) override;

    [[nodiscard]] const QString &path() const { return path_; }
    [[nodiscard]] const QString &uuid() const { return uuid_; }
    // Hands a WriteValue call to the handlers; answers it when no handler takes it.
    void deliverWrite(const QDBusMessage &message, const QDBusConnection &connection);

private:
    QString path_;
    QString uuid_;
    std::mutex mutex_;
    std::map<GattEventToken, WriteRequestedHandler> handlers_;
    GattEventToken nextToken_ = 0;
};

// The objects this process exports for one service: the GATT application (root with the object
// manager, the service, the characteristic) and the advertisement.
class BluezExportedObjects : public QDBusVirtualObject
{
    Q_OBJECT

public:
    BluezExportedObjects(QString basePath, BluezServiceProvider *provider);

    [[nodiscard]] QString applicationPath() const { return basePath_ + QStringLiteral("/app"); }
    [[nodiscard]] QString servicePath() const { return applicationPath() + QStringLiteral("/service0"); }
    [[nodiscard]] QString characteristicPath() const { return servicePath() + QStringLiteral("/char0"); }
    [[nodiscard]] QString advertisementPath() const { return basePath_ + QStringLiteral("/advertisement0"); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    [[nodiscard]] QString introspect(const QString &path) const override;

private:
    [[nodiscard]] QVariantMap serviceProperties() const;
    [[nodiscard]] QVariantMap characteristicProperties() const;
    [[nodiscard]] QVariantMap advertisementProperties() const;
    // The properties of `interface` at `path`, or nullopt when there is no such interface.
    [[nodiscard]] std::optional<QVariantMap> propertiesOf(const QString &path,
                                                          const QString &interface) const;

    QString basePath_;
    BluezServiceProvider *provider_;
};

class BluezServiceProvider : public QObject,
                             public GattServiceProvider,
                             public std::enable_shared_from_this<BluezServiceProvider>
{
    Q_OBJECT

public:
    BluezServiceProvider(QDBusConnection connection, QString adapterPath, bool powered,
                         QString serviceUuid, BluezOptions options);
    ~BluezServiceProvider() override;

    void CreateCharacteristicAsync(std::string characteristicUuid,
                                   GattCharacteristicParameters parameters,
                                   GattCompletion<GattLocalCharacteristicResult> done) override;
    GattAdvertisementStatus AdvertisementStatus() override;
    GattEventToken AddAdvertisementStatusChanged(AdvertisementStatusHandler handler) override;
    void RemoveAdvertisementStatusChanged(GattEventToken token) override;
    void StartAdvertising(GattAdvertisingParameters parameters) override;
    void StopAdvertising() override;

    [[nodiscard]] const QString &serviceUuid() const { return serviceUuid_; }
    [[nodiscard]] const QString &localName() const { return options_.localName; }
    [[nodiscard]] bool discoverable() const { return advertising_.discoverable; }
    [[nodiscard]] bool connectable() const { return advertising_.connectable; }
    [[nodiscard]] std::shared_ptr<BluezCharacteristic> characteristic() const { return characteristic_; }
    // bluetoothd dropped the advertisement (LEAdvertisement1.Release).
    void advertisementReleased();

private Q_SLOTS:
    void onAdapterPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                    const QStringList &invalidated);
    void onInterfacesRemoved(const QDBusObjectPath &path, const QStringList &interfaces);

private:
    void registerAdvertisement();
    void unregisterAdvertisement();
    // Sets the status and raises the event from the event loop (never inside a caller's call).
    void postStatus(GattAdvertisementStatus status);
    void setStatus(GattAdvertisementStatus status);

    QDBusConnection connection_;
    QString adapterPath_;
    bool powered_;
    bool adapterGone_ = false;
    QString serviceUuid_;
    BluezOptions options_;
    QString basePath_;
    BluezExportedObjects *objects_;
    std::shared_ptr<BluezCharacteristic> characteristic_;
    bool applicationRegistered_ = false;
    GattAdvertisingParameters advertising_;
    bool advertisingWanted_ = false;
    bool advertisementRegistering_ = false;
    bool advertisementRegistered_ = false;

    std::mutex mutex_;
    GattAdvertisementStatus status_ = GattAdvertisementStatus::Created;
    std::map<GattEventToken, AdvertisementStatusHandler> handlers_;
    GattEventToken nextToken_ = 0;
};

} // namespace scoriva::bluetooth
