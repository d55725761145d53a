// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A real browser for tests: Debian's Chromium, headless, with a fresh profile, driven over its
// DevTools pipe (JSON messages ended by a NUL byte on descriptors 3 and 4). It opens a page at a
// given viewport size, evaluates script in it, and takes a picture of it. Every wait is the tests'
// one wait (common/wait_until.h): it turns the caller's event loop, so that a server in the same
// process (the local cloud) keeps answering.
// Linux only.
#pragma once

#include "common/child_process.h"
#include "common/wait_until.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace scoriva::test {

class HeadlessChromium
{
public:
    HeadlessChromium() = default;
    ~HeadlessChromium() { close(); }
    HeadlessChromium(const HeadlessChromium &) = delete;
    HeadlessChromium &operator=(const HeadlessChromium &) = delete;

    // The browser's program, or empty where it is not installed.
    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("chromium")); }

    // Starts the browser; throws when it cannot.
    void start()
    {
        if (_pid > 0)
            return;
        const QString path = program();
        if (path.isEmpty() || !_profile.isValid())
            throw std::runtime_error("chromium is not installed");
        int toBrowser[2];
        int fromBrowser[2];
        if (::pipe(toBrowser) != 0 || ::pipe(fromBrowser) != 0)
            throw std::runtime_error("no pipe for the browser");
        std::vector<std::string> arguments{
            path.toStdString(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--hide-scrollbars", "--remote-debugging-pipe",
            "--user-data-dir=" + _profile.path().toStdString(), "about:blank"};
        std::vector<char *> argv;
        for (std::string &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int devNull = ::open("/dev/null", O_RDWR);
        const pid_t parent = ::getpid();
        _pid = ::fork();
        if (_pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            dieWithParent(parent);
            // Out of the way of 3 and 4 first, then onto them (dup2 leaves no close-on-exec).
            const int in = ::fcntl(toBrowser[0], F_DUPFD, 10);
            const int out = ::fcntl(fromBrowser[1], F_DUPFD, 10);
            ::dup2(in, 3);
            ::dup2(out, 4);
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(devNull);
        ::close(toBrowser[0]);
        ::close(fromBrowser[1]);
        _write = toBrowser[1];
        _read = fromBrowser[0];
        ::fcntl(_write, F_SETFD, FD_CLOEXEC);
        ::fcntl(_read, F_SETFD, FD_CLOEXEC);
        ::fcntl(_read, F_SETFL, ::fcntl(_read, F_GETFL) | O_NONBLOCK);
        if (_pid < 0)
            throw std::runtime_error("the browser did not start");
    }

    // Opens `url` in a new page of `size` CSS pixels; the page's session for the calls below.
    QString open(const QUrl &url, QSize size)
    {
        start();
        const QString target = call(QStringLiteral("Target.createTarget"),
                                    {{QStringLiteral("url"), QStringLiteral("about:blank")}})
                                   .value(QStringLiteral("targetId")).toString();
        const QString session = call(QStringLiteral("Target.attachToTarget"),
                                     {{QStringLiteral("targetId"), target}, {QStringLiteral("flatten"), true}})
                                    .value(QStringLiteral("sessionId")).toString();
        call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
             {{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()},
              {QStringLiteral("deviceScaleFactor"), 1}, {QStringLiteral("mobile"), false}},
             session);
        call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url.toString()}}, session);
        return session;
    }

    // The value of a script expression in the page (JSON-representable values only).
    QJsonValue evaluate(const QString &session, const QString &expression)
    {
        const QJsonObject result = call(QStringLiteral("Runtime.evaluate"),
                                        {{QStringLiteral("expression"), expression},
                                         {QStringLiteral("returnByValue"), true}},
                                        session);
        return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
    }

    // Evaluates `expression` until it is true, turning the event loop in between; false when it
    // did not come true in time.
    bool waitUntil(const QString &session, const QString &expression, int timeoutMs = 30000)
    {
        return pollUntil([&] { return evaluate(session, expression).toBool(); }, timeoutMs, 100);
    }

    // A picture of the page's viewport.
    QImage screenshot(const QString &session)
    {
        const QJsonObject result = call(QStringLiteral("Page.captureScreenshot"),
                                        {{QStringLiteral("format"), QStringLiteral("png")}}, session);
        return QImage::fromData(QByteArray::fromBase64(result.value(QStringLiteral("data")).toString().toLatin1()),
                                "PNG");
    }

    // Ends the browser: asked first, then killed.
    void close()
    {
        if (_pid <= 0)
            return;
        try {
            call(QStringLiteral("Browser.close"), {}, {}, 5000);
        } catch (const std::exception &) {
        }
        int status = 0;
        if (!pollUntil([&] { return ::waitpid(_pid, &status, WNOHANG) != 0; }, 10000, 20)) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, &status, 0);
        }
        _pid = -1;
        ::close(_write);
        ::close(_read);
    }

    // One DevTools command and its result; throws on an error answer or after `timeoutMs`.
    QJsonObject call(const QString &method, const QJsonObject &params = {}, const QString &session = {},
                     int timeoutMs = 60000)
    {
        const int id = ++_lastId;
        QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
                            {QStringLiteral("params"), params}};
        if (!session.isEmpty())
            message.insert(QStringLiteral("sessionId"), session);
        QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
        bytes.append('\0');
        for (qsizetype written = 0; written < bytes.size();) {
            const ssize_t n = ::write(_write, bytes.constData() + written, size_t(bytes.size() - written));
            if (n < 0 && errno != EINTR)
                throw std::runtime_error("the browser has gone");
            written += std::max<ssize_t>(0, n);
        }
        std::optional<QJsonObject> answer;
        bool gone = false;
        // Takes what the browser wrote so far; true once the answer came or the browser went.
        const auto answered = [&] {
            while (true) {
                qsizetype end;
                while ((end = _buffer.indexOf('\0')) >= 0) {
                    const QJsonObject message = QJsonDocument::fromJson(_buffer.left(end)).object();
                    _buffer.remove(0, end + 1);
                    if (message.value(QStringLiteral("id")).toInt() != id)
                        continue; // events, and answers nobody waits for
                    answer = message;
                    return true;
                }
                char chunk[65536];
                const ssize_t n = ::read(_read, chunk, sizeof chunk);
                if (n > 0) {
                    _buffer.append(chunk, n);
                    continue;
                }
                gone = n == 0;
                return gone;
            }
        };
        if (!pollUntil(answered, timeoutMs, 10))
            throw std::runtime_error("the browser did not answer " + method.toStdString());
        if (gone)
            throw std::runtime_error("the browser has gone");
        if (answer->contains(QStringLiteral("error")))
            throw std::runtime_error(QJsonDocument(answer->value(QStringLiteral("error")).toObject())
                                         .toJson(QJsonDocument::Compact)
                                         .toStdString());
        return answer->value(QStringLiteral("result")).toObject();
    }

private:

    QTemporaryDir _profile;
    pid_t _pid = -1;
    int _write = -1;
    int _read = -1;
    int _lastId = 0;
    QByteArray _buffer;
};

} // namespace scoriva::test
