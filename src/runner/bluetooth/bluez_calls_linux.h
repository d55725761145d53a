// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Calls to bluetoothd and what their replies say, shared by the parts of the BlueZ backend.
//
// bluetoothd calls back into this process before it answers some calls (RegisterApplication,
// RegisterAdvertisement), so no call here ever blocks: a reply is awaited by a coroutine and
// handed on while its owner lives.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QLoggingCategory>
#include <QString>
#include <QVariantList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace scoriva::bluetooth {

Q_DECLARE_LOGGING_CATEGORY(lcBluez)

inline const QString errorFailed = QStringLiteral("org.bluez.Error.Failed");
inline const QString errorNotSupported = QStringLiteral("org.bluez.Error.NotSupported");
inline const QString errorAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

[[nodiscard]] bool isError(const QDBusMessage &reply);
[[nodiscard]] bool isAccessDenied(const QDBusMessage &reply);
// "<error name>: <error message>", for the log.
[[nodiscard]] QString describe(const QDBusMessage &reply);
// The user's sentence for a refused registration, or empty for the general one.
[[nodiscard]] QString refusalDetail(const QDBusMessage &reply);

// Sends a call to bluetoothd whose reply nobody reads (used where waiting is impossible, as in
// destructors, or pointless, as for an unregistration).
void callWithoutWaiting(const QDBusConnection &connection, const QString &path,
                        const QString &interface, const QString &method, const QVariantList &args);

// Sends `call` and hands its reply to `finished` while `owner` lives; a call that succeeded for
// an owner already gone is undone with `undo`.
QCoro::Task<> callBluez(std::weak_ptr<void> owner, QDBusConnection connection, QDBusMessage call,
                        int timeoutMs, std::function<void(const QDBusMessage &)> finished,
                        std::optional<QDBusMessage> undo = std::nullopt);

} // namespace scoriva::bluetooth
