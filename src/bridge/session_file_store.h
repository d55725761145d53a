// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The bridge's credential store: the signed-in session (the small JSON the authentication service
// keeps, with the user's refresh token) in one file, `session`, in the service's state folder
// (systemd's STATE_DIRECTORY, /var/lib/scoriva-dudu-bridge by default). A headless machine has
// no keyring; this file is the one place where the secret lies at rest.
//
// The promises: the file is 0600 in a folder of 0700, both owned by the user the bridge runs as;
// a file or folder that others could read or write, or that another user owns, is refused, never
// used; the file is replaced atomically and only when its content changes; one secret is kept,
// with the key it was written under, so that a read under another key finds nothing. Run as
// root with the service's user named (the `sign-in` run by an administrator), the folder and the
// file are given to that user and its group, so that the service, and nobody else, can read them.
// The secret never reaches a log or an error text.
#pragma once

#include "core/auth/credential_store.h"

#include <QString>

#include <optional>
#include <sys/types.h>

namespace scoriva {

class SessionFileStore : public CredentialStore
{
public:
    // The state folder systemd gives the service, or /var/lib/scoriva-dudu-bridge.
    [[nodiscard]] static QString defaultDirectory();

    // `serviceUser`: the user that must own the folder and the file when this process runs as
    // root ("scoriva-dudu-bridge"); ignored when it does not run as root, and when there is no
    // such user (the package is not installed), in which case root keeps the files.
    explicit SessionFileStore(QString directory, std::optional<QString> serviceUser = std::nullopt);

    [[nodiscard]] const QString &directory() const { return _directory; }
    [[nodiscard]] QString path() const;

    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> read(QString key) override;
    [[nodiscard]] QCoro::Task<> write(QString key, QByteArray secret) override;
    [[nodiscard]] QCoro::Task<> remove(QString key) override;

    // The same, done at once (the tasks above finish without waiting).
    [[nodiscard]] std::optional<QByteArray> readNow(const QString &key) const;
    void writeNow(const QString &key, const QByteArray &secret) const;
    void removeNow() const;

private:
    struct Owner
    {
        uid_t uid;
        gid_t gid;
        QString name;
        bool chown; // give new files and the folder to this owner
    };
    // Who must own the folder and the file.
    [[nodiscard]] Owner _owner() const;
    // Fails unless the folder and (when it exists) the file are safe to use.
    void _checkFolder(const Owner &owner) const;
    void _checkFile(const Owner &owner) const;
    // The stored file's content, checked, or nullopt when there is none.
    [[nodiscard]] std::optional<QByteArray> _stored(const Owner &owner) const;

    QString _directory;
    std::optional<QString> _serviceUser;
};

} // namespace scoriva
