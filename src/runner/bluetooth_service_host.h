// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The place of the native Bluetooth scoreboard service in the runner: made once the engine exists
// and before the screens are loaded, destroyed before the engine (which stops the capture and
// detaches its channel). Its events reach the UI thread as queued notices.
#pragma once

#include <memory>

namespace scoriva {

class ScorivaDuduMain;

class BluetoothServiceHost
{
public:
    virtual ~BluetoothServiceHost() = default;
};

// The service for this platform, or none while the program is built without one.
[[nodiscard]] std::unique_ptr<BluetoothServiceHost> createBluetoothService(ScorivaDuduMain &main);

} // namespace scoriva
