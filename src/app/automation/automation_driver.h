// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The automation driver: lets the end-to-end tests and the benchmarks drive the real program the
// way a user would, from another process. It exists because the program's whole value lies in
// the path from the user's clicks to the club's cloud records, and only the built executable,
// with its own start-up, window, exit sequence and environment, walks that path; a test that
// builds the screens in-process would leave the runner out.
//
// It is off unless SCORIVA_AUTOMATION_SOCKET names a local socket (a path): only then does the
// runner make one, which listens there for connections of the same user only. Nothing of it runs
// in an ordinary start.
//
// The protocol is one JSON object a line each way. A request has an "id" (echoed), a "command"
// and its arguments; the answer has "id", "ok" and, when "ok" is false, "error" (a sentence).
//
//   {"command":"find","name":N}            "found", "count", and the first match's properties
//   {"command":"get","name":N}             the properties ("text", "enabled", "checked",
//                                          "visible", "focus", and "currentText" where the item
//                                          has one); fails when nothing matches
//   {"command":"click","name":N}           a mouse click at the item's centre (scrolled into view
//                                          first); with "key":true a Space press while it has the
//                                          focus instead
//   {"command":"type","name":N,"text":T}   focuses the field and types T key by key (without
//                                          "name": into the item that has the focus); with
//                                          "replace":true the field's text is selected first
//   {"command":"key","key":K[,"name":N]}   presses the key K (as QKeySequence names it: "Return",
//                                          "Tab", "Ctrl+A"), to the item N when given (focusing it)
//   {"command":"texts"}                    "texts": the texts of every visible item, in tree order
//   {"command":"screenshot","path":P}      saves the window's picture (PNG) to P
//   {"command":"firstFrame"}               "firstFrame": the wall-clock moment (ms since the
//                                          epoch) the window's first frame was drawn, or null
//   {"command":"close"}                    closes the window as its close button does (the
//                                          shell hides it to the tray, or minimises it without
//                                          one); answers as "window" does afterwards
//   {"command":"window"}                   "visible", "minimized", and "graphics": the scene
//                                          graph's ("software", "opengl", "other", or empty
//                                          before the first frame)
//   {"command":"exit"}                     answers, then chooses "Exit" in the tray menu, which
//                                          runs the shell's exit sequence
//
// Items are matched by their Accessible.name among the visible items (with "by":"text" by their
// text instead, for the entries of an open drop-down list); when several match, the first control
// in tree order counts, a plain text only when no control matches.
#pragma once

#include "shell/scoriva_dudu_app_state.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <atomic>
#include <memory>

class QLocalSocket;

namespace scoriva {

class AutomationDriver : public QObject
{
    Q_OBJECT

public:
    // The environment variable that switches the driver on and names its socket.
    static constexpr const char *socketVariable = "SCORIVA_AUTOMATION_SOCKET";

    explicit AutomationDriver(QObject *parent = nullptr);
    ~AutomationDriver() override;

    // A driver listening where SCORIVA_AUTOMATION_SOCKET says, or none when the variable is not
    // set. When it is set but the socket cannot be made, says why on standard error and returns
    // none: the program runs on without it.
    [[nodiscard]] static std::unique_ptr<AutomationDriver> fromEnvironment();

    // Listens at the socket path (a stale socket of an ended program is replaced; any other file
    // there is left alone and refuses), for this user only. False, with errorString(), when it
    // cannot.
    bool listen(const QString &socketPath);
    [[nodiscard]] QString errorString() const { return _error; }

    // The window whose items are driven; its first drawn frame is noted from here on.
    void setWindow(QQuickWindow *window);
    // The shell whose tray menu "exit" uses.
    void setShell(ScorivaDuduAppState *shell) { _shell = shell; }

    // One request, answered (no socket involved).
    [[nodiscard]] QJsonObject handle(const QJsonObject &request);

private:
    void _onNewConnection();
    void _onReadyRead(QLocalSocket *socket);
    QJsonObject _run(const QJsonObject &request);

    // The first visible item matching the request's "name" (and "by"), or nullptr.
    QQuickItem *_find(const QJsonObject &request, int *count = nullptr) const;
    QQuickItem *_require(const QJsonObject &request) const;
    QJsonObject _properties(QQuickItem *item) const;
    void _scrollIntoView(QQuickItem *item);
    void _click(QQuickItem *item);
    void _pressKey(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    void _exitThroughTray();
    [[nodiscard]] QJsonObject _windowState() const;

    QLocalServer _server;
    QString _error;
    QPointer<QQuickWindow> _window;
    QPointer<ScorivaDuduAppState> _shell;
    std::atomic<qint64> _firstFrameMs{-1};
};

} // namespace scoriva
