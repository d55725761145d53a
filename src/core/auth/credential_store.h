// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Where the authentication service keeps a signed-in user's session between runs: a secret per
// key in the operating system's credential store. Nothing kept here ever goes to a file, a
// preference or a log in the clear.
#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace scoriva {

// The credential store could not be reached or refused the operation; the message is the
// store's own text.
class CredentialStoreError : public ScorivaError
{
public:
    explicit CredentialStoreError(QString message) : _message(std::move(message)) {}
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] QString description() const override { return _message; }

private:
    QString _message;
};

class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    // The secret kept under the key, or nullopt when none is. Fails with CredentialStoreError.
    [[nodiscard]] virtual QCoro::Task<std::optional<QByteArray>> read(QString key) = 0;
    // Keeps the secret under the key, replacing any earlier one. Fails with CredentialStoreError.
    [[nodiscard]] virtual QCoro::Task<> write(QString key, QByteArray secret) = 0;
    // Removes the secret under the key; nothing to remove is no failure. Fails with
    // CredentialStoreError.
    [[nodiscard]] virtual QCoro::Task<> remove(QString key) = 0;
};

} // namespace scoriva
