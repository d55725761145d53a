// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "firebase_platform.h"

#include "core/cloud_config.h"

#include <QDateTime>

namespace scoriva {

// Fills every field except requestTimeLimit, which keeps its 30-second default; an empty
// credentialStore function passes through unchanged, so then nothing is kept.
FirebasePlatform
FirebasePlatform::system(std::function<std::unique_ptr<CredentialStore>()> credentialStore)
{
    FirebasePlatform platform;
    platform.authEmulatorHost = scoriva::authEmulatorHost();
    platform.credentialStore = std::move(credentialStore);
    platform.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    return platform;
}

} // namespace scoriva
