// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Failures of calls over a method channel.
#pragma once

#include "core/errors.h"

#include <QString>

#include <optional>

namespace scoriva {

// The other end answered with an error reply: a code and an optional message.
// Description: the message, or "Channel call failed ({code})." when there is none.
class MethodChannelError : public ScorivaError
{
public:
    MethodChannelError(QString code, std::optional<QString> message)
        : _code(std::move(code)), _message(std::move(message))
    {
    }
    [[nodiscard]] const QString &code() const { return _code; }
    [[nodiscard]] const std::optional<QString> &message() const { return _message; }
    [[nodiscard]] QString description() const override;

private:
    QString _code;
    std::optional<QString> _message;
};

// Nothing at the other end answers the call: no handler is installed there ("no handler"), or
// the handler does not know the method ("not implemented").
// Description: "No implementation found for method {method} on channel {channel}."
class MissingChannelHandlerError : public ScorivaError
{
public:
    MissingChannelHandlerError(QString channel, QString method, bool noHandler)
        : _channel(std::move(channel)), _method(std::move(method)), _noHandler(noHandler)
    {
    }
    [[nodiscard]] const QString &channel() const { return _channel; }
    [[nodiscard]] const QString &method() const { return _method; }
    // True when nothing at all listens at the other end; false for "not implemented".
    [[nodiscard]] bool noHandler() const { return _noHandler; }
    [[nodiscard]] QString description() const override;

private:
    QString _channel;
    QString _method;
    bool _noHandler;
};

} // namespace scoriva
