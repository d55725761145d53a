// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "play_cricket_bluetooth_probe.h"

#include "core/channel/capture_channel.h"
#include "core/channel/method_channel_errors.h"
#include "core/errors.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>

#include <limits>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

Q_LOGGING_CATEGORY(lcProbe, "scoriva.bluetooth.probe")

const QString statusStopped = u"stopped"_s;
const QString statusListening = u"listening"_s;

// The range of dates a time stamp may name (100 million days either side of 1970).
constexpr qint64 maxEpochMilliseconds = 8640000000000000;

bool isAbsent(const QVariant &value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

std::optional<qint64> integerOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULongLong:
        if (value.toULongLong() <= quint64(std::numeric_limits<qint64>::max()))
            return value.toLongLong();
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

MethodReply refuse(const QString &message)
{
    return MethodReply::error(u"invalid-event"_s, message);
}

// Runs a probe operation whose failures are only logged.
QCoro::Task<> runLogged(QCoro::Task<> operation, QString name)
{
    try {
        co_await std::move(operation);
    } catch (const std::exception &failure) {
        qCWarning(lcProbe).noquote() << "Bluetooth capture" << name << "failed:"
                                     << failureDescription(failure);
    }
}

} // namespace

PlayCricketBluetoothProbe::PlayCricketBluetoothProbe(MethodChannelHub &hub, QObject *parent)
    : QObject(parent),
      _channel(hub, capture::channelName(), ChannelEnd::Application),
      _status(statusStopped),
      _detail(u"Bluetooth capture is off."_s),
      _log(new BluetoothMessageLog(this))
{
}

PlayCricketBluetoothProbe::~PlayCricketBluetoothProbe()
{
    dispose();
}

bool PlayCricketBluetoothProbe::listening() const
{
    return _status == statusListening;
}

QCoro::Task<> PlayCricketBluetoothProbe::initialize()
{
    if (_disposed)
        co_return;
    _channel.setMethodCallHandler([this](const MethodCall &call) { return _handleNativeCall(call); });
    QPointer<PlayCricketBluetoothProbe> self(this);
    try {
        const QVariant reply = co_await _channel.invokeMethod(u"state"_s);
        if (!self || _disposed)
            co_return;
        _applyState(reply);
    } catch (const MissingChannelHandlerError &failure) {
        if (!failure.noHandler())
            throw;
        if (!self || _disposed)
            co_return;
        _status = u"unavailable"_s;
        _detail = u"Bluetooth capture is only available in the Windows app."_s;
    } catch (const MethodChannelError &failure) {
        if (!self || _disposed)
            co_return;
        _status = u"error"_s;
        _detail = failure.message().value_or(u"Bluetooth status could not be read."_s);
    }
    _notify();
}

QCoro::Task<> PlayCricketBluetoothProbe::start()
{
    if (_disposed)
        co_return;
    QPointer<PlayCricketBluetoothProbe> self(this);
    _busy = true;
    _notify();
    std::exception_ptr passedOn;
    try {
        const QVariant reply = co_await _channel.invokeMethod(u"start"_s);
        if (!self || _disposed)
            co_return;
        _applyState(reply);
    } catch (const MethodChannelError &failure) {
        if (!self || _disposed)
            co_return;
        _status = u"error"_s;
        _detail = failure.message().value_or(u"Bluetooth capture could not start."_s);
    } catch (...) {
        passedOn = std::current_exception();
    }
    if (!self || _disposed)
        co_return;
    _busy = false;
    _notify();
    if (passedOn)
        std::rethrow_exception(passedOn);
}

QCoro::Task<> PlayCricketBluetoothProbe::stop()
{
    if (_disposed || _status == u"unavailable")
        co_return;
    QPointer<PlayCricketBluetoothProbe> self(this);
    try {
        const QVariant reply = co_await _channel.invokeMethod(u"stop"_s);
        if (!self || _disposed)
            co_return;
        _applyState(reply);
    } catch (const MethodChannelError &failure) {
        if (!self || _disposed)
            co_return;
        _status = u"error"_s;
        _detail = failure.message().value_or(u"Bluetooth capture could not stop."_s);
    }
    _notify();
}

void PlayCricketBluetoothProbe::requestStart()
{
    runLogged(start(), u"start"_s);
}

void PlayCricketBluetoothProbe::requestStop()
{
    runLogged(stop(), u"stop"_s);
}

void PlayCricketBluetoothProbe::clear()
{
    if (_disposed)
        return;
    _log->clear();
    _score.clear();
    _notify();
}

void PlayCricketBluetoothProbe::dispose()
{
    if (_disposed)
        return;
    _channel.clearMethodCallHandler();
    if (_status == statusListening || _status == u"starting")
        _channel.send(u"stop"_s);
    _disposed = true;
    disconnect(this, &PlayCricketBluetoothProbe::changed, nullptr, nullptr);
}

QVariantMap PlayCricketBluetoothProbe::snapshotMap() const
{
    const PcsScoreSnapshotPtr snapshot = _score.snapshot();
    if (!snapshot)
        return {};
    QVariantMap map = snapshot->toJsonObject().toVariantMap();
    map.insert(u"score"_s, snapshot->score());
    map.insert(u"oversLabel"_s, snapshot->oversLabel());
    return map;
}

void PlayCricketBluetoothProbe::_applyState(const QVariant &reply)
{
    const QVariantMap state = reply.toMap();
    if (state.isEmpty())
        return;
    const QVariant status = state.value(u"status"_s);
    if (isText(status))
        _status = status.toString();
    const QVariant detail = state.value(u"detail"_s);
    if (isText(detail))
        _detail = detail.toString();
}

MethodReply PlayCricketBluetoothProbe::_handleNativeCall(const MethodCall &call)
{
    if (_disposed || call.method != u"event" || call.arguments.typeId() != QMetaType::QVariantMap)
        return MethodReply::success();
    const QVariantMap event = call.arguments.toMap();
    const QVariant type = event.value(u"type"_s);
    const QString typeText = isText(type) ? type.toString() : QString();

    if (typeText == u"status") {
        const QVariant status = event.value(u"status"_s);
        const QVariant detail = event.value(u"detail"_s);
        if (!isAbsent(status) && !isText(status))
            return refuse(u"The status event's \"status\" is not text."_s);
        if (!isAbsent(detail) && !isText(detail))
            return refuse(u"The status event's \"detail\" is not text."_s);
        if (!isAbsent(status))
            _status = status.toString();
        if (!isAbsent(detail))
            _detail = detail.toString();
    } else if (typeText == u"data") {
        const QVariant payloadValue = event.value(u"payload"_s);
        const QVariant receivedAtValue = event.value(u"receivedAt"_s);
        if (!isAbsent(payloadValue) && !isText(payloadValue))
            return refuse(u"The data event's \"payload\" is not text."_s);
        QDateTime receivedAt;
        if (isAbsent(receivedAtValue)) {
            receivedAt = QDateTime::currentDateTime();
        } else {
            const auto milliseconds = integerOf(receivedAtValue);
            if (!milliseconds)
                return refuse(u"The data event's \"receivedAt\" is not an integer."_s);
            if (*milliseconds > maxEpochMilliseconds || *milliseconds < -maxEpochMilliseconds)
                return refuse(u"The data event's \"receivedAt\" is out of range."_s);
            receivedAt = QDateTime::fromMSecsSinceEpoch(*milliseconds);
        }
        const QString payload = isAbsent(payloadValue) ? QString() : payloadValue.toString();
        _log->prepend(BluetoothScoreboardMessage(payload, receivedAt));
        _score.add(payload);
        _status = statusListening;
        _detail = u"Receiving score updates from Play-Cricket Scorer."_s;
    }
    _notify();
    return MethodReply::success();
}

void PlayCricketBluetoothProbe::_notify()
{
    if (!_disposed)
        Q_EMIT changed();
}

} // namespace scoriva
