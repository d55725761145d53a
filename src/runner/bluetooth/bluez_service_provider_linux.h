// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The service on Linux: the exported objects, their two registrations with bluetoothd (the
// GATT application and the advertisement) and the watch on bluetoothd and its adapters, brought
// in line with one another by reconcile(). bluez_gatt_backend_linux.h tells how BlueZ maps onto
// the receiver's steps and how the service recovers.
#pragma once

#include "bluez_adapter_watch_linux.h"
#include "bluez_gatt_backend_linux.h"
#include "bluez_registration_linux.h"
#include "gatt_server_backend.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <mutex>

namespace scoriva::bluetooth {

class BluezCharacteristic;
class BluezExportedObjects;

class BluezServiceProvider : public QObject,
                             public GattServiceProvider,
                             public std::enable_shared_from_this<BluezServiceProvider>
{
    Q_OBJECT

public:
    BluezServiceProvider(QDBusConnection connection, QString serviceUuid, BluezOptions options);
    ~BluezServiceProvider() override;

    using Reach = BluezAdapterWatch::Reach;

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

private:
    using Registration = BluezRegistration::State;

    // Brings the registrations in line with what bluetoothd and the adapters offer now, and
    // reports the advertisement status that follows.
    void reconcile();
    // The object path of the adapter asked for by name, or empty when none was.
    [[nodiscard]] QString namedAdapterPath() const;
    // Forgets the registrations (unregistering them when `unregister` and bluetoothd still has
    // them); answers to calls made before are ignored.
    void dropRegistrations(bool unregister);
    void registerApplication();
    void registerAdvertisement();
    void onBluetoothdLeft();
    void onAdapterLost(const QString &path);
    void onPoweredChanged(const QString &path, bool powered);
    void onLastDeviceDisconnected(const QString &adapterPath);
    void completeCharacteristic(GattLocalCharacteristicResult result, std::exception_ptr failure);
    // Sets the status and its detail and raises the event, from the event loop (never inside a
    // caller's call), and only when either changed.
    void postStatus(GattAdvertisementStatus status, const QString &detail = QString());

    QDBusConnection connection_;
    QString serviceUuid_;
    BluezOptions options_;
    QString basePath_;
    BluezExportedObjects *objects_;
    BluezAdapterWatch watch_;
    BluezRegistration application_;
    BluezRegistration advertisement_;
    std::shared_ptr<BluezCharacteristic> characteristic_;
    GattCompletion<GattLocalCharacteristicResult> characteristicDone_;
    GattAdvertisingParameters advertising_;
    bool advertisingWanted_ = false;

    QString adapterPath_;
    // What the user reads while bluetoothd or the adapter is gone after advertising ran; empty
    // when nothing went away.
    QString lostDetail_;

    std::mutex mutex_;
    GattAdvertisementStatus status_ = GattAdvertisementStatus::Created;
    std::string statusDetail_;
    std::map<GattEventToken, AdvertisementStatusHandler> handlers_;
    GattEventToken nextToken_ = 0;
};

} // namespace scoriva::bluetooth
