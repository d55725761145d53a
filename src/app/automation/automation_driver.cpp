// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "automation/automation_driver.h"

#include "automation/quick_items.h"

#include "shell/scoriva_dudu_app_state.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QSGRendererInterface>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// A request line longer than this is not one of ours: the connection is dropped.
constexpr qsizetype maximumLineLength = 1024 * 1024;

// Thrown by _run and the helpers it calls to refuse a request; handle catches it and turns the
// message into an answer with "ok" false and that sentence as "error".
class RequestError : public std::exception
{
public:
    explicit RequestError(QString message) : message(std::move(message)) {}
    QString message;
};

// Whether the user can see the item: on screen and not empty.
bool isSeen(const QQuickItem *item)
{
    // An item counts as seen only if shown() holds and both its width and height are positive, so
    // a zero-sized item is skipped even when shown() is true.
    return shown(item) && item->width() > 0 && item->height() > 0;
}

} // namespace

AutomationDriver::AutomationDriver(QObject *parent) : QObject(parent)
{
    // UserAccessOption lets only the user running the program connect to the socket.
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&_server, &QLocalServer::newConnection, this, &AutomationDriver::_onNewConnection);
}

AutomationDriver::~AutomationDriver() = default;

std::unique_ptr<AutomationDriver> AutomationDriver::fromEnvironment()
{
    const QString path = qEnvironmentVariable(socketVariable);
    // An unset or empty variable means no driver, and the caller gets nullptr.
    if (path.isEmpty())
        return nullptr;
    auto driver = std::make_unique<AutomationDriver>();
    if (!driver->listen(path)) {
        std::fprintf(stderr, "The automation socket %s could not be opened: %s\n", qUtf8Printable(path),
                     qUtf8Printable(driver->errorString()));
        return nullptr;
    }
    return driver;
}

bool AutomationDriver::listen(const QString &socketPath)
{
#ifdef Q_OS_UNIX
    // A socket left by an ended program is replaced; anything else at that path is left alone
    // (and listening then fails).
    struct stat status {};
    // lstat does not follow links, so a symbolic link at the path counts as "not a socket" and is
    // refused rather than followed.
    if (::lstat(QFile::encodeName(socketPath).constData(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            _error = u"%1 exists and is not a socket."_s.arg(socketPath);
            return false;
        }
        // Removes the leftover socket file so that the listen below can bind the path again.
        QLocalServer::removeServer(socketPath);
    }
#endif
    if (!_server.listen(socketPath)) {
        // Kept so that errorString() can report why fromEnvironment failed.
        _error = _server.errorString();
        return false;
    }
    return true;
}

void AutomationDriver::setWindow(QQuickWindow *window)
{
    // Drops every connection from the old window to this driver, so its frames no longer reach the
    // lambda below.
    if (_window)
        disconnect(_window, nullptr, this, nullptr);
    _window = window;
    if (!window)
        return;
    // Emitted on the render thread where there is one: only the moment is noted there.
    connect(window, &QQuickWindow::frameSwapped, this, [this] {
        qint64 expected = -1;
        // Compares against -1, so only the first swapped frame writes the moment and every later
        // frame leaves it alone; the value is atomic because this runs on the render thread while
        // _run reads it on the main thread.
        _firstFrameMs.compare_exchange_strong(expected, QDateTime::currentMSecsSinceEpoch());
    }, Qt::DirectConnection);
}

QJsonObject AutomationDriver::_windowState() const
{
    QString graphics;
    // With no renderer interface the API counts as Unknown, and "graphics" stays an empty string.
    switch (_window->rendererInterface() ? _window->rendererInterface()->graphicsApi()
                                         : QSGRendererInterface::Unknown) {
    case QSGRendererInterface::Software:
        graphics = u"software"_s;
        break;
    case QSGRendererInterface::OpenGL:
        graphics = u"opengl"_s;
        break;
    case QSGRendererInterface::Unknown:
        break;
    default:
        graphics = u"other"_s;
        break;
    }
    // windowStates is a set of flags, so minimised is tested as a single bit and can be true
    // together with other states.
    return {{u"visible"_s, _window->isVisible()},
            {u"minimized"_s, bool(_window->windowStates() & Qt::WindowMinimized)},
            {u"graphics"_s, graphics}};
}

void AutomationDriver::_onNewConnection()
{
    // Takes every pending connection, because one newConnection signal can stand for several; each
    // socket deletes itself once it disconnects.
    while (QLocalSocket *socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _onReadyRead(socket); });
    }
}

void AutomationDriver::_onReadyRead(QLocalSocket *socket)
{
    // Only complete lines are handled; an unfinished line stays buffered until more bytes arrive.
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine().trimmed();
        // Blank lines (after trimming whitespace and a trailing carriage return) get no answer at
        // all.
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        QJsonObject answer;
        // Invalid JSON and any non-object value are answered here without going through handle, so
        // such an answer carries no "id".
        if (!document.isObject()) {
            answer = {{u"ok"_s, false}, {u"error"_s, u"A request is one JSON object on one line."_s}};
        } else {
            answer = handle(document.object());
        }
        // Compact output plus a newline keeps each answer on one line, matching the request
        // framing.
        socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
        socket->flush();
        // The exit is queued only after a successful answer has been written and flushed, so the
        // client reads "ok" before the exit sequence starts.
        if (answer.value(u"ok"_s).toBool() && document.object().value(u"command"_s).toString() == u"exit"_s) {
            // Answered first: the exit sequence ends the process.
            QTimer::singleShot(0, this, &AutomationDriver::_exitThroughTray);
        }
    }
    // Whatever is left after the loop is an unterminated line; once it exceeds maximumLineLength
    // (1 MiB) the connection is dropped.
    if (socket->bytesAvailable() > maximumLineLength)
        socket->abort();
}

QJsonObject AutomationDriver::handle(const QJsonObject &request)
{
    QJsonObject answer;
    try {
        answer = _run(request);
        // "ok" is inserted after _run returns, so it overrides any "ok" key a command might
        // produce.
        answer.insert(u"ok"_s, true);
    } catch (const RequestError &error) {
        answer = {{u"ok"_s, false}, {u"error"_s, error.message}};
    }
    // The "id" is echoed on success and failure alike, whatever its JSON type.
    if (request.contains(u"id"_s))
        answer.insert(u"id"_s, request.value(u"id"_s));
    return answer;
}

QJsonObject AutomationDriver::_run(const QJsonObject &request)
{
    const QString command = request.value(u"command"_s).toString();
    // "exit" only checks here that a shell is set; the exit itself is started by _onReadyRead once
    // the answer has gone out. This command and "firstFrame" work before a window is set.
    if (command == u"exit"_s) {
        if (!_shell)
            throw RequestError(u"There is no shell to exit."_s);
        return {};
    }
    if (command == u"firstFrame"_s) {
        const qint64 moment = _firstFrameMs.load();
        // -1 means no frame has been swapped yet, which the answer reports as null.
        return {{u"firstFrame"_s, moment < 0 ? QJsonValue() : QJsonValue(double(moment))}};
    }
    if (!_window)
        throw RequestError(u"The window is not there yet."_s);
    if (command == u"close"_s) {
        // The close event a window manager's close button leads to: the shell hides the window
        // to the tray (or minimises it where there is none).
        _window->close();
        return _windowState();
    }
    if (command == u"window"_s)
        return _windowState();
    if (command == u"find"_s) {
        // "find" never fails on no match: it answers found false and count 0.
        int count = 0;
        QQuickItem *item = _find(request, &count);
        QJsonObject answer = item ? _properties(item) : QJsonObject();
        answer.insert(u"found"_s, item != nullptr);
        answer.insert(u"count"_s, count);
        return answer;
    }
    if (command == u"get"_s)
        return _properties(_require(request));
    if (command == u"click"_s) {
        QQuickItem *item = _require(request);
        // A disabled item is refused before either the click or the key press, just as a user
        // could not activate it.
        if (!item->isEnabled())
            throw RequestError(u"\"%1\" is disabled."_s.arg(request.value(u"name"_s).toString()));
        if (request.value(u"key"_s).toBool()) {
            item->forceActiveFocus(Qt::TabFocusReason);
            _pressKey(Qt::Key_Space, Qt::NoModifier, u" "_s);
        } else {
            _click(item);
        }
        return {};
    }
    if (command == u"type"_s) {
        // Into the named field, or without a name into the item that has the keyboard focus.
        QQuickItem *item = nullptr;
        if (request.contains(u"name"_s)) {
            item = _require(request);
            if (!item->isEnabled())
                throw RequestError(u"\"%1\" is disabled."_s.arg(request.value(u"name"_s).toString()));
            // The field is clicked before it is focused, so it receives the same press a user's
            // click would give it.
            _click(item);
            item->forceActiveFocus(Qt::MouseFocusReason);
        } else {
            item = _window->activeFocusItem();
            if (!item)
                throw RequestError(u"No item has the keyboard focus."_s);
        }
        if (request.value(u"replace"_s).toBool())
            QMetaObject::invokeMethod(item, "selectAll");
        const QString text = request.value(u"text"_s).toString();
        for (const QChar c : text) {
            // Printable ASCII uses the upper-case character code as the key, which matches Qt's
            // key codes: 'a' gives 0x41, Key_A, with text "a". Other characters send Key_unknown
            // with the character as text, and a character outside the BMP arrives as two events,
            // one for each UTF-16 unit.
            const int key = c.unicode() >= 0x20 && c.unicode() < 0x7f ? c.toUpper().unicode() : int(Qt::Key_unknown);
            _pressKey(key, Qt::NoModifier, QString(c));
        }
        return {};
    }
    if (command == u"key"_s) {
        const QKeySequence sequence = QKeySequence::fromString(request.value(u"key"_s).toString());
        // Only the first combination of the sequence is pressed, so "Ctrl+A, B" presses Ctrl+A
        // alone.
        if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown)
            throw RequestError(u"Unknown key \"%1\"."_s.arg(request.value(u"key"_s).toString()));
        if (request.contains(u"name"_s))
            _require(request)->forceActiveFocus(Qt::TabFocusReason);
        const QKeyCombination combination = sequence[0];
        QString text;
        // Only Return, Enter, Tab and Space carry text; any other key, such as Ctrl+A, is sent
        // with empty text.
        if (combination.key() == Qt::Key_Return || combination.key() == Qt::Key_Enter)
            text = u"\r"_s;
        else if (combination.key() == Qt::Key_Tab)
            text = u"\t"_s;
        else if (combination.key() == Qt::Key_Space)
            text = u" "_s;
        _pressKey(combination.key(), combination.keyboardModifiers(), text);
        return {};
    }
    if (command == u"texts"_s) {
        QJsonArray texts;
        // Texts come in the tree order of shownItems; seen text items with empty text are left
        // out.
        for (QQuickItem *item : shownItems(_window->contentItem())) {
            if (isSeen(item) && isTextItem(item)) {
                const QString text = shownText(item);
                if (!text.isEmpty())
                    texts.append(text);
            }
        }
        return {{u"texts"_s, texts}};
    }
    if (command == u"screenshot"_s) {
        const QString path = request.value(u"path"_s).toString();
        if (path.isEmpty())
            throw RequestError(u"A screenshot needs a \"path\"."_s);
        const QImage image = _window->grabWindow();
        // A null grab and a failed PNG write both give the same error.
        if (image.isNull() || !image.save(path, "PNG"))
            throw RequestError(u"The window's picture could not be saved to %1."_s.arg(path));
        return {{u"width"_s, image.width()}, {u"height"_s, image.height()}};
    }
    throw RequestError(u"Unknown command \"%1\"."_s.arg(command));
}

QQuickItem *AutomationDriver::_find(const QJsonObject &request, int *count) const
{
    const QString name = request.value(u"name"_s).toString();
    const bool byText = request.value(u"by"_s).toString() == u"text"_s;
    // A control before a plain text of the same name (a field before the label beside it).
    QQuickItem *firstControl = nullptr;
    QQuickItem *firstText = nullptr;
    int matches = 0;
    for (QQuickItem *item : shownItems(_window->contentItem())) {
        if (!isSeen(item))
            continue;
        // With "by":"text" only items that are not text items and whose "text" property equals the
        // name match; otherwise the accessible name must equal it.
        const bool match = byText ? (!isTextItem(item) && item->property("text").toString() == name)
                                  : accessibleName(item) == name;
        if (!match)
            continue;
        ++matches;
        // Example: a QQuickText named "Email" followed by a field named "Email" gives count 2, and
        // the field is returned because controls win over plain texts.
        const bool plainText = item->inherits("QQuickText");
        QQuickItem *&first = plainText ? firstText : firstControl;
        if (!first)
            first = item;
    }
    // The count includes every seen match of either kind, not only the one returned.
    if (count)
        *count = matches;
    return firstControl ? firstControl : firstText;
}

QQuickItem *AutomationDriver::_require(const QJsonObject &request) const
{
    const QString name = request.value(u"name"_s).toString();
    // An empty name is refused before any search is made.
    if (name.isEmpty())
        throw RequestError(u"The request names no item."_s);
    QQuickItem *item = _find(request);
    if (!item)
        throw RequestError(u"No visible item \"%1\"."_s.arg(name));
    return item;
}

QJsonObject AutomationDriver::_properties(QQuickItem *item) const
{
    QJsonObject properties{{u"visible"_s, isSeen(item)},
                           {u"enabled"_s, item->isEnabled()},
                           {u"focus"_s, item->hasActiveFocus()},
                           {u"name"_s, accessibleName(item)}};
    // The property is valid only where the item declares one; the reported value comes from
    // shownText rather than from the raw property.
    const QVariant text = item->property("text");
    if (text.isValid())
        properties.insert(u"text"_s, shownText(item));
    const QVariant checked = item->property("checked");
    if (checked.isValid())
        properties.insert(u"checked"_s, checked.toBool());
    const QVariant currentText = item->property("currentText");
    if (currentText.isValid())
        properties.insert(u"currentText"_s, currentText.toString());
    return properties;
}

void AutomationDriver::_scrollIntoView(QQuickItem *item)
{
    // The window's rectangle in scene coordinates; a flickable's visible area is limited to it.
    const QRectF view(QPointF(0, 0), QSizeF(_window->size()));
    // Every flickable around the item moves it into its own view, the innermost first (a list
    // inside a scrolling page: the list, then the page).
    for (QQuickItem *flickable = item->parentItem(); flickable; flickable = flickable->parentItem()) {
        if (!flickable->inherits("QQuickFlickable"))
            continue;
        // Each flickable gets at most 8 moves, and it stops once the item's centre lies inside its
        // visible area.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            const QRectF flickableRect =
                flickable->mapRectToScene(QRectF(0, 0, flickable->width(), flickable->height()));
            const QRectF visible = flickableRect.intersected(view);
            if (visible.contains(centre))
                break;
            // Moves the content so that the item's centre comes to the middle of the flickable.
            const qreal contentY = flickable->property("contentY").toReal();
            const qreal contentHeight = flickable->property("contentHeight").toReal();
            const qreal originY = flickable->property("originY").toReal();
            // Example: with contentY 100, the item's centre at y 700 and the visible centre at y
            // 300, wanted is 500; originY 0, contentHeight 2000 and height 600 give a highest
            // value of 1400, so 500 is set.
            const qreal wanted = contentY + (centre.y() - visible.center().y());
            const qreal highest = originY + std::max<qreal>(0, contentHeight - flickable->height());
            flickable->setProperty("contentY", std::clamp(wanted, originY, highest));
            // Stops when clamping left contentY unchanged (at an edge); adding 1 to both sides
            // keeps qFuzzyCompare usable when a value is 0.
            if (qFuzzyCompare(flickable->property("contentY").toReal() + 1, contentY + 1))
                break;
        }
    }
}

void AutomationDriver::_click(QQuickItem *item)
{
    _scrollIntoView(item);
    const QPointF position = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    // After scrolling, a centre still outside the window is refused instead of clicking whatever
    // lies at that point.
    if (!QRectF(QPointF(0, 0), QSizeF(_window->size())).contains(position))
        throw RequestError(u"\"%1\" lies outside the window."_s.arg(accessibleName(item)));
    const QPointF global = _window->mapToGlobal(position);
    // The move, press and release are delivered one after another through the window, which passes
    // them to the item under the point; the press reports the left button as held and the release
    // reports no button held.
    QMouseEvent move(QEvent::MouseMove, position, position, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(_window, &move);
    QMouseEvent press(QEvent::MouseButtonPress, position, position, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(_window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, position, position, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(_window, &release);
}

void AutomationDriver::_pressKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    // The key is pressed and released with the same key, modifiers and text, and both events go to
    // the window.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(_window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(_window, &release);
}

void AutomationDriver::_exitThroughTray()
{
    // The shell may have been destroyed since "exit" was accepted; the QPointer is then null and
    // nothing happens.
    if (!_shell)
        return;
    // Exactly what choosing the entry in the tray icon's menu does.
    for (const TrayMenuEntry &entry : _shell->trayMenu()) {
        // Only a Normal entry labelled exactly "Exit" is chosen; if the menu has none, nothing
        // happens, although the request was already answered with "ok".
        if (entry.kind == TrayMenuEntry::Kind::Normal && entry.label == u"Exit"_s) {
            Q_EMIT _shell->tray().menuEntryClicked(entry.id);
            return;
        }
    }
}

} // namespace scoriva
