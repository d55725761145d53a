// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Firebase Authentication's refusals turned into the sentences the official SDKs show.
#include "core/auth/authentication_error.h"

#include <QTest>

using namespace Qt::StringLiterals;
using scoriva::AuthenticationError;

// Qt Test runs each private slot as one test, and a slot whose name ends in _data supplies the
// rows that the slot of the same name without the suffix fetches with QFETCH.
class AuthenticationErrorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives what the service sent (its message and an optional reason) and the code,
    // sentence and session flag the error must end up with.
    void fromServiceMessage_data()
    {
        QTest::addColumn<QString>("serviceMessage");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // Only four rows expect true: the disabled account and the three expired-credential codes.
        // INVALID_ID_TOKEN shares their sentence but has its own code and keeps the session.
        QTest::addColumn<bool>("endsSession");

        // Four rows expect this one sentence, under two different codes, so the sentence alone
        // does not identify the failure.
        const QString expired = u"The user's credential is no longer valid. The user must sign in again."_s;
        QTest::newRow("wrong password")
            << u"INVALID_PASSWORD"_s << QString() << u"wrong-password"_s
            << u"The password is invalid or the user does not have a password."_s << false;
        QTest::newRow("unknown account")
            << u"EMAIL_NOT_FOUND"_s << QString() << u"user-not-found"_s
            << u"There is no user record corresponding to this identifier. The user may have been deleted."_s
            << false;
        QTest::newRow("enumeration protection")
            << u"INVALID_LOGIN_CREDENTIALS"_s << QString() << u"invalid-credential"_s
            << u"The supplied auth credential is incorrect, malformed or has expired."_s << false;
        QTest::newRow("disabled") << u"USER_DISABLED"_s << QString() << u"user-disabled"_s
                                  << u"The user account has been disabled by an administrator."_s << true;
        QTest::newRow("too many attempts")
            << u"TOO_MANY_ATTEMPTS_TRY_LATER"_s << QString() << u"too-many-requests"_s
            << u"We have blocked all requests from this device due to unusual activity. Try again later."_s
            << false;
        // When a known code is followed by " : " and more text, only the text after the separator
        // becomes the message, and the code is still recognised.
        QTest::newRow("too many attempts with the service's detail")
            << u"TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled."_s
            << QString() << u"too-many-requests"_s
            << u"Access to this account has been temporarily disabled."_s << false;
        QTest::newRow("bad e-mail") << u"INVALID_EMAIL"_s << QString() << u"invalid-email"_s
                                    << u"The email address is badly formatted."_s << false;
        QTest::newRow("no password") << u"MISSING_PASSWORD"_s << QString() << u"missing-password"_s
                                     << u"A password must be provided."_s << false;
        QTest::newRow("no e-mail") << u"MISSING_EMAIL"_s << QString() << u"missing-email"_s
                                   << u"An email address must be provided."_s << false;
        QTest::newRow("token expired") << u"TOKEN_EXPIRED"_s << QString() << u"user-token-expired"_s
                                       << expired << true;
        // USER_NOT_FOUND ends the session as an expired credential, while EMAIL_NOT_FOUND at
        // sign-in is a plain user-not-found.
        QTest::newRow("account gone at renewal") << u"USER_NOT_FOUND"_s << QString()
                                                 << u"user-token-expired"_s << expired << true;
        QTest::newRow("refresh token not valid") << u"INVALID_REFRESH_TOKEN"_s << QString()
                                                 << u"user-token-expired"_s << expired << true;
        QTest::newRow("ID token not valid") << u"INVALID_ID_TOKEN"_s << QString()
                                            << u"invalid-user-token"_s << expired << false;
        QTest::newRow("password sign-in off")
            << u"OPERATION_NOT_ALLOWED"_s << QString() << u"operation-not-allowed"_s
            << u"This operation is not allowed. You must enable this service in the console."_s << false;
        // Here the message is a sentence rather than a code and the reason is generic, yet the
        // expected code is still invalid-api-key.
        QTest::newRow("production API key refusal")
            << u"API key not valid. Please pass a valid API key."_s << u"badRequest"_s
            << u"invalid-api-key"_s
            << u"Your API key is invalid, please check you have copied it correctly."_s << false;
        // The reason alone is enough here: the generic message "Bad Request" still yields
        // invalid-api-key.
        QTest::newRow("API key reason") << u"Bad Request"_s << u"keyInvalid"_s << u"invalid-api-key"_s
                                        << u"Your API key is invalid, please check you have copied it correctly."_s
                                        << false;
        // An unrecognised code yields "unknown" and passes the service's text through unchanged as
        // the message.
        QTest::newRow("unknown code keeps the service's text")
            << u"PROJECT_NUMBER_MISMATCH"_s << QString() << u"unknown"_s << u"PROJECT_NUMBER_MISMATCH"_s
            << false;
        // Unlike a known code, an unknown one keeps its whole text, prefix and separator included.
        QTest::newRow("unknown code with detail keeps all of it")
            << u"SOMETHING_NEW : with a reason"_s << QString() << u"unknown"_s
            << u"SOMETHING_NEW : with a reason"_s << false;
        // With neither message nor reason, the error falls back to internal-error.
        QTest::newRow("no text at all") << QString() << QString() << u"internal-error"_s
                                        << u"An internal error has occurred."_s << false;
    }

    // Every row also checks that message(), description(), what() and failureStatusText() all give
    // the same sentence.
    void fromServiceMessage()
    {
        QFETCH(QString, serviceMessage);
        QFETCH(QString, reason);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, endsSession);
        const AuthenticationError error = AuthenticationError::fromServiceMessage(serviceMessage, reason);
        QCOMPARE(error.code(), code);
        QCOMPARE(error.message(), message);
        QCOMPARE(error.description(), message);
        // what() returns bytes, so it is decoded as UTF-8 before it is compared.
        QCOMPARE(QString::fromUtf8(error.what()), message);
        QCOMPARE(scoriva::failureStatusText(error), message);
        QCOMPARE(error.endsSession(), endsSession);
    }

    // A network failure is built without any service text and never ends the session.
    void networkFailure()
    {
        const AuthenticationError error = AuthenticationError::networkFailure();
        QCOMPARE(error.code(), u"network-request-failed"_s);
        QCOMPARE(error.message(),
                 u"A network error (such as timeout, interrupted connection or unreachable host) has occurred."_s);
        QVERIFY(!error.endsSession());
    }

    // When the message is empty, description() falls back to the code.
    void withoutMessageDescribesItsCode()
    {
        QCOMPARE(AuthenticationError(u"custom"_s, QString()).description(), u"custom"_s);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(AuthenticationErrorTest)
#include "authentication_error_test.moc"
