// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What the user reads about BlueZ: the sentences for the causes a user can fix, shown as the
// advertisement status detail (the receiver prefixes them with "error / ").
#pragma once

#include <QString>

namespace scoriva::bluetooth {

inline const QString detailBluetoothStopped =
    QStringLiteral("Bluetooth stopped on this computer. Listening again as soon as it is back.");
inline const QString detailAdapterRemoved =
    QStringLiteral("The Bluetooth adapter was removed. Listening again as soon as it is back.");
inline const QString detailNotRunning = QStringLiteral(
    "Bluetooth is not running on this computer (the bluetoothd service is stopped). Start it "
    "with \"sudo systemctl start bluetooth\"; listening begins as soon as it runs.");
inline const QString detailNoAdapter =
    QStringLiteral("No Bluetooth adapter was found on this computer. Plug one in; listening "
                   "begins as soon as it is there.");
inline const QString detailSwitchedOff = QStringLiteral(
    "Bluetooth is switched off on this computer. Switch it on; listening begins as soon as it "
    "is on.");
inline const QString detailCannotAdvertise = QStringLiteral(
    "This computer's Bluetooth adapter cannot advertise as a Bluetooth LE peripheral, which "
    "Play-Cricket Scorer needs. Use an adapter that supports Bluetooth LE peripheral mode.");
inline const QString detailPermission = QStringLiteral(
    "The system's D-Bus policy does not let this program use Bluetooth. On Debian and "
    "Raspberry Pi OS the \"bluetooth\" group grants it: run \"sudo adduser $USER bluetooth\", "
    "then log out and in again.");

// The adapter chosen by name (BluezOptions::adapter, "hci1") is not there.
inline QString detailNamedAdapterMissing(const QString &name)
{
    return QStringLiteral("The Bluetooth adapter \"%1\" was not found on this computer. Plug it "
                          "in; listening begins as soon as it is there.")
        .arg(name);
}

} // namespace scoriva::bluetooth
