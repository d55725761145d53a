// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// An unsuccessful answer of the cloud database (or no answer in time). Its text, wherever it is
// shown, is the message alone.
#pragma once

#include "core/errors.h"

namespace scoriva {

class RealtimeDatabaseException : public ScorivaError
{
public:
    explicit RealtimeDatabaseException(QString message) : _message(std::move(message)) {}
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] QString description() const override { return _message; }

private:
    QString _message;
};

// The cloud did not answer within the request's time limit.
class CloudTimeoutError : public RealtimeDatabaseException
{
public:
    using RealtimeDatabaseException::RealtimeDatabaseException;
};

} // namespace scoriva
