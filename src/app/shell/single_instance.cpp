// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "shell/single_instance.h"

#include "app_logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {
const QByteArray showRequest = "show\n";
constexpr qsizetype maximumRequestLength = 64;
} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent), _folder(std::move(folder)),
      _lock(QDir(_folder).filePath(u"scoriva-dudu.lock"_s))
{
    // A lock left by a process that no longer runs is taken over at once.
    _lock.setStaleLockTime(0);
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&_server, &QLocalServer::newConnection, this, &SingleInstance::_onConnection);
}

SingleInstance::~SingleInstance()
{
    _server.close();
}

QString SingleInstance::defaultFolder()
{
#ifdef Q_OS_WIN
    // The per-user temporary folder; RuntimeLocation is the home folder on Windows.
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
#else
    // XDG_RUNTIME_DIR: private to the user and emptied at logout.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
}

QString SingleInstance::serverName(const QString &folder)
{
#ifdef Q_OS_WIN
    // Named pipes share one namespace on the machine: the user's folder makes the name theirs.
    const QByteArray digest =
        QCryptographicHash::hash(QDir::cleanPath(folder).toLower().toUtf8(), QCryptographicHash::Sha256);
    return u"scoriva-dudu-"_s + QString::fromLatin1(digest.toHex().left(24));
#else
    return QDir(folder).filePath(u"scoriva-dudu.socket"_s);
#endif
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds patience,
                                            const std::function<void()> &beforeHandOver)
{
    QDir().mkpath(_folder);
    const QString name = serverName(_folder);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (_lock.tryLock(0)) {
            if (_listen())
                return Claim::Primary;
            // The lock is ours but the socket cannot be made: run without hand-over rather
            // than not at all.
            qCWarning(lcApp, "Cannot listen for later starts: %s",
                      qUtf8Printable(_server.errorString()));
            return Claim::Primary;
        }
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(500)) {
            if (beforeHandOver)
                beforeHandOver();
            socket.write(showRequest);
            if (socket.waitForBytesWritten(1000)) {
                socket.disconnectFromServer();
                return Claim::HandedOver;
            }
        }
        if (clock.elapsed() >= patience.count())
            return Claim::Failed;
        // The running program is still starting: it has the lock but does not listen yet.
        QThread::msleep(50);
    }
}

bool SingleInstance::_listen()
{
    const QString name = serverName(_folder);
    // With the lock held, a socket left behind belongs to a process that ended.
    QLocalServer::removeServer(name);
    return _server.listen(name);
}

void SingleInstance::_onConnection()
{
    while (QLocalSocket *socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A caller that says nothing is not waited for.
        QTimer::singleShot(5000, socket, &QLocalSocket::abort);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > maximumRequestLength)
                    socket->abort();
                return;
            }
            const QByteArray request = socket->readLine(maximumRequestLength);
            if (request == showRequest)
                Q_EMIT showRequested();
            socket->disconnectFromServer();
        });
    }
}

} // namespace scoriva
