// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "windows/foreground_hand_over_win.h"

#include <windows.h>

namespace scoriva::windows {

bool allowForegroundHandOver()
{
    // ASFW_ANY grants the right to any process, so the running instance needs no identifying.
    return ::AllowSetForegroundWindow(ASFW_ANY) != FALSE;
}

} // namespace scoriva::windows
