// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "authentication_error.h"

#include "core/text.h"

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// One table row: the code at the start of the service's refusal text, the short code the error
// takes, and the sentence used when the service gave no detail.
struct KnownRefusal
{
    QStringView serviceCode;
    QStringView code;
    QStringView sentence;
};

// Firebase Authentication's refusal codes and what the official SDKs make of them: the desktop
// SDK's sentences, and the web SDK's where the desktop one has none.
constexpr KnownRefusal knownRefusals[] = {
    {u"INVALID_PASSWORD", u"wrong-password",
     u"The password is invalid or the user does not have a password."},
    {u"EMAIL_NOT_FOUND", u"user-not-found",
     u"There is no user record corresponding to this identifier. The user may have been deleted."},
    {u"INVALID_LOGIN_CREDENTIALS", u"invalid-credential",
     u"The supplied auth credential is incorrect, malformed or has expired."},
    {u"USER_DISABLED", u"user-disabled", u"The user account has been disabled by an administrator."},
    {u"TOO_MANY_ATTEMPTS_TRY_LATER", u"too-many-requests",
     u"We have blocked all requests from this device due to unusual activity. Try again later."},
    {u"INVALID_EMAIL", u"invalid-email", u"The email address is badly formatted."},
    {u"MISSING_EMAIL", u"missing-email", u"An email address must be provided."},
    {u"MISSING_PASSWORD", u"missing-password", u"A password must be provided."},
    {u"TOKEN_EXPIRED", u"user-token-expired",
     u"The user's credential is no longer valid. The user must sign in again."},
    // A renewal for an account that no longer exists.
    {u"USER_NOT_FOUND", u"user-token-expired",
     u"The user's credential is no longer valid. The user must sign in again."},
    // A kept refresh token that the service does not know (any more).
    {u"INVALID_REFRESH_TOKEN", u"user-token-expired",
     u"The user's credential is no longer valid. The user must sign in again."},
    {u"INVALID_ID_TOKEN", u"invalid-user-token",
     u"The user's credential is no longer valid. The user must sign in again."},
    {u"OPERATION_NOT_ALLOWED", u"operation-not-allowed",
     u"This operation is not allowed. You must enable this service in the console."},
    {u"PASSWORD_LOGIN_DISABLED", u"operation-not-allowed",
     u"This operation is not allowed. You must enable this service in the console."},
    {u"EMAIL_EXISTS", u"email-already-in-use",
     u"The email address is already in use by another account."},
    {u"WEAK_PASSWORD", u"weak-password", u"The given password is invalid."},
};

// Used for every form of a refused API key, and any detail that came with it is dropped.
constexpr QStringView invalidApiKeySentence =
    u"Your API key is invalid, please check you have copied it correctly.";

} // namespace

QString AuthenticationError::description() const
{
    return _message.isEmpty() ? _code : _message;
}

AuthenticationError AuthenticationError::fromServiceMessage(const QString &serviceMessage,
                                                            const QString &reason)
{
    // An empty or blank text becomes internal-error; post and the token renewal pass an empty text
    // when a successful answer lacks what they need.
    const QString text = trimmedUnicode(serviceMessage);
    if (text.isEmpty())
        return AuthenticationError(u"internal-error"_s, u"An internal error has occurred."_s);

    // "CODE" or "CODE : detail".
    const qsizetype separator = text.indexOf(u" : "_s);
    // The text splits at the first " : " and the three characters of the separator are skipped:
    // "WEAK_PASSWORD : too short" gives code WEAK_PASSWORD and detail "too short", which replaces
    // the table's sentence, while "EMAIL_NOT_FOUND" alone has no detail and gets its sentence.
    const QString serviceCode = separator < 0 ? text : text.left(separator).trimmed();
    const QString detail = separator < 0 ? QString() : trimmedUnicode(text.mid(separator + 3));

    // The API key check comes before the table: the reason keyInvalid, or a code that starts with
    // "API key not valid", gives invalid-api-key whatever the code part says.
    if (reason == u"keyInvalid"_s || serviceCode.startsWith(u"API key not valid"_s) ||
        serviceCode == u"API_KEY_INVALID"_s)
        return AuthenticationError(u"invalid-api-key"_s, invalidApiKeySentence.toString());

    // A linear search in table order, matching whole codes exactly; several service codes share
    // one short code, so USER_NOT_FOUND and INVALID_REFRESH_TOKEN both become user-token-expired.
    for (const KnownRefusal &known : knownRefusals) {
        if (serviceCode == known.serviceCode) {
            return AuthenticationError(known.code.toString(),
                                       detail.isEmpty() ? known.sentence.toString() : detail);
        }
    }
    // An unknown code keeps the whole trimmed text, detail included, as the message.
    return AuthenticationError(u"unknown"_s, text);
}

AuthenticationError AuthenticationError::networkFailure()
{
    return AuthenticationError(
        u"network-request-failed"_s,
        u"A network error (such as timeout, interrupted connection or unreachable host) has occurred."_s);
}

bool AuthenticationError::endsSession() const
{
    // Only these two short codes sign the user out; because USER_NOT_FOUND and
    // INVALID_REFRESH_TOKEN map to user-token-expired they end the session too, while
    // invalid-user-token or a network failure leave it in place.
    return _code == u"user-token-expired"_s || _code == u"user-disabled"_s;
}

} // namespace scoriva
