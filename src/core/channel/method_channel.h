// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Named method-call channels between the application and the native pieces of the runner.
//
// A channel has two ends, the application's and the native one. Each end may install one handler
// for the calls that arrive from the other end. A call is a method name and one argument value
// (maps with text keys, texts and 64-bit integers in practice); its reply is a success with a
// value, an error with a code and an optional message, "not implemented", or "no handler" when
// nothing listens at the other end (which is how a missing native end shows).
//
// Everything runs on the thread of the hub (the UI thread). Calls are delivered synchronously to
// the other end's handler; values are copied, so neither end sees the other's later changes.
// Native pieces that work on other threads queue their events themselves and send them from the
// UI thread.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace scoriva {

struct MethodCall
{
    QString method;
    QVariant arguments;
};

class MethodReply
{
public:
    enum class Kind { Success, Error, NotImplemented, NoHandler };

    static MethodReply success(QVariant value = QVariant());
    static MethodReply error(QString code, std::optional<QString> message = std::nullopt,
                             QVariant details = QVariant());
    static MethodReply notImplemented();
    static MethodReply noHandler();

    [[nodiscard]] Kind kind() const { return _kind; }
    [[nodiscard]] bool isSuccess() const { return _kind == Kind::Success; }
    [[nodiscard]] const QVariant &value() const { return _value; }
    [[nodiscard]] const QString &errorCode() const { return _errorCode; }
    [[nodiscard]] const std::optional<QString> &errorMessage() const { return _errorMessage; }
    [[nodiscard]] const QVariant &errorDetails() const { return _value; }

private:
    Kind _kind = Kind::NoHandler;
    QVariant _value; // the success value, or the error details
    QString _errorCode;
    std::optional<QString> _errorMessage;
};

enum class ChannelEnd { Application, Native };

// Answers one call; runs on the hub's thread and must not throw.
using MethodCallHandler = std::function<MethodReply(const MethodCall &call)>;

class MethodChannelHub : public QObject
{
    Q_OBJECT

public:
    explicit MethodChannelHub(QObject *parent = nullptr);
    ~MethodChannelHub() override;

    // Installs `handler` for calls arriving at `end` of `channel`, replacing any other; returns a
    // token that removes exactly this handler later.
    quint64 setHandler(const QString &channel, ChannelEnd end, MethodCallHandler handler);
    // Removes the handler installed with `token`, unless another has replaced it since.
    void removeHandler(const QString &channel, ChannelEnd end, quint64 token);
    [[nodiscard]] bool hasHandler(const QString &channel, ChannelEnd end) const;

    // Sends a call from `from` to the other end and returns its reply.
    [[nodiscard]] MethodReply call(const QString &channel, ChannelEnd from, const MethodCall &call);

private:
    struct Installed
    {
        quint64 token;
        MethodCallHandler handler;
    };
    static QString _key(const QString &channel, ChannelEnd end);

    QHash<QString, Installed> _handlers;
    quint64 _nextToken = 1;
};

// One end of one channel of a hub, as the code at that end uses it. Calls through a channel
// whose hub is gone are answered "no handler".
class MethodChannel
{
public:
    MethodChannel(MethodChannelHub &hub, QString name, ChannelEnd end);
    ~MethodChannel();
    MethodChannel(const MethodChannel &) = delete;
    MethodChannel &operator=(const MethodChannel &) = delete;

    [[nodiscard]] const QString &name() const { return _name; }

    // Installs the handler of the calls from the other end (replacing this end's handler).
    void setMethodCallHandler(MethodCallHandler handler);
    // Removes the handler this object installed, if it is still the installed one.
    void clearMethodCallHandler();

    // Calls `method` at the other end and returns its success value. Throws MethodChannelError
    // for an error reply, MissingChannelHandlerError when the other end has no handler or does
    // not implement the method.
    [[nodiscard]] QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = QVariant());
    // Calls `method` at the other end and hands back the reply as it is.
    [[nodiscard]] MethodReply invokeMethodForReply(const QString &method,
                                                   const QVariant &arguments = QVariant());
    // Calls `method` at the other end without reading its reply.
    void send(const QString &method, const QVariant &arguments = QVariant());

private:
    QPointer<MethodChannelHub> _hub; // the hub normally outlives its channels; checked anyway
    QString _name;
    ChannelEnd _end;
    quint64 _token = 0;
};

} // namespace scoriva
