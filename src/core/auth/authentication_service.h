// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What the cloud database clients need of the authentication service: the signed-in user and
// that user's current ID token. The Firebase Authentication layer implements it; tests may use a
// tiny stand-in.
#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace scoriva {

struct AuthUser
{
    QString uid;
    QString email;
};

class AuthenticationService
{
public:
    virtual ~AuthenticationService() = default;

    // The signed-in user, or nullopt when nobody is signed in.
    [[nodiscard]] virtual std::optional<AuthUser> currentUser() const = 0;

    // The current user's ID token. Without forceRefresh a token that is still valid is reused and
    // an expiring one is renewed first. Fails with the authentication layer's error; with no user
    // signed in, completes with an empty text.
    [[nodiscard]] virtual QCoro::Task<QString> idToken(bool forceRefresh = false) = 0;
};

} // namespace scoriva
