// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "keychain_firebase_platform.h"

#include "keychain_credential_store.h"

namespace scoriva {

FirebasePlatform keychainFirebasePlatform()
{
    // The factory builds a new KeychainCredentialStore with the default service name each time it
    // is called.
    return FirebasePlatform::system([] { return std::make_unique<KeychainCredentialStore>(); });
}

} // namespace scoriva
