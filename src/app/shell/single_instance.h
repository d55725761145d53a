// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// One running program per user. The first start holds a lock file and listens on a local socket
// (both in a folder of the user's own); a later start finds the lock held, asks the running
// program over the socket to bring its window to the front, and ends. So start-at-login and a
// double click never make two companions race for the same feed.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace scoriva {

class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        Primary,    // this process is the program; it listens for later starts
        HandedOver, // another process is the program and was asked to show its window
        Failed,     // another process holds the lock but did not answer in time
    };

    // `folder` holds the lock file and, on Unix, the socket: a folder only the user can use.
    explicit SingleInstance(QString folder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Becomes the program or hands over to the running one. Waits at most `patience` for a
    // running program that is still starting up (it blocks: call it before the window exists).
    // `beforeHandOver` runs just before the running program is asked to show its window.
    Claim claim(std::chrono::milliseconds patience = std::chrono::seconds(5),
                const std::function<void()> &beforeHandOver = {});

    // The folder of the current user for the lock and the socket.
    [[nodiscard]] static QString defaultFolder();
    // The local socket's name for a folder.
    [[nodiscard]] static QString serverName(const QString &folder);

Q_SIGNALS:
    // A later start asked for the window.
    void showRequested();

private:
    bool _listen();
    void _onConnection();

    QString _folder;
    QLockFile _lock;
    QLocalServer _server;
};

} // namespace scoriva
