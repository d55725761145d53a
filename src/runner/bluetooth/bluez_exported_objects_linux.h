// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The D-Bus objects this process exports for one service, below one base path:
//
//   <base>/app                       org.freedesktop.DBus.ObjectManager (the GATT application)
//   <base>/app/service0              org.bluez.GattService1
//   <base>/app/service0/char0        org.bluez.GattCharacteristic1 (WriteValue)
//   <base>/advertisement0            org.bluez.LEAdvertisement1 (Release)
//
// bluetoothd reads them while it handles RegisterApplication and RegisterAdvertisement; every
// object also answers org.freedesktop.DBus.Properties. The values come from the provider.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace scoriva::bluetooth {

class BluezServiceProvider;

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

} // namespace scoriva::bluetooth
