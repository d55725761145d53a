// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A request that got no answer from the other side: refused or dropped connection, unknown host,
// cancelled request. Its description is the network layer's own text, without a prefix.
#pragma once

#include "core/errors.h"

namespace scoriva {

class NetworkError : public ScorivaError
{
public:
    explicit NetworkError(QString message) : _message(std::move(message)) {}
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] QString description() const override { return _message; }

private:
    QString _message;
};

} // namespace scoriva
