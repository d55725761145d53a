// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The operating system's credential store through QtKeychain: Windows Credential Manager, the
// macOS Keychain, the Secret Service on Linux. Never falls back to a file.
#pragma once

#include "core/auth/credential_store.h"

namespace scoriva {

class KeychainCredentialStore : public CredentialStore
{
public:
    // `service` names the program's entries in the store.
    explicit KeychainCredentialStore(QString service = QStringLiteral("Scoriva Dudu"));

    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> read(QString key) override;
    [[nodiscard]] QCoro::Task<> write(QString key, QByteArray secret) override;
    [[nodiscard]] QCoro::Task<> remove(QString key) override;

private:
    QString _service;
};

} // namespace scoriva
