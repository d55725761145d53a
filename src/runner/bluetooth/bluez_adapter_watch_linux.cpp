// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluez_adapter_watch_linux.h"

#include "bluez_calls_linux.h"
#include "bluez_dbus_types_linux.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QStringList>

#include <map>

using namespace Qt::StringLiterals;

namespace scoriva::bluetooth {

namespace {

// The adapter a device belongs to: its object path is <adapter>/dev_XX_XX_XX_XX_XX_XX.
QString adapterOfDevice(const QString &devicePath)
{
    // Drops the last path segment, so "/org/bluez/hci0/dev_XX_XX_XX_XX_XX_XX" gives
    // "/org/bluez/hci0"; a path with no slash after the adapter part yields its parent all the
    // same.
    return devicePath.section(u'/', 0, -2);
}

} // namespace

// Nothing is read or watched until start(); the timeout is used for each GetManagedObjects call
// made by refresh().
BluezAdapterWatch::BluezAdapterWatch(QDBusConnection connection, int callTimeoutMs)
    : connection_(std::move(connection)), callTimeoutMs_(callTimeoutMs)
{
}

BluezAdapterWatch::~BluezAdapterWatch()
{
    // ownerWatcher_ is set only by start(), so a watch that never started has no D-Bus matches to
    // remove; the disconnect arguments must equal the connect arguments exactly, or the match
    // stays registered and keeps calling into a deleted object.
    if (!ownerWatcher_)
        return;
    connection_.disconnect(bluez::service, QString(), bluez::propertiesInterface,
                           u"PropertiesChanged"_s, this, SLOT(onPropertiesChanged(QDBusMessage)));
    connection_.disconnect(bluez::service, u"/"_s, bluez::objectManagerInterface,
                           u"InterfacesAdded"_s, this, SLOT(onInterfacesAdded(QDBusMessage)));
    connection_.disconnect(bluez::service, u"/"_s, bluez::objectManagerInterface,
                           u"InterfacesRemoved"_s, this, SLOT(onInterfacesRemoved(QDBusMessage)));
}

void BluezAdapterWatch::start(std::weak_ptr<void> owner)
{
    owner_ = std::move(owner);
    // The watcher is parented to this watch and goes with it; WatchForOwnerChange reports both
    // bluetoothd arriving and leaving.
    ownerWatcher_ = new QDBusServiceWatcher(bluez::service, connection_,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(ownerWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &BluezAdapterWatch::onBluezOwnerChanged);
    // An empty path matches PropertiesChanged from every BlueZ object (adapters and devices),
    // while the ObjectManager signals come only from "/".
    connection_.connect(bluez::service, QString(), bluez::propertiesInterface,
                        u"PropertiesChanged"_s, this, SLOT(onPropertiesChanged(QDBusMessage)));
    connection_.connect(bluez::service, u"/"_s, bluez::objectManagerInterface,
                        u"InterfacesAdded"_s, this, SLOT(onInterfacesAdded(QDBusMessage)));
    connection_.connect(bluez::service, u"/"_s, bluez::objectManagerInterface,
                        u"InterfacesRemoved"_s, this, SLOT(onInterfacesRemoved(QDBusMessage)));
}

void BluezAdapterWatch::refresh(std::function<void(Reach)> done)
{
    refreshing_ = true;
    // Each reading takes a fresh epoch; the reply below compares it with epoch_ to tell whether a
    // newer reading or bluetoothd leaving came in meanwhile.
    const std::uint64_t epoch = ++epoch_;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        bluez::service, u"/"_s, bluez::objectManagerInterface, u"GetManagedObjects"_s);
    // The owner holds this watch: while it lives, so does `this`.
    callBluez(owner_, connection_, call, callTimeoutMs_,
              [this, epoch, done = std::move(done)](const QDBusMessage &reply) {
                  // AccessDenied is tested first because it is also an error; any other error, or
                  // an invalid reply, counts as bluetoothd not running.
                  Reach reach = Reach::Reached;
                  if (isAccessDenied(reply))
                      reach = Reach::Refused;
                  else if (isError(reply))
                      reach = Reach::NotRunning;
                  if (reach != Reach::Reached)
                      qCWarning(lcBluez).noquote() << "BlueZ cannot be reached:" << describe(reply);
                  // A newer reading (or bluetoothd leaving) came in meanwhile: this one is stale.
                  if (epoch == epoch_) {
                      // The current reading replaces the whole state; an error reply carries no
                      // object map, so adapters_ and devices_ stay empty.
                      refreshing_ = false;
                      bluezPresent_ = reach == Reach::Reached;
                      accessRefused_ = reach == Reach::Refused;
                      adapters_.clear();
                      devices_.clear();
                      const auto objects =
                          qdbus_cast<bluez::ManagedObjects>(reply.arguments().value(0));
                      for (auto it = objects.cbegin(); it != objects.cend(); ++it)
                          mergeInterfaces(it.key().path(), it.value());
                  }
                  // `done` and changed() run for stale replies too: only the recorded state is
                  // kept from being overwritten.
                  if (done)
                      done(reach);
                  Q_EMIT changed();
              });
}

bool BluezAdapterWatch::hasAdapter(const QString &path) const
{
    // An entry in adapters_ exists for any object with at least one of the three adapter
    // interfaces, so this does not require Adapter1 or the managers.
    return bluezPresent_ && adapters_.count(path) > 0;
}

bool BluezAdapterWatch::isAdapter(const QString &path) const
{
    // Entries that only have a manager interface, without Adapter1, are skipped; an empty `path`
    // accepts any adapter.
    for (const auto &[adapterPath, adapter] : adapters_) {
        if (adapter.adapter && (path.isEmpty() || path == adapterPath))
            return true;
    }
    return false;
}

bool BluezAdapterWatch::isPowered(const QString &path) const
{
    const auto found = adapters_.find(path);
    return found != adapters_.end() && found->second.powered;
}

QString BluezAdapterWatch::chooseAdapter(const QString &current, const QString &named) const
{
    // A named adapter that exists but lacks one of the three interfaces gives an empty result
    // rather than a fallback.
    if (!named.isEmpty()) {
        // The adapter asked for, or none: another one is never taken in its place.
        const auto found = adapters_.find(named);
        return found != adapters_.end() && found->second.usable() ? named : QString();
    }
    // adapters_ is ordered by path, so "first" means the lowest path: with hci0 usable but off,
    // hci1 usable and on, and current hci0, firstPowered is hci1, the check below fails because
    // hci0 is off, and hci1 is returned.
    QString firstUsable;
    QString firstPowered;
    for (const auto &[path, adapter] : adapters_) {
        if (!adapter.usable())
            continue;
        if (firstUsable.isEmpty())
            firstUsable = path;
        if (adapter.powered && firstPowered.isEmpty())
            firstPowered = path;
    }
    // The adapter in use stays while it is usable, unless it is off and another one is on.
    const auto inUse = adapters_.find(current);
    if (inUse != adapters_.end() && inUse->second.usable() &&
        (inUse->second.powered || firstPowered.isEmpty()))
        return current;
    return firstPowered.isEmpty() ? firstUsable : firstPowered;
}

bool BluezAdapterWatch::anyDeviceConnected(const QString &adapterPath) const
{
    for (const auto &[path, connected] : devices_) {
        if (connected && adapterOfDevice(path) == adapterPath)
            return true;
    }
    return false;
}

void BluezAdapterWatch::mergeInterfaces(const QString &path,
                                        const QMap<QString, QVariantMap> &interfaces)
{
    // Device objects are tracked only in devices_ and never get an adapter entry.
    if (interfaces.contains(bluez::deviceInterface)) {
        setDeviceConnected(path,
                           interfaces.value(bluez::deviceInterface).value(u"Connected"_s).toBool());
        return;
    }
    const bool isAdapter = interfaces.contains(bluez::adapterInterface);
    const bool hasGatt = interfaces.contains(bluez::gattManagerInterface);
    const bool hasAdvertising = interfaces.contains(bluez::advertisingManagerInterface);
    if (!isAdapter && !hasGatt && !hasAdvertising)
        return;
    // operator[] creates the entry; flags are ORed in because an adapter's interfaces may arrive
    // in separate InterfacesAdded signals, and Powered is read only when Adapter1 is among them.
    Adapter &adapter = adapters_[path];
    if (isAdapter) {
        adapter.adapter = true;
        adapter.powered =
            interfaces.value(bluez::adapterInterface).value(u"Powered"_s).toBool();
    }
    adapter.gattManager = adapter.gattManager || hasGatt;
    adapter.advertisingManager = adapter.advertisingManager || hasAdvertising;
}

void BluezAdapterWatch::setDeviceConnected(const QString &path, bool connected)
{
    // An unknown device is inserted as not connected, so its first sighting never counts as a
    // disconnection.
    bool &known = devices_[path];
    const bool disconnected = known && !connected;
    known = connected;
    if (!disconnected)
        return;
    const QString adapterPath = adapterOfDevice(path);
    qCInfo(lcBluez).noquote() << "The Bluetooth device" << path << "disconnected";
    // The device's own state is already stored as disconnected, so only other devices of the same
    // adapter can keep this from firing.
    if (!anyDeviceConnected(adapterPath))
        Q_EMIT lastDeviceDisconnected(adapterPath);
}

void BluezAdapterWatch::onBluezOwnerChanged(const QString &name, const QString &oldOwner,
                                            const QString &newOwner)
{
    if (name != bluez::service)
        return;
    // Bumping the epoch makes a reading still on its way stale; when the owner is replaced (both
    // names set) both branches run.
    if (!oldOwner.isEmpty()) {
        qCWarning(lcBluez) << "bluetoothd left the system bus";
        ++epoch_;
        bluezPresent_ = false;
        accessRefused_ = false;
        refreshing_ = false;
        adapters_.clear();
        devices_.clear();
        Q_EMIT bluetoothdLeft();
    }
    // refresh() raises changed() when its reply comes, so no second changed() is raised here.
    if (!newOwner.isEmpty()) {
        qCInfo(lcBluez) << "bluetoothd is on the system bus";
        refresh(nullptr);
        return;
    }
    Q_EMIT changed();
}

void BluezAdapterWatch::onPropertiesChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    const QString interface = args.value(0).toString();
    // The signal's third argument, the invalidated property names, is not read.
    const QVariantMap changedProperties = qdbus_cast<QVariantMap>(args.value(1));
    if (interface == bluez::deviceInterface && changedProperties.contains(u"Connected"_s)) {
        setDeviceConnected(message.path(), changedProperties.value(u"Connected"_s).toBool());
        return;
    }
    if (interface != bluez::adapterInterface || !changedProperties.contains(u"Powered"_s))
        return;
    // Powered changes for objects not known as adapters, and repeats of the stored value, raise no
    // signal.
    const auto found = adapters_.find(message.path());
    if (found == adapters_.end())
        return;
    const bool powered = changedProperties.value(u"Powered"_s).toBool();
    if (found->second.powered == powered)
        return;
    found->second.powered = powered;
    Q_EMIT poweredChanged(message.path(), powered);
    Q_EMIT changed();
}

void BluezAdapterWatch::onInterfacesAdded(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    // The arguments are the object path and its interface-to-properties map, the same shape
    // GetManagedObjects gives per object.
    const QString path = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
    mergeInterfaces(path, qdbus_cast<bluez::InterfaceProperties>(args.value(1)));
    Q_EMIT changed();
}

void BluezAdapterWatch::onInterfacesRemoved(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    const QString path = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
    const QStringList interfaces = qdbus_cast<QStringList>(args.value(1));
    // Marking it disconnected before erasing lets a device that vanishes while connected raise
    // lastDeviceDisconnected.
    if (interfaces.contains(bluez::deviceInterface)) {
        // A device that goes while connected is a disconnection.
        setDeviceConnected(path, false);
        devices_.erase(path);
        return;
    }
    const auto found = adapters_.find(path);
    if (found == adapters_.end())
        return;
    Adapter &adapter = found->second;
    if (interfaces.contains(bluez::adapterInterface))
        adapter.adapter = false;
    if (interfaces.contains(bluez::gattManagerInterface))
        adapter.gattManager = false;
    if (interfaces.contains(bluez::advertisingManagerInterface))
        adapter.advertisingManager = false;
    // The entry stays when only a manager interface goes; adapterLost fires whenever the remaining
    // flags are incomplete, even if they already were before this removal.
    const bool usable = adapter.usable();
    if (!adapter.adapter) {
        // Its devices went with it.
        adapters_.erase(found);
        // Devices under the removed adapter are dropped without raising lastDeviceDisconnected.
        std::erase_if(devices_, [&path](const auto &device) {
            return adapterOfDevice(device.first) == path;
        });
    }
    if (!usable)
        Q_EMIT adapterLost(path);
    Q_EMIT changed();
}

} // namespace scoriva::bluetooth
