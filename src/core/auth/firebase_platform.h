// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What the Firebase layer takes from its surroundings: where Firebase Authentication answers,
// where a signed-in session is kept, the clock and the time limit of a request. The program uses
// `FirebasePlatform::system()`; tests put in an emulator, an in-memory store or a clock of their
// own.
#pragma once

#include "core/auth/credential_store.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace scoriva {

struct FirebasePlatform
{
    // "host:port" of the Firebase Auth emulator; nullopt for the real service. With an emulator,
    // sign-in and token renewal both go to it.
    std::optional<QString> authEmulatorHost;
    // Makes the credential store that keeps an app's session between runs; nullptr keeps
    // nothing.
    std::function<std::unique_ptr<CredentialStore>()> credentialStore;
    // The current time in milliseconds since 1970-01-01T00:00:00Z.
    std::function<qint64()> now;
    // How long one request to Firebase Authentication may take.
    std::chrono::milliseconds requestTimeLimit{30000};

    // A program's own: the emulator host from FIREBASE_AUTH_EMULATOR_HOST or the build default,
    // the credential store the program keeps its session in (none: nothing is kept), the system
    // clock, 30 seconds.
    [[nodiscard]] static FirebasePlatform
    system(std::function<std::unique_ptr<CredentialStore>()> credentialStore = {});
};

} // namespace scoriva
