// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The authentication service's failure: a refusal by Firebase Authentication, a renewal that was
// refused, or no answer at all. It reads like the official Firebase SDKs: a short code
// ("wrong-password", "network-request-failed", ...) and the sentence those SDKs show for it. The
// message is what the user sees, unchanged.
#pragma once

#include "core/errors.h"

namespace scoriva {

class AuthenticationError : public ScorivaError
{
public:
    AuthenticationError(QString code, QString message)
        : _code(std::move(code)), _message(std::move(message))
    {
    }

    // The SDKs' code without the "auth/" prefix ("user-not-found"); "unknown" for a refusal
    // whose code has no known meaning.
    [[nodiscard]] const QString &code() const { return _code; }
    // The text for the user; may be empty.
    [[nodiscard]] const QString &message() const { return _message; }
    // The message, or the code when there is no message.
    [[nodiscard]] QString description() const override;

    // The error for Firebase Authentication's refusal text (the "message" of its error answer,
    // "CODE" or "CODE : detail"), and, when the answer gave them, the first reason and the
    // status. A known code gives the SDKs' sentence (or the service's detail where it gave one);
    // any other code keeps the service's text.
    [[nodiscard]] static AuthenticationError fromServiceMessage(const QString &serviceMessage,
                                                                const QString &reason = QString());

    // No answer: connection refused or dropped, unknown host, time limit passed.
    [[nodiscard]] static AuthenticationError networkFailure();

    // True for the refusals of a token renewal after which the kept session can never work
    // again (the account is gone or disabled, the refresh token revoked or not valid): the
    // user is then signed out.
    [[nodiscard]] bool endsSession() const;

private:
    QString _code;
    QString _message;
};

} // namespace scoriva
