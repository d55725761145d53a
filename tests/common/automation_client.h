// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The other end of the program's automation driver (src/app/automation/automation_driver.h): one
// JSON request a line, each answer waited for while this process's event loop keeps running (so
// that an in-process cloud emulator goes on serving the program meanwhile).
//
//     AutomationClient program;
//     QVERIFY(program.connectTo(socketPath, 60000));
//     program.click(u"Sign in"_s);
//     QVERIFY(program.waitUntil([&] { return program.text(u"Status"_s) == ...; }, 60000));
#pragma once

#include "common/wait_until.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <optional>

namespace scoriva::test {

class AutomationClient
{
public:
    // Connects, trying again until the program listens or the time is up.
    bool connectTo(const QString &socketPath, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            _socket.abort();
            _socket.connectToServer(socketPath);
            if (_socket.waitForConnected(1000))
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    void disconnect() { _socket.abort(); }
    [[nodiscard]] bool isConnected() const { return _socket.state() == QLocalSocket::ConnectedState; }

    // One request; the answer as it came ("ok" false included), or an answer with "ok" false and
    // the reason when none came.
    QJsonObject request(QJsonObject request, int timeoutMs = 30000)
    {
        const int id = ++_lastId;
        request.insert(QStringLiteral("id"), id);
        _socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        _socket.flush();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            while (_socket.canReadLine()) {
                const QJsonObject answer = QJsonDocument::fromJson(_socket.readLine()).object();
                if (answer.value(QStringLiteral("id")).toInt() == id)
                    return answer;
            }
            if (_socket.state() != QLocalSocket::ConnectedState)
                return failure(QStringLiteral("The program closed the automation connection."));
            QTest::qWait(5);
            _socket.waitForReadyRead(0);
        }
        return failure(QStringLiteral("The program did not answer an automation request."));
    }

    // A request that should succeed: its answer; when it fails, lastError() says why.
    QJsonObject must(const QJsonObject &request)
    {
        const QJsonObject answer = this->request(request);
        _ok = answer.value(QStringLiteral("ok")).toBool();
        _lastError = _ok ? QString() : answer.value(QStringLiteral("error")).toString();
        return answer;
    }
    // Why the last request failed, for the test's message.
    [[nodiscard]] QByteArray lastError() const { return _lastError.toUtf8(); }

    [[nodiscard]] QJsonObject find(const QString &name, bool byText = false)
    {
        QJsonObject request{{QStringLiteral("command"), QStringLiteral("find")}, {QStringLiteral("name"), name}};
        if (byText)
            request.insert(QStringLiteral("by"), QStringLiteral("text"));
        return must(request);
    }
    [[nodiscard]] bool exists(const QString &name) { return find(name).value(QStringLiteral("found")).toBool(); }
    // The item's text, or a null string when no such item is visible.
    [[nodiscard]] QString text(const QString &name)
    {
        const QJsonObject found = find(name);
        return found.value(QStringLiteral("found")).toBool() ? found.value(QStringLiteral("text")).toString()
                                                             : QString();
    }
    [[nodiscard]] bool isEnabled(const QString &name)
    {
        const QJsonObject found = find(name);
        return found.value(QStringLiteral("found")).toBool() && found.value(QStringLiteral("enabled")).toBool();
    }
    bool click(const QString &name, bool byText = false)
    {
        QJsonObject request{{QStringLiteral("command"), QStringLiteral("click")}, {QStringLiteral("name"), name}};
        if (byText)
            request.insert(QStringLiteral("by"), QStringLiteral("text"));
        must(request);
        return _ok;
    }
    // Types into the named field, or with an empty name into the one that has the focus.
    bool type(const QString &name, const QString &text, bool replace = true)
    {
        QJsonObject request{{QStringLiteral("command"), QStringLiteral("type")},
                            {QStringLiteral("text"), text},
                            {QStringLiteral("replace"), replace}};
        if (!name.isEmpty())
            request.insert(QStringLiteral("name"), name);
        must(request);
        return _ok;
    }
    bool key(const QString &key, const QString &name = QString())
    {
        QJsonObject request{{QStringLiteral("command"), QStringLiteral("key")}, {QStringLiteral("key"), key}};
        if (!name.isEmpty())
            request.insert(QStringLiteral("name"), name);
        must(request);
        return _ok;
    }
    [[nodiscard]] QStringList texts()
    {
        QStringList texts;
        const QJsonArray list = must({{QStringLiteral("command"), QStringLiteral("texts")}})
                                    .value(QStringLiteral("texts"))
                                    .toArray();
        for (const QJsonValue &value : list)
            texts.append(value.toString());
        return texts;
    }
    // Whether some visible text contains the piece.
    [[nodiscard]] bool showsText(const QString &piece)
    {
        const QStringList shown = texts();
        return std::any_of(shown.cbegin(), shown.cend(), [&piece](const QString &t) { return t.contains(piece); });
    }
    bool screenshot(const QString &path)
    {
        must({{QStringLiteral("command"), QStringLiteral("screenshot")}, {QStringLiteral("path"), path}});
        return _ok;
    }
    // The wall-clock moment of the first frame (ms since the epoch), or -1 before it.
    [[nodiscard]] qint64 firstFrame()
    {
        const QJsonValue value = must({{QStringLiteral("command"), QStringLiteral("firstFrame")}})
                                     .value(QStringLiteral("firstFrame"));
        return value.isNull() ? -1 : qint64(value.toDouble());
    }
    // Closes the window as its close button does; whether it is still visible afterwards (false
    // when hidden to the tray), or nothing when the request failed.
    std::optional<bool> closeWindow()
    {
        const QJsonObject answer = must({{QStringLiteral("command"), QStringLiteral("close")}});
        return _ok ? std::optional<bool>(answer.value(QStringLiteral("visible")).toBool()) : std::nullopt;
    }
    // The window's scene graph: "software", "opengl", "other", or empty before the first frame.
    [[nodiscard]] QString graphics()
    {
        return must({{QStringLiteral("command"), QStringLiteral("window")}}).value(QStringLiteral("graphics")).toString();
    }
    // "Exit" in the tray menu.
    bool exitThroughTray()
    {
        must({{QStringLiteral("command"), QStringLiteral("exit")}});
        return _ok;
    }

    // Polls the condition (its requests included) until it holds, the time is up or the program
    // has gone.
    template<typename Condition>
    bool waitUntil(const Condition &condition, int timeoutMs)
    {
        bool met = false;
        (void)pollUntil(
            [&] {
                met = condition();
                return met || !isConnected();
            },
            timeoutMs, 100);
        return met;
    }

private:
    QJsonObject failure(const QString &reason)
    {
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), reason}};
    }

    QLocalSocket _socket;
    int _lastId = 0;
    bool _ok = false;
    QString _lastError;
};

} // namespace scoriva::test
