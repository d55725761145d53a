// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The scoreboard characteristic on Linux: the WriteValue calls bluetoothd makes on the exported
// characteristic become write requests for the receiver.
//
// Long writes: bluetoothd hands the pieces of a prepared (long) write over one by one, each
// with its "offset"; a piece at a non-zero offset is joined to the bytes written before it, so
// that its payload is the whole value written so far.
#pragma once

#include "gatt_server_backend.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <map>
#include <mutex>

namespace scoriva::bluetooth {

// A write that bluetoothd delivered.
class BluezCharacteristic : public GattLocalCharacteristic
{
public:
    BluezCharacteristic(QString path, QString uuid) : path_(std::move(path)), uuid_(std::move(uuid)) {}

    GattEventToken AddWriteRequested(WriteRequestedHandler handler) override;
    void RemoveWriteRequested(GattEventToken token) override;

    [[nodiscard]] const QString &path() const { return path_; }
    [[nodiscard]] const QString &uuid() const { return uuid_; }
    // Hands a WriteValue call to the handlers; answers it when no handler takes it.
    void deliverWrite(const QDBusMessage &message, const QDBusConnection &connection);

private:
    QString path_;
    QString uuid_;
    std::mutex mutex_;
    std::map<GattEventToken, WriteRequestedHandler> handlers_;
    GattEventToken nextToken_ = 0;
    // The bytes of each device's last write, to join the pieces of a long write.
    std::map<QString, QByteArray> lastWrites_;
};

} // namespace scoriva::bluetooth
