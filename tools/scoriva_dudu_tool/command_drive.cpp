// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// drive --socket PATH REQUEST...: sends requests to a program started with
// SCORIVA_AUTOMATION_SOCKET=PATH (its automation driver) and prints each answer on a line. The
// demo uses it where there is no desktop, to sign in and share as a user would.
#include "tool_command.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

using namespace Qt::StringLiterals;

namespace scoriva::tool {
namespace {

QCoro::Task<int> runDrive(QStringList args);

const Registration registration({
    u"drive"_s,
    u"--socket PATH REQUEST..."_s,
    u"send JSON requests to a program's automation socket; print the answers"_s,
    runDrive,
});

QCoro::Task<int> runDrive(QStringList args)
{
    if (args.size() < 3 || args.first() != u"--socket"_s)
        co_return usageError(u"drive"_s, u"expected --socket PATH and at least one REQUEST"_s);
    const QString path = args.at(1);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(10000)) {
        err() << "drive: cannot reach " << path << ": " << socket.errorString() << "\n";
        err().flush();
        co_return Failure;
    }
    bool allOk = true;
    for (const QString &text : args.mid(2)) {
        QJsonParseError error;
        const QJsonDocument request = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (!request.isObject())
            co_return usageError(u"drive"_s, u"not a JSON object: "_s + text);
        socket.write(request.toJson(QJsonDocument::Compact) + '\n');
        socket.flush();
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(60000)) {
                err() << "drive: no answer from " << path << "\n";
                err().flush();
                co_return Failure;
            }
        }
        const QByteArray answer = socket.readLine().trimmed();
        allOk = allOk && QJsonDocument::fromJson(answer).object().value(u"ok"_s).toBool();
        out() << QString::fromUtf8(answer) << "\n";
        out().flush();
    }
    co_return allOk ? Success : Failure;
}

} // namespace
} // namespace scoriva::tool
