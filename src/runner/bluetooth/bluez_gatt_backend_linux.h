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
//   creating the service      reaching the system bus and reading BlueZ's objects; only a
//                             bus that cannot be reached or a D-Bus policy that refuses this
//                             program is a refusal (bluetoothd not running, or no adapter, is
//                             waited for: see below)
//   creating the characteristic  exporting the application and RegisterApplication on the
//                             chosen adapter; a refusal is a refused creation (without an
//                             adapter, registration waits for one)
//   advertising               RegisterAdvertisement: success is "started", a refusal "aborted"
//   write requests            WriteValue calls on the characteristic (bluetoothd sends them
//                             without expecting a reply when the characteristic also allows
//                             writes without response; a reply is sent whenever one is wanted)
//
// Recovery. While the service exists the provider watches the owner of "org.bluez" on the bus,
// the adapters appearing and disappearing (ObjectManager InterfacesAdded / InterfacesRemoved)
// and their Powered property. When bluetoothd goes, the adapter goes or Bluetooth is switched
// off, advertising is "aborted" at once with a sentence that says so
// (AdvertisementStatusDetail); when they come back, the application and the advertisement are
// registered again by themselves and advertising is "started" again. The adapter used is the
// first (by object path) that offers GattManager1 and LEAdvertisingManager1 and is powered, or
// the first of them when none is powered.
//
// Long writes: bluetoothd hands the pieces of a prepared (long) write over one by one, each
// with its "offset"; a piece at a non-zero offset is joined to the bytes written before it, so
// that its payload is the whole value written so far.
//
// Everything runs on the thread that created the backend (the UI thread).
#pragma once

#include "gatt_server_backend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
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
    // The bytes of each device's last write, to join the pieces of a long write.
    std::map<QString, QByteArray> lastWrites_;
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
    BluezServiceProvider(QDBusConnection connection, QString serviceUuid, BluezOptions options);
    ~BluezServiceProvider() override;

    // What reading BlueZ's objects found.
    enum class Reach { Reached, NotRunning, Refused };

    // Begins watching bluetoothd and its adapters; call once, right after construction.
    void watch();
    // Reads the adapters (GetManagedObjects); `done` gets the outcome.
    void refreshAdapters(std::function<void(Reach)> done);

    void CreateCharacteristicAsync(std::string characteristicUuid,
                                   GattCharacteristicParameters parameters,
                                   GattCompletion<GattLocalCharacteristicResult> done) override;
    GattAdvertisementStatus AdvertisementStatus() override;
    std::string AdvertisementStatusDetail() override;
    GattEventToken AddAdvertisementStatusChanged(AdvertisementStatusHandler handler) override;
    void RemoveAdvertisementStatusChanged(GattEventToken token) override;
    void StartAdvertising(GattAdvertisingParameters parameters) override;
    void StopAdvertising() override;

    [[nodiscard]] const QString &serviceUuid() const { return serviceUuid_; }
    [[nodiscard]] const QString &localName() const { return options_.localName; }
    [[nodiscard]] bool discoverable() const { return advertising_.discoverable; }
    [[nodiscard]] bool connectable() const { return advertising_.connectable; }
    [[nodiscard]] std::shared_ptr<BluezCharacteristic> characteristic() const { return characteristic_; }
    // The adapter in use (empty while there is none).
    [[nodiscard]] const QString &adapterPath() const { return adapterPath_; }
    // bluetoothd dropped the advertisement (LEAdvertisement1.Release).
    void advertisementReleased();

private Q_SLOTS:
    void onBluezOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    void onPropertiesChanged(const QDBusMessage &message);
    void onInterfacesAdded(const QDBusMessage &message);
    void onInterfacesRemoved(const QDBusMessage &message);

private:
    struct Adapter
    {
        bool adapter = false;
        bool gattManager = false;
        bool advertisingManager = false;
        bool powered = false;
        [[nodiscard]] bool usable() const { return adapter && gattManager && advertisingManager; }
    };
    // Released: bluetoothd dropped the advertisement again right after the last time.
    enum class Registration { None, Registering, Registered, Refused, Released };

    // Brings the registrations in line with what bluetoothd and the adapters offer now, and
    // reports the advertisement status that follows.
    void reconcile();
    [[nodiscard]] QString chooseAdapter() const;
    void mergeInterfaces(const QString &path, const QMap<QString, QVariantMap> &interfaces);
    // Forgets the registrations (unregistering them when `unregister` and bluetoothd still has
    // them) and opens a new epoch: replies to calls made before it are ignored.
    void dropRegistrations(bool unregister);
    void registerApplication();
    void registerAdvertisement();
    void unregisterAdvertisement();
    void applicationRegistrationFinished(std::uint64_t epoch, const QString &adapterPath,
                                         const QDBusMessage &reply);
    void advertisementRegistrationFinished(std::uint64_t epoch, const QString &adapterPath,
                                           const QDBusMessage &reply);
    void completeCharacteristic(GattLocalCharacteristicResult result, std::exception_ptr failure);
    // Sets the status and its detail and raises the event, from the event loop (never inside a
    // caller's call), and only when either changed.
    void postStatus(GattAdvertisementStatus status, const QString &detail = QString());

    QDBusConnection connection_;
    QString serviceUuid_;
    BluezOptions options_;
    QString basePath_;
    BluezExportedObjects *objects_;
    QDBusServiceWatcher *ownerWatcher_ = nullptr;
    std::shared_ptr<BluezCharacteristic> characteristic_;
    GattCompletion<GattLocalCharacteristicResult> characteristicDone_;
    GattAdvertisingParameters advertising_;
    bool advertisingWanted_ = false;

    bool bluezPresent_ = false;
    bool accessRefused_ = false;
    bool refreshing_ = false;
    std::map<QString, Adapter> adapters_;
    QString adapterPath_;
    Registration application_ = Registration::None;
    Registration advertisement_ = Registration::None;
    QString applicationRefusal_;
    QString advertisementRefusal_;
    std::uint64_t epoch_ = 0;
    // What the user reads while bluetoothd or the adapter is gone after advertising ran; empty
    // when nothing went away.
    QString lostDetail_;
    qint64 lastReleaseMs_ = -1;

    std::mutex mutex_;
    GattAdvertisementStatus status_ = GattAdvertisementStatus::Created;
    std::string statusDetail_;
    std::map<GattEventToken, AdvertisementStatusHandler> handlers_;
    GattEventToken nextToken_ = 0;
};

} // namespace scoriva::bluetooth
