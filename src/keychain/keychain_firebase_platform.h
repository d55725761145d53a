// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The desktop's Firebase platform: the signed-in session kept in the operating system's credential
// store (Windows Credential Manager, the Secret Service on Linux).
#pragma once

#include "core/auth/firebase_platform.h"

namespace scoriva {

[[nodiscard]] FirebasePlatform keychainFirebasePlatform();

} // namespace scoriva
