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
// one named in BluezOptions::adapter; without a name, the first (by object path) that offers
// GattManager1 and LEAdvertisingManager1 and is powered, or the first of them when none is
// powered. A named adapter that is not there is waited for; no other is taken in its place.
//
// Advertising after a phone disconnects. The controller stops a connectable advertisement when
// a central connects to it; bluetoothd keeps the advertisement registered, and the kernel is
// meant to advertise again when the link ends, which field reports show does not always happen
// (the Pi is then no longer found). So the provider also follows the Device1 objects of the
// adapter in use: when the last connected one disconnects (Connected turning false, or the
// object going while connected), the advertisement is unregistered and registered again; the
// GATT application stays. While another device stays connected the kernel does not advertise
// connectably on most controllers anyway, so that waits for the last one.
//
// The parts: bluez_service_provider_linux.h (the service and reconcile()),
// bluez_registration_linux.h (registering with bluetoothd), bluez_adapter_watch_linux.h
// (bluetoothd, its adapters and devices), bluez_exported_objects_linux.h (the D-Bus objects),
// bluez_characteristic_linux.h (the writes).
//
// Everything runs on the thread that created the backend (the UI thread).
#pragma once

#include "gatt_server_backend.h"

#include <QDBusConnection>
#include <QString>

namespace scoriva::bluetooth {

struct BluezOptions
{
    // The time limit of each call to bluetoothd.
    int callTimeoutMs = 20000;
    // The advertisement's local name; empty: the computer's host name.
    QString localName;
    // Where this process exports its objects.
    QString objectRoot = QStringLiteral("/com/brenvoll/scoriva/bluetooth");
    // The adapter to use, by name ("hci1"); empty: the first that can advertise (see above).
    QString adapter;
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

} // namespace scoriva::bluetooth
