// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluez_gatt_backend_linux.h"

#include "bluez_dbus_types_linux.h"
#include "bluez_calls_linux.h"
#include "bluez_service_provider_linux.h"
#include "bluez_status_texts_linux.h"

#include <QCoroTask>
#include <QCoroTimer>

namespace scoriva::bluetooth {

namespace {

QCoro::Task<> createProvider(QDBusConnection connection, BluezOptions options, QString serviceUuid,
                             GattCompletion<GattServiceProviderResult> done)
{
    // Like the platform's own creation, this always completes after the call returned, even
    // when the bus is not there at all.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!connection.isConnected()) {
        qCWarning(lcBluez).noquote()
            << "The system bus cannot be reached:" << connection.lastError().message();
        done({GattCreationStatus::RadioNotAvailable, nullptr}, nullptr);
        co_return;
    }
    auto provider = std::make_shared<BluezServiceProvider>(connection, serviceUuid, options);
    provider->watch();
    // The service exists whether or not bluetoothd runs and has an adapter: the provider waits
    // for them. Only a D-Bus policy that refuses this program ends the creation.
    provider->refreshAdapters(
        [provider, done = std::move(done)](BluezServiceProvider::Reach reach) mutable {
            if (reach == BluezServiceProvider::Reach::Refused) {
                done({}, std::make_exception_ptr(GattPlatformError(detailPermission.toStdString())));
                return;
            }
            done({GattCreationStatus::Success, std::move(provider)}, nullptr);
        });
}

} // namespace

BluezGattBackend::BluezGattBackend(QDBusConnection connection, BluezOptions options)
    : connection_(std::move(connection)), options_(std::move(options))
{
    bluez::registerDBusTypes();
}

BluezGattBackend::~BluezGattBackend() = default;

void BluezGattBackend::CreateServiceProviderAsync(std::string serviceUuid,
                                                  GattCompletion<GattServiceProviderResult> done)
{
    createProvider(connection_, options_, QString::fromStdString(serviceUuid), std::move(done));
}

} // namespace scoriva::bluetooth
