// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The native Bluetooth scoreboard service in the runner: the receiver with the platform's GATT
// server (BlueZ on Linux, the Windows Runtime on Windows), or, in a build with the test machinery,
// with a recorded message log named by SCORIVA_BLUETOOTH_SCRIPT, played as if a phone wrote it. The
// runner makes it once the engine exists and before the screens load, and destroys it before the
// engine. Its events reach the UI thread as queued notices, one per event, which the receiver
// answers by delivering the queued events in order.
#pragma once

#include "bluetooth_scoreboard_receiver.h"

#include <memory>

namespace scoriva {

// The receiver, the Bluetooth capture the screens' probe uses; none where the platform has no GATT
// server (the capture probe then reports the capture as unavailable). Throws PlainError when the
// recorded message log cannot be read.
[[nodiscard]] std::unique_ptr<BluetoothScoreboardReceiver> createBluetoothService();

} // namespace scoriva
