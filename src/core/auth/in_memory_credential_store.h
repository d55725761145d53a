// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A credential store that keeps its secrets in this process's memory only: for the tests (one
// shared content stands for the operating system's store across "restarts", and can be made
// unreachable) and for the diagnostics tool, which must not replace the program's kept session.
#pragma once

#include "core/auth/credential_store.h"

#include <QHash>

#include <memory>

namespace scoriva {

class InMemoryCredentialStore : public CredentialStore
{
public:
    struct Contents
    {
        QHash<QString, QByteArray> secrets;
        // Every operation fails as with a store that cannot be reached.
        bool unavailable = false;
    };

    // A store with contents of its own, or sharing `contents` with other stores.
    explicit InMemoryCredentialStore(std::shared_ptr<Contents> contents = std::make_shared<Contents>())
        : _contents(std::move(contents))
    {
    }

    [[nodiscard]] const std::shared_ptr<Contents> &contents() const { return _contents; }

    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> read(QString key) override
    {
        check();
        const auto it = _contents->secrets.constFind(key);
        if (it == _contents->secrets.constEnd())
            co_return std::nullopt;
        co_return *it;
    }

    [[nodiscard]] QCoro::Task<> write(QString key, QByteArray secret) override
    {
        check();
        _contents->secrets.insert(key, secret);
        co_return;
    }

    [[nodiscard]] QCoro::Task<> remove(QString key) override
    {
        check();
        _contents->secrets.remove(key);
        co_return;
    }

private:
    void check() const
    {
        if (_contents->unavailable)
            throw CredentialStoreError(QStringLiteral("No credential store is available."));
    }

    std::shared_ptr<Contents> _contents;
};

} // namespace scoriva
