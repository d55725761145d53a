// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// D-Bus names and container types of the BlueZ interfaces the Bluetooth backend uses.
#pragma once

#include <QDBusObjectPath>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace scoriva::bluez {

// interface name -> its properties
using InterfaceProperties = QMap<QString, QVariantMap>;
// object path -> its interfaces (the reply of org.freedesktop.DBus.ObjectManager.GetManagedObjects)
using ManagedObjects = QMap<QDBusObjectPath, InterfaceProperties>;

inline const QString service = QStringLiteral("org.bluez");
inline const QString adapterInterface = QStringLiteral("org.bluez.Adapter1");
inline const QString gattManagerInterface = QStringLiteral("org.bluez.GattManager1");
inline const QString advertisingManagerInterface = QStringLiteral("org.bluez.LEAdvertisingManager1");
inline const QString gattServiceInterface = QStringLiteral("org.bluez.GattService1");
inline const QString gattCharacteristicInterface = QStringLiteral("org.bluez.GattCharacteristic1");
inline const QString advertisementInterface = QStringLiteral("org.bluez.LEAdvertisement1");
inline const QString deviceInterface = QStringLiteral("org.bluez.Device1");
inline const QString objectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
inline const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString introspectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");

// Registers the container types with QtDBus (once per process; safe to call again).
void registerDBusTypes();

} // namespace scoriva::bluez

Q_DECLARE_METATYPE(scoriva::bluez::InterfaceProperties)
Q_DECLARE_METATYPE(scoriva::bluez::ManagedObjects)
