// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "firebase_platform.h"

#include "core/auth/keychain_credential_store.h"
#include "core/cloud_config.h"

#include <QDateTime>

namespace scoriva {

FirebasePlatform FirebasePlatform::system()
{
    FirebasePlatform platform;
    platform.authEmulatorHost = scoriva::authEmulatorHost();
    platform.credentialStore = [] { return std::make_unique<KeychainCredentialStore>(); };
    platform.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    return platform;
}

} // namespace scoriva
