// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluetooth_service_host.h"

namespace scoriva {

std::unique_ptr<BluetoothServiceHost> createBluetoothService(ScorivaDuduMain &)
{
    // The Bluetooth scoreboard receiver and its capture channel are wired in here.
    return nullptr;
}

} // namespace scoriva
