// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The platform's GATT server behind the Bluetooth scoreboard receiver: BlueZ on Linux, the
// Windows Runtime on Windows (none elsewhere). A build with the test machinery can play a recorded
// message log instead (recorded_log_backend.h).
#pragma once

#include "gatt_server_backend.h"

#include <QString>

#include <memory>

namespace scoriva::bluetooth {

// The platform's GATT server, or nullptr where the program has none. `adapter` names the
// Bluetooth adapter to use ("hci1", BlueZ only); empty: the first that can advertise.
[[nodiscard]] std::unique_ptr<GattServerBackend> createPlatformBackend(QString adapter = {});

} // namespace scoriva::bluetooth
