// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A web server answered, but not with what was asked for: "HttpException: {message}".
#pragma once

#include "core/errors.h"

namespace scoriva {

class HttpException : public ScorivaError
{
public:
    explicit HttpException(QString message) : _message(std::move(message)) {}
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] QString description() const override;

private:
    QString _message;
};

} // namespace scoriva
