// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "gatt_backend_factory.h"

#if defined(Q_OS_LINUX)
#include "bluez_gatt_backend_linux.h"
#elif defined(Q_OS_WIN)
#include "winrt_gatt_backend_win.h"
#endif

namespace scoriva::bluetooth {

std::unique_ptr<GattServerBackend> createPlatformBackend(QString adapter)
{
#if defined(Q_OS_LINUX)
    BluezOptions options;
    options.adapter = std::move(adapter);
    return std::make_unique<BluezGattBackend>(QDBusConnection::systemBus(), std::move(options));
#elif defined(Q_OS_WIN)
    // The Windows Runtime serves from the system's one default adapter.
    (void)adapter;
    return createWinRtGattBackend();
#else
    (void)adapter;
    return nullptr;
#endif
}

} // namespace scoriva::bluetooth
