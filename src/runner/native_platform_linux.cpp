// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "native_platform.h"

namespace scoriva {

struct NativePlatform::State {};

NativePlatform::NativePlatform() = default;
NativePlatform::~NativePlatform() = default;

void NativePlatform::windowCreated(QWindow *)
{
    // The desktop draws the title bar in its own theme.
}

void NativePlatform::beforeHandOver()
{
    // X11 and Wayland desktops let the running program raise its window without a grant.
}

} // namespace scoriva
