// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluetooth_service.h"

#include "core/errors.h"
#include "gatt_backend_factory.h"
#include "runner_logging.h"

#ifdef SCORIVA_TEST_MACHINERY
#include "recorded_log_backend.h"
#endif

namespace scoriva {

// In a build with the test machinery the backend comes from the environment, which may name a
// recorded log; otherwise the platform's own backend is asked for directly.
std::unique_ptr<BluetoothScoreboardReceiver> createBluetoothService()
{
#ifdef SCORIVA_TEST_MACHINERY
    QString description;
    QString error;
    std::unique_ptr<bluetooth::GattServerBackend> backend =
        bluetooth::createBackendFromEnvironment(&description, &error);
    // Any error ends startup by throwing, even when a backend was also returned, so the program
    // never runs on with a log that could not be read.
    if (!error.isEmpty())
        throw PlainError(error);
    // The description is logged only when a recorded log is being played.
    if (backend && qEnvironmentVariableIsSet(bluetooth::scriptVariable))
        qCInfo(lcRunner, "Bluetooth capture: %s", qUtf8Printable(description));
#else
    std::unique_ptr<bluetooth::GattServerBackend> backend = bluetooth::createPlatformBackend();
#endif
    // Without a backend the caller gets null and the screens are left without a Bluetooth capture.
    if (!backend)
        return nullptr;
    return std::make_unique<BluetoothScoreboardReceiver>(std::move(backend));
}

} // namespace scoriva
