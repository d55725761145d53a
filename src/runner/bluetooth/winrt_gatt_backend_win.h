// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The GATT server on Windows: the Windows Runtime GattServiceProvider (C++/WinRT). Built only on
// Windows, with the standard library and C++/WinRT alone, so that it compiles without Qt.
// Needs a COM apartment on the calling thread (the runner initialises COM before the window).
#pragma once

#include "gatt_server_backend.h"

#include <memory>

namespace scoriva::bluetooth {

[[nodiscard]] std::unique_ptr<GattServerBackend> createWinRtGattBackend();

} // namespace scoriva::bluetooth
