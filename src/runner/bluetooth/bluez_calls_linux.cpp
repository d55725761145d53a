// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluez_calls_linux.h"

#include "bluez_dbus_types_linux.h"
#include "bluez_status_texts_linux.h"

#include <QCoroDBus>
#include <QDBusPendingCall>

using namespace Qt::StringLiterals;

namespace scoriva::bluetooth {

Q_LOGGING_CATEGORY(lcBluez, "scoriva.bluetooth.bluez")

bool isError(const QDBusMessage &reply)
{
    // An InvalidMessage reply, one that never formed, is treated as an error as well.
    return reply.type() == QDBusMessage::ErrorMessage || reply.type() == QDBusMessage::InvalidMessage;
}

bool isAccessDenied(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == errorAccessDenied;
}

QString describe(const QDBusMessage &reply)
{
    return reply.errorName() + u": "_s + reply.errorMessage();
}

// Only AccessDenied and NotSupported map to a detail text; every other error gives an empty
// string.
QString refusalDetail(const QDBusMessage &reply)
{
    if (isAccessDenied(reply))
        return detailPermission;
    if (reply.errorName() == errorNotSupported)
        return detailCannotAdvertise;
    return QString();
}

void callWithoutWaiting(const QDBusConnection &connection, const QString &path,
                        const QString &interface, const QString &method, const QVariantList &args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluez::service, path, interface, method);
    call.setArguments(args);
    // The pending call is discarded, so its reply and any error are never seen.
    QDBusConnection(connection).asyncCall(call);
}

QCoro::Task<> callBluez(std::weak_ptr<void> owner, QDBusConnection connection, QDBusMessage call,
                        int timeoutMs, std::function<void(const QDBusMessage &)> finished,
                        std::optional<QDBusMessage> undo)
{
    // bluetoothd calls back into this process before it answers: this must never block.
    QDBusPendingCall pending = connection.asyncCall(call, timeoutMs);
    // The coroutine suspends here; its by-value parameters live in its frame until it resumes.
    const QDBusMessage reply = co_await pending;
    // Holding the lock keeps the owner alive through `finished`.
    const auto alive = owner.lock();
    if (!alive) {
        // With the owner gone, a call that succeeded is reversed with `undo`, whose own reply is
        // ignored; a failed call needs no undo.
        if (!isError(reply) && undo)
            connection.asyncCall(*undo);
        co_return;
    }
    finished(reply);
}

} // namespace scoriva::bluetooth
