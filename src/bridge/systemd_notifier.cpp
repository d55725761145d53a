// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bridge/systemd_notifier.h"

#include "bridge/atomic_file.h"
#include "bridge/journal_log.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace scoriva {

SystemdNotifier SystemdNotifier::fromEnvironment()
{
    // An empty socket address makes every `send` a silent success, so outside systemd the notifier
    // does nothing.
    const QByteArray socket = qgetenv("NOTIFY_SOCKET");
    std::optional<std::chrono::microseconds> watchdog;
    bool ok = false;
    const qulonglong usec = qEnvironmentVariable("WATCHDOG_USEC").toULongLong(&ok);
    if (ok && usec > 0) {
        const QString pid = qEnvironmentVariable("WATCHDOG_PID");
        bool pidOk = false;
        const qlonglong watchdogPid = pid.toLongLong(&pidOk);
        // With no `WATCHDOG_PID`, the watchdog is taken as meant for this process. A PID that
        // names another process, or that does not parse, leaves the watchdog off.
        if (pid.isEmpty() || (pidOk && watchdogPid == ::getpid()))
            watchdog = std::chrono::microseconds(usec);
    }
    return SystemdNotifier(socket, watchdog);
}

SystemdNotifier::SystemdNotifier(QByteArray socket,
                                 std::optional<std::chrono::microseconds> watchdog)
    : _socket(std::move(socket)), _watchdog(watchdog)
{}

SystemdNotifier::Descriptor::~Descriptor()
{
    // A negative value means no socket was ever opened, so nothing needs closing.
    if (_fd >= 0)
        ::close(_fd);
}

void SystemdNotifier::ready()
{
    send("READY=1");
}

void SystemdNotifier::status(const QString &text)
{
    QString line = text;
    line.replace(u'\n', u' ').replace(u'\r', u' ');
    // The status is remembered only after a successful send, so a text that failed to reach
    // systemd is sent again on the next call. Line breaks are flattened first, so that one
    // notification stays one line.
    if (_statusSent && line == _lastStatus)
        return;
    if (send("STATUS=" + line.toUtf8())) {
        _lastStatus = line;
        _statusSent = true;
    }
}

void SystemdNotifier::stopping()
{
    send("STOPPING=1");
}

void SystemdNotifier::watchdog()
{
    send("WATCHDOG=1");
}

bool SystemdNotifier::send(const QByteArray &message)
{
    // Reports success, so `status` still records the text and skips repeats when no socket is
    // configured.
    if (_socket.isEmpty())
        return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // '@' names an abstract socket, whose name starts with a zero byte and is not terminated.
    const bool abstract = _socket.startsWith('@');
    // The address must fit with room to spare, which leaves a zero byte after a path name in the
    // zeroed `sun_path`. Anything that does not start with '@' or '/' is rejected.
    if (size_t(_socket.size()) >= sizeof address.sun_path ||
        (!abstract && !_socket.startsWith('/'))) {
        if (!_failureLogged)
            qCWarning(lcBridge) << "NOTIFY_SOCKET is not a socket address; systemd is not told";
        // The warning is logged once, until a send succeeds again.
        _failureLogged = true;
        return false;
    }
    std::memcpy(address.sun_path, _socket.constData(), size_t(_socket.size()));
    if (abstract)
        address.sun_path[0] = '\0';
    // A path gets its terminating zero counted, so a 19-byte path gives `offsetof(sun_path)` + 20.
    // An abstract name is passed without a terminator, at its exact length.
    const socklen_t length =
        socklen_t(offsetof(sockaddr_un, sun_path) + size_t(_socket.size()) + (abstract ? 0 : 1));

    int &fd = *_fd;
    // The socket is opened on first use and then reused by every later send, including after a
    // failed `sendto`. If opening fails, the next call tries again.
    if (fd < 0)
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ssize_t sent = -1;
    int error = 0;
    if (fd >= 0) {
        sent = ::sendto(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&address), length);
        // `errno` is saved at once, because the logging below could overwrite it.
        error = errno;
    } else {
        error = errno;
    }
    // A short send counts as a failure, the same as an error.
    if (sent == message.size()) {
        // A success clears the flag, so the next failure after a recovery is logged again.
        _failureLogged = false;
        return true;
    }
    if (!_failureLogged) {
        qCWarning(lcBridge).noquote() << u"Cannot notify systemd: "_s + systemErrorText(error);
        _failureLogged = true;
    }
    return false;
}

WatchdogPinger::WatchdogPinger(SystemdNotifier &notifier, QObject *parent)
    : QObject(parent), _notifier(notifier)
{
    _timer.setTimerType(Qt::CoarseTimer);
    connect(&_timer, &QTimer::timeout, this, [this] { _notifier.watchdog(); });
}

std::chrono::milliseconds WatchdogPinger::period() const
{
    const auto interval = _notifier.watchdogInterval();
    if (!interval)
        return std::chrono::milliseconds(0);
    // Pings at half the watchdog interval, so a coarse timer has room to drift. For example,
    // 30000000 µs gives 15000 ms, and 1500 µs gives 750 µs, which casts to 0 ms and is raised to 1
    // ms.
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(*interval / 2));
}

bool WatchdogPinger::start()
{
    // Without a watchdog the timer is never started, and the false return tells the caller so.
    if (!_notifier.watchdogInterval())
        return false;
    // Pings once immediately, so the first ping does not wait a whole period.
    _notifier.watchdog();
    _timer.start(period());
    return true;
}

void WatchdogPinger::stop()
{
    _timer.stop();
}

} // namespace scoriva
