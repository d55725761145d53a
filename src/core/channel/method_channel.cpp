// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "method_channel.h"

#include "method_channel_errors.h"

#include <QThread>

using namespace Qt::StringLiterals;

namespace scoriva {

// ---- MethodReply --------------------------------------------------------------------------------

MethodReply MethodReply::success(QVariant value)
{
    // A success reply keeps its value in _value, the same field an error reply uses for its
    // details; the error code and message stay empty.
    MethodReply reply;
    reply._kind = Kind::Success;
    reply._value = std::move(value);
    return reply;
}

MethodReply MethodReply::error(QString code, std::optional<QString> message, QVariant details)
{
    // The details go into _value, so value() and errorDetails() return the same thing for an error
    // reply.
    MethodReply reply;
    reply._kind = Kind::Error;
    reply._errorCode = std::move(code);
    reply._errorMessage = std::move(message);
    reply._value = std::move(details);
    return reply;
}

MethodReply MethodReply::notImplemented()
{
    MethodReply reply;
    reply._kind = Kind::NotImplemented;
    return reply;
}

// Kind::NoHandler is also the kind of a default-constructed reply, so this only makes that
// explicit.
MethodReply MethodReply::noHandler()
{
    MethodReply reply;
    reply._kind = Kind::NoHandler;
    return reply;
}

// ---- MethodChannelHub ---------------------------------------------------------------------------

MethodChannelHub::MethodChannelHub(QObject *parent) : QObject(parent) {}

MethodChannelHub::~MethodChannelHub() = default;

QString MethodChannelHub::_key(const QString &channel, ChannelEnd end)
{
    // The end prefix keeps both ends of one channel apart in the single hash: channel "x" gives
    // the keys "app:x" and "native:x".
    return QString((end == ChannelEnd::Application ? u"app:"_s : u"native:"_s) + channel);
}

quint64 MethodChannelHub::setHandler(const QString &channel, ChannelEnd end,
                                     MethodCallHandler handler)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Tokens start at 1 and only grow, so MethodChannel can use 0 for "nothing installed"; insert
    // replaces any earlier handler under the key, whose token then no longer matches.
    const quint64 token = _nextToken++;
    _handlers.insert(_key(channel, end), Installed{token, std::move(handler)});
    return token;
}

void MethodChannelHub::removeHandler(const QString &channel, ChannelEnd end, quint64 token)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QString key = _key(channel, end);
    const auto found = _handlers.constFind(key);
    // Comparing tokens stops a channel whose handler was already replaced from removing the newer
    // one installed for the same end.
    if (found != _handlers.constEnd() && found->token == token)
        _handlers.erase(found);
}

bool MethodChannelHub::hasHandler(const QString &channel, ChannelEnd end) const
{
    return _handlers.contains(_key(channel, end));
}

MethodReply MethodChannelHub::call(const QString &channel, ChannelEnd from, const MethodCall &call)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The call goes to the opposite end: a call from the application end looks up "native:" plus
    // the channel name.
    const ChannelEnd to =
        from == ChannelEnd::Application ? ChannelEnd::Native : ChannelEnd::Application;
    const auto found = _handlers.constFind(_key(channel, to));
    if (found == _handlers.constEnd())
        return MethodReply::noHandler();
    // The handler may replace or remove itself while it runs: call a copy.
    const MethodCallHandler handler = found->handler;
    // Each end works on its own copy of the argument (values are implicitly shared: a change
    // at one end copies them).
    const MethodCall copy{call.method, call.arguments};
    return handler(copy);
}

// ---- MethodChannel ------------------------------------------------------------------------------

MethodChannel::MethodChannel(MethodChannelHub &hub, QString name, ChannelEnd end)
    : _hub(&hub), _name(std::move(name)), _end(end)
{
}

MethodChannel::~MethodChannel()
{
    // Removes only the handler this object installed, so destroying a replaced channel leaves its
    // successor in place.
    clearMethodCallHandler();
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    // With the hub gone the handler is dropped and _token keeps whatever value it had.
    if (!_hub)
        return;
    _token = _hub->setHandler(_name, _end, std::move(handler));
}

void MethodChannel::clearMethodCallHandler()
{
    if (_hub && _token != 0)
        _hub->removeHandler(_name, _end, _token);
    // Reset even when the hub is gone, so a second clear, or the destructor after a clear, does
    // nothing.
    _token = 0;
}

MethodReply MethodChannel::invokeMethodForReply(const QString &method, const QVariant &arguments)
{
    if (!_hub)
        return MethodReply::noHandler();
    return _hub->call(_name, _end, MethodCall{method, arguments});
}

// Every reply, including an error or "no handler", is discarded, so sending never fails.
void MethodChannel::send(const QString &method, const QVariant &arguments)
{
    (void)invokeMethodForReply(method, arguments);
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments)
{
    const MethodReply reply = invokeMethodForReply(method, arguments);
    // Each kind either returns or throws; NoHandler leaves the switch and reaches the throw below,
    // whose last argument is true there and false for an unimplemented method.
    switch (reply.kind()) {
    case MethodReply::Kind::Success:
        co_return reply.value();
    case MethodReply::Kind::Error:
        throw MethodChannelError(reply.errorCode(), reply.errorMessage());
    case MethodReply::Kind::NotImplemented:
        throw MissingChannelHandlerError(_name, method, false);
    case MethodReply::Kind::NoHandler:
        break;
    }
    throw MissingChannelHandlerError(_name, method, true);
}

} // namespace scoriva
