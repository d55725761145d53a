// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Tells systemd how the service is doing, by its notification protocol (the datagrams sd_notify
// sends, written here without libsystemd): READY=1 once the bridge has started, STATUS=… for
// `systemctl status`, STOPPING=1 when it ends, and WATCHDOG=1 while its event loop turns. All of
// it does nothing when systemd gave no NOTIFY_SOCKET (the bridge run by hand).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>
#include <utility>

namespace scoriva {

class SystemdNotifier
{
public:
    // From the environment systemd gives the service: NOTIFY_SOCKET (a path, or an abstract
    // socket's name after '@'), WATCHDOG_USEC and WATCHDOG_PID (the watchdog is ours only when
    // that pid is this process's, or it is unset).
    [[nodiscard]] static SystemdNotifier fromEnvironment();

    // `socket` empty: a notifier that sends nothing.
    explicit SystemdNotifier(QByteArray socket = QByteArray(),
                             std::optional<std::chrono::microseconds> watchdog = std::nullopt);

    // Whether there is a socket to tell.
    [[nodiscard]] bool isActive() const { return !_socket.isEmpty(); }
    // The watchdog's time limit: WATCHDOG=1 must come at least this often (send it at half).
    [[nodiscard]] std::optional<std::chrono::microseconds> watchdogInterval() const
    {
        return _watchdog;
    }

    void ready();
    // Sent only when the text differs from the last one sent. Line breaks become spaces.
    void status(const QString &text);
    void stopping();
    void watchdog();

    // Sends one datagram as it is ("READY=1\nSTATUS=…"); false when it could not be sent (the
    // reason is logged once). True without sending when the notifier is not active.
    bool send(const QByteArray &message);

private:
    // A socket's descriptor, closed with it; moved, never copied.
    class Descriptor
    {
    public:
        Descriptor() = default;
        Descriptor(Descriptor &&other) noexcept : _fd(std::exchange(other._fd, -1)) {}
        Descriptor &operator=(Descriptor &&other) noexcept
        {
            std::swap(_fd, other._fd);
            return *this;
        }
        ~Descriptor();
        int &operator*() { return _fd; }

    private:
        int _fd = -1;
    };

    QByteArray _socket;
    // The datagram socket the messages leave by, made with the first one and kept: the service
    // tells its status after every ball.
    Descriptor _fd;
    std::optional<std::chrono::microseconds> _watchdog;
    QString _lastStatus;
    bool _statusSent = false;
    bool _failureLogged = false;
};

// Sends WATCHDOG=1 at half the watchdog's interval from the event loop, so that a stuck loop
// lets systemd restart the service. Does nothing without a watchdog. The notifier must outlive it.
class WatchdogPinger : public QObject
{
    Q_OBJECT

public:
    explicit WatchdogPinger(SystemdNotifier &notifier, QObject *parent = nullptr);

    // Starts the pings (the first at once); false when there is no watchdog to ping.
    bool start();
    void stop();
    [[nodiscard]] bool isRunning() const { return _timer.isActive(); }
    [[nodiscard]] std::chrono::milliseconds period() const;

private:
    SystemdNotifier &_notifier;
    QTimer _timer;
};

} // namespace scoriva
