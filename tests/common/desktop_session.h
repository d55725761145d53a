// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// An X desktop without a GPU for the tests and benchmarks that run the real program on one: Xvfb,
// a private session bus, and a tray host on it (the desktop's status notifier watcher), so that
// the program hides its window to the tray on close. Every process it starts ends with it, or
// with the process that started it.
#pragma once

#include "common/child_process.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <optional>

#include <csignal>

namespace scoriva::test {

// A helper process that lives no longer than its owner, and prints one line it is asked for
// (Xvfb its display number, dbus-daemon its address).
class HelperProcess
{
public:
    ~HelperProcess() { stop(); }

    bool start(const QString &program, const QStringList &arguments, QString *line)
    {
        _process.setProgram(program);
        _process.setArguments(arguments);
        dieWithThisProcess(_process);
        _process.start();
        if (!_process.waitForStarted(10000))
            return false;
        QByteArray output;
        while (!output.contains('\n')) {
            if (!_process.waitForReadyRead(20000))
                return false;
            output += _process.readAllStandardOutput();
        }
        *line = QString::fromUtf8(output.left(output.indexOf('\n')).trimmed());
        return true;
    }

    void stop()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

private:
    QProcess _process;
};

// The desktop's tray host: takes registrations of status notifier items and says that a host is
// there to show them.
class StatusNotifierWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    [[nodiscard]] bool isHostRegistered() const { return true; }
    [[nodiscard]] int protocolVersion() const { return 0; }
    [[nodiscard]] QStringList items() const { return _items; }

    // The item's bus name and object path, once the program has registered it.
    QString itemService;
    QString itemPath;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &serviceOrPath)
    {
        // Items register either a bus name (object at /StatusNotifierItem) or an object path on
        // the caller's connection.
        if (serviceOrPath.startsWith(u'/')) {
            itemService = message().service();
            itemPath = serviceOrPath;
        } else {
            itemService = serviceOrPath;
            itemPath = QStringLiteral("/StatusNotifierItem");
        }
        _items.append(itemService + itemPath);
        Q_EMIT StatusNotifierItemRegistered(itemService + itemPath);
    }
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &item);
    void StatusNotifierItemUnregistered(const QString &item);
    void StatusNotifierHostRegistered();

private:
    QStringList _items;
};

// Xvfb, a session bus, and the tray host on it.
class DesktopSession
{
public:
    ~DesktopSession()
    {
        if (_connection)
            QDBusConnection::disconnectFromBus(connectionName());
    }

    // Starts the three; empty on success, else what failed.
    [[nodiscard]] QString start()
    {
        QString number;
        if (!_xvfb.start(QStringLiteral("Xvfb"),
                         {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp")},
                         &number))
            return QStringLiteral("Xvfb did not start");
        display = QStringLiteral(":") + number;
        if (!_bus.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
                        &sessionBus))
            return QStringLiteral("dbus-daemon did not start");
        _connection.emplace(QDBusConnection::connectToBus(sessionBus, connectionName()));
        if (!_connection->isConnected() ||
            !_connection->registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                             QDBusConnection::ExportAllProperties) ||
            !_connection->registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))
            return QStringLiteral("the tray host could not be set up on the session bus");
        return {};
    }

    // The connection of the tray host, for calls to the program's tray item and menu.
    [[nodiscard]] QDBusConnection &connection() { return *_connection; }

    // ":N"
    QString display;
    QString sessionBus;
    StatusNotifierWatcher watcher;

private:
    static QString connectionName() { return QStringLiteral("desktop"); }

    HelperProcess _xvfb;
    HelperProcess _bus;
    std::optional<QDBusConnection> _connection;
};

} // namespace scoriva::test
