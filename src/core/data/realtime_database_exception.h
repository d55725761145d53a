// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// An unsuccessful answer of the cloud database (or no answer in time). Its text, wherever it is
// shown, is the message alone.
#pragma once

#include "core/errors.h"

namespace scoriva {

class RealtimeDatabaseException : public ScorivaError
{
public:
    // `status`: the HTTP status of the database's answer; 0 when no answer came.
    explicit RealtimeDatabaseException(QString message, int status = 0)
        : _message(std::move(message)), _status(status)
    {}
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] int status() const { return _status; }
    [[nodiscard]] QString description() const override { return _message; }

private:
    QString _message;
    int _status = 0;
};

// The cloud did not answer within the request's time limit.
class CloudTimeoutError : public RealtimeDatabaseException
{
public:
    using RealtimeDatabaseException::RealtimeDatabaseException;
};

} // namespace scoriva
