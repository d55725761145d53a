// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluetooth_service.h"

#include "core/errors.h"
#include "gatt_backend_factory.h"
#include "runner_logging.h"

namespace scoriva {

std::unique_ptr<BluetoothScoreboardReceiver> createBluetoothService()
{
    QString description;
    QString error;
    std::unique_ptr<bluetooth::GattServerBackend> backend =
        bluetooth::createBackendFromEnvironment(&description, &error);
    if (!error.isEmpty())
        throw PlainError(error);
    if (!backend)
        return nullptr;
    if (qEnvironmentVariableIsSet(bluetooth::scriptVariable))
        qCInfo(lcRunner, "Bluetooth capture: %s", qUtf8Printable(description));
    return std::make_unique<BluetoothScoreboardReceiver>(std::move(backend));
}

} // namespace scoriva
