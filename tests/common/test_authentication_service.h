// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A stand-in for the authentication service: a user who is signed in or not, and the ID token it
// hands out (or the failure it raises). Counts the token requests and the forced renewals; a
// forced renewal may hand out a new token from then on (`setRenewedToken`), or fail.
#pragma once

#include "core/auth/authentication_service.h"

#include <exception>
#include <optional>
#include <utility>

namespace scoriva::test {

class TestAuthenticationService : public AuthenticationService
{
public:
    void signIn(const QString &uid, const QString &token)
    {
        _user = AuthUser{uid, uid + QStringLiteral("@example.org")};
        _token = token;
    }
    void signOut()
    {
        _user.reset();
        _token.clear();
    }
    void setToken(const QString &token) { _token = token; }
    // The token a forced renewal hands out, and every request after it.
    void setRenewedToken(const QString &token) { _renewed = token; }
    void failTokensWith(std::exception_ptr failure) { _failure = std::move(failure); }
    // Forced renewals fail with `failure` (none: they work again).
    void failRenewalsWith(std::exception_ptr failure) { _renewalFailure = std::move(failure); }

    [[nodiscard]] std::optional<AuthUser> currentUser() const override { return _user; }

    [[nodiscard]] QCoro::Task<QString> idToken(bool forceRefresh = false) override
    {
        ++tokenRequests;
        forcedRefreshes += forceRefresh ? 1 : 0;
        if (_failure)
            std::rethrow_exception(_failure);
        if (forceRefresh && _renewalFailure)
            std::rethrow_exception(_renewalFailure);
        if (forceRefresh && _user && !_renewed.isEmpty())
            _token = std::exchange(_renewed, QString());
        co_return _user ? _token : QString();
    }

    int tokenRequests = 0;
    int forcedRefreshes = 0;

private:
    std::optional<AuthUser> _user;
    QString _token;
    QString _renewed;
    std::exception_ptr _failure;
    std::exception_ptr _renewalFailure;
};

} // namespace scoriva::test
