// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A private D-Bus daemon for one test process, standing in for the system bus: started with a
// configuration of its own, pointed at by DBUS_SYSTEM_BUS_ADDRESS, and always ended with the
// test (killed by the destructor, and by the kernel when the test process dies first).
#pragma once

#include "common/child_process.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <csignal>

namespace scoriva::test {

class PrivateSystemBus
{
public:
    PrivateSystemBus() = default;
    PrivateSystemBus(const PrivateSystemBus &) = delete;
    PrivateSystemBus &operator=(const PrivateSystemBus &) = delete;

    ~PrivateSystemBus() { stop(); }

    // Starts the daemon and sets DBUS_SYSTEM_BUS_ADDRESS; must run before the process first
    // uses the system bus. Returns false with `error` set when the daemon cannot start.
    bool start(QString *error)
    {
        if (!_directory.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        const QString configPath = _directory.filePath(QStringLiteral("bus.conf"));
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write the bus configuration");
            return false;
        }
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>system</type><listen>unix:dir=");
        config.write(_directory.path().toUtf8());
        config.write("</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow user=\"*\"/><allow own=\"*\"/><allow send_type=\"method_call\"/>"
                     "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                     "</policy></busconfig>\n");
        config.close();

        _daemon.setProgram(QStringLiteral("dbus-daemon"));
        _daemon.setArguments({QStringLiteral("--config-file=") + configPath,
                              QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        _daemon.setProcessChannelMode(QProcess::SeparateChannels);
        // The daemon dies with the test process, however that ends.
        dieWithThisProcess(_daemon);
        _daemon.start();
        if (!_daemon.waitForStarted(10000)) {
            *error = QStringLiteral("dbus-daemon did not start: ") + _daemon.errorString();
            return false;
        }
        QByteArray line;
        while (!line.contains('\n')) {
            if (!_daemon.waitForReadyRead(10000)) {
                *error = QStringLiteral("dbus-daemon printed no address: ") +
                         QString::fromUtf8(_daemon.readAllStandardError());
                stop();
                return false;
            }
            line += _daemon.readAllStandardOutput();
        }
        _address = QString::fromUtf8(line.left(line.indexOf('\n')).trimmed());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", _address.toUtf8());
        return true;
    }

    void stop()
    {
        if (_daemon.state() != QProcess::NotRunning) {
            _daemon.kill();
            _daemon.waitForFinished(10000);
        }
    }

    [[nodiscard]] const QString &address() const { return _address; }

private:
    QTemporaryDir _directory;
    QProcess _daemon;
    QString _address;
};

} // namespace scoriva::test
