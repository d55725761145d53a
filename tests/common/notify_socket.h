// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// systemd's side of the service notification protocol, for the tests and the benchmark of the
// bridge: a datagram socket the service writes "READY=1", "STATUS=…" and the like to.
#pragma once

#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace scoriva::test {

// Collects every assignment a service sends to its datagram socket; call listen() before the
// service starts, since only then does the socket path exist.
class NotifySocket
{
public:
    bool listen()
    {
        _fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path());
        // The address was zeroed, so a name shorter than sun_path always keeps a terminating NUL;
        // a longer one is refused.
        if (_fd < 0 || name.size() >= qsizetype(sizeof(address.sun_path)))
            return false;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            return false;
        // Reads as soon as the event loop notices a datagram, so messages arrive without anyone
        // polling.
        _notifier = std::make_unique<QSocketNotifier>(_fd, QSocketNotifier::Read);
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] { _read(); });
        return true;
    }
    ~NotifySocket()
    {
        // The notifier goes before the descriptor is closed, so it never watches a closed one.
        _notifier.reset();
        if (_fd >= 0)
            ::close(_fd);
    }

    [[nodiscard]] QString path() const { return _dir.filePath(QStringLiteral("notify")); }
    // Every assignment received, in order ("READY=1", "STATUS=…").
    [[nodiscard]] const QStringList &messages()
    {
        // Drains datagrams the event loop has not yet delivered, so the list is current when
        // asked.
        _read();
        return _messages;
    }
    [[nodiscard]] QString lastStatus()
    {
        _read();
        for (auto it = _messages.crbegin(); it != _messages.crend(); ++it) {
            if (it->startsWith(QLatin1String("STATUS=")))
                return it->mid(7);
        }
        return QString();
    }

private:
    void _read()
    {
        char buffer[4096];
        for (;;) {
            // The socket is non-blocking: once drained, recv fails instead of waiting, which ends
            // the loop.
            const ssize_t size = ::recv(_fd, buffer, sizeof(buffer), 0);
            if (size <= 0)
                return;
            // One datagram may carry several newline-separated assignments; each non-empty line
            // counts as one.
            for (const QByteArray &line : QByteArray(buffer, size).split('\n')) {
                if (!line.isEmpty())
                    _messages.append(QString::fromUtf8(line));
            }
        }
    }

    QTemporaryDir _dir;
    int _fd = -1;
    std::unique_ptr<QSocketNotifier> _notifier;
    QStringList _messages;
};

} // namespace scoriva::test
