// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What bluetoothd offers, followed as it changes: whether it is on the bus (the owner of
// "org.bluez"), its adapters (the objects with Adapter1, GattManager1 and LEAdvertisingManager1)
// and their Powered property, and the remote devices (Device1) with their Connected property.
//
// It reads BlueZ's objects (GetManagedObjects at "/") at the start and whenever bluetoothd
// comes onto the bus, and follows InterfacesAdded, InterfacesRemoved and PropertiesChanged in
// between. It decides nothing: it tells the provider what changed.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QDBusServiceWatcher;

namespace scoriva::bluetooth {

class BluezAdapterWatch : public QObject
{
    Q_OBJECT

public:
    // What reading BlueZ's objects found.
    enum class Reach { Reached, NotRunning, Refused };

    BluezAdapterWatch(QDBusConnection connection, int callTimeoutMs);
    ~BluezAdapterWatch() override;

    // Begins watching bluetoothd for `owner` (the object that holds this watch; replies that
    // arrive after it is gone are dropped). Call once.
    void start(std::weak_ptr<void> owner);
    // Reads the adapters and devices (GetManagedObjects); `done` gets the outcome, then
    // changed() is raised.
    void refresh(std::function<void(Reach)> done);

    [[nodiscard]] bool bluezPresent() const { return bluezPresent_; }
    [[nodiscard]] bool accessRefused() const { return accessRefused_; }
    // A reading of BlueZ's objects is on its way.
    [[nodiscard]] bool refreshing() const { return refreshing_; }
    // bluetoothd runs and has an object at `path` with one of the adapter interfaces.
    [[nodiscard]] bool hasAdapter(const QString &path) const;
    // bluetoothd has an adapter (Adapter1) at `path`, or at all when `path` is empty.
    [[nodiscard]] bool isAdapter(const QString &path = QString()) const;
    [[nodiscard]] bool isPowered(const QString &path) const;
    // The adapter to use: `named` (an object path) when it is set, else the one in use
    // (`current`) while it is usable and on (or none is on), else the first usable one that is
    // on, else the first usable one. Empty when there is none.
    [[nodiscard]] QString chooseAdapter(const QString &current, const QString &named) const;
    // Some device of the adapter at `adapterPath` is connected.
    [[nodiscard]] bool anyDeviceConnected(const QString &adapterPath) const;

Q_SIGNALS:
    // bluetoothd left the bus: everything registered with it went with it.
    void bluetoothdLeft();
    // The adapter at `path` is gone or can no longer be used.
    void adapterLost(const QString &path);
    void poweredChanged(const QString &path, bool powered);
    // A device of the adapter at `adapterPath` disconnected (or went away while connected), and
    // no other device of that adapter stays connected.
    void lastDeviceDisconnected(const QString &adapterPath);
    // Anything of the above, or an adapter or device that appeared: time to look again.
    void changed();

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

    void mergeInterfaces(const QString &path, const QMap<QString, QVariantMap> &interfaces);
    // Records the device's Connected state; raises lastDeviceDisconnected when it was the last
    // connected device of its adapter and it is not connected any more.
    void setDeviceConnected(const QString &path, bool connected);

    QDBusConnection connection_;
    int callTimeoutMs_;
    std::weak_ptr<void> owner_;
    QDBusServiceWatcher *ownerWatcher_ = nullptr;
    bool bluezPresent_ = false;
    bool accessRefused_ = false;
    bool refreshing_ = false;
    // Readings made before this epoch (before bluetoothd left, or before a newer reading) are
    // stale.
    std::uint64_t epoch_ = 0;
    std::map<QString, Adapter> adapters_;
    // Device object path -> connected.
    std::map<QString, bool> devices_;
};

} // namespace scoriva::bluetooth
