// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The program on a desktop, started as a user would: an X server (Xvfb) and a session bus with a
// tray host of the kind the Linux desktops run (a StatusNotifierWatcher that takes the program's
// StatusNotifierItem and shows its menu over DBusMenu). The test plays the desktop: it closes the
// window as a window manager does (WM_DELETE_WINDOW), presses the tray icon, reads the tray menu
// and chooses its "Exit" entry, all through the same X11 and D-Bus messages a desktop sends; the
// icon's tooltip says the program's state in words.
#include "common/child_process.h"
#include "common/desktop_session.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString programPath = QStringLiteral(SCORIVA_BINARY_DIR "/src/runner/scoriva_dudu");

struct MenuEntry
{
    int id = 0;
    QString label;
    QString type;
    bool enabled = true;
};

// One DBusMenu layout node (ia{sv}av) and its children, flattened in order.
void readMenuNode(const QDBusArgument &argument, QList<MenuEntry> &entries, bool isRoot)
{
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    if (!isRoot) {
        MenuEntry entry;
        entry.id = id;
        entry.label = properties.value(u"label"_s).toString();
        entry.type = properties.value(u"type"_s, u"standard"_s).toString();
        entry.enabled = properties.value(u"enabled"_s, true).toBool();
        entries.append(entry);
    }
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        readMenuNode(child.variant().value<QDBusArgument>(), entries, false);
    }
    argument.endArray();
    argument.endStructure();
}

// The words of a status notifier item's tooltip (sa(iiay)ss: icon name, pictures, title, text):
// its title and, when there is one, its text.
QString toolTipText(const QDBusArgument &argument)
{
    QString iconName;
    QString title;
    QString text;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    return text.isEmpty() ? title : title + u'\n' + text;
}

// The X server seen as a window manager sees it: top-level windows by title, their map state,
// and the close request.
class X11Desktop
{
public:
    explicit X11Desktop(const QByteArray &display)
    {
        _connection = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(_connection) == 0)
            _root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
    }
    ~X11Desktop() { xcb_disconnect(_connection); }
    X11Desktop(const X11Desktop &) = delete;
    X11Desktop &operator=(const X11Desktop &) = delete;

    [[nodiscard]] bool connected() const { return _root != 0; }

    xcb_atom_t atom(const char *name)
    {
        auto *reply = xcb_intern_atom_reply(
            _connection, xcb_intern_atom(_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return result;
    }

    QString title(xcb_window_t window)
    {
        auto *reply = xcb_get_property_reply(
            _connection,
            xcb_get_property(_connection, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 256), nullptr);
        QString result;
        if (reply && xcb_get_property_value_length(reply) > 0)
            result = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                       xcb_get_property_value_length(reply));
        std::free(reply);
        return result;
    }

    // The top-level windows with this title.
    QList<xcb_window_t> windowsTitled(const QString &wanted)
    {
        QList<xcb_window_t> found;
        auto *tree = xcb_query_tree_reply(_connection, xcb_query_tree(_connection, _root), nullptr);
        if (!tree)
            return found;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            if (title(children[i]) == wanted)
                found.append(children[i]);
        }
        std::free(tree);
        return found;
    }

    bool viewable(xcb_window_t window)
    {
        auto *reply = xcb_get_window_attributes_reply(_connection, xcb_get_window_attributes(_connection, window), nullptr);
        const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return result;
    }

    // What a window manager sends when the user presses the window's close button.
    void requestClose(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(_connection);
    }

private:
    xcb_connection_t *_connection = nullptr;
    xcb_window_t _root = 0;
};

} // namespace

class DesktopTrayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_home.isValid());
        QVERIFY(_runtime.isValid());
        QFile::setPermissions(_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        const QString failure = _desktop.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Opens its window, hides to the tray on close, comes back on a press of the tray icon, and
    // ends with code 0 through the tray menu's "Exit".
    void closeToTrayComeBackAndExitFromTheMenu()
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"DISPLAY"_s, _desktop.display);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, _desktop.sessionBus);
        environment.insert(u"HOME"_s, _home.path());
        environment.insert(u"XDG_CONFIG_HOME"_s, _home.filePath(u"config"_s));
        environment.insert(u"XDG_DATA_HOME"_s, _home.filePath(u"data"_s));
        environment.insert(u"XDG_RUNTIME_DIR"_s, _runtime.path());
        // No cloud here: the sign-in screen says so, which changes nothing for the shell.
        environment.insert(u"FIREBASE_AUTH_EMULATOR_HOST"_s, u"127.0.0.1:9"_s);
        environment.insert(u"FIREBASE_DATABASE_EMULATOR_HOST"_s, u"127.0.0.1:9"_s);
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        scoriva::test::dieWithThisProcess(program);
        program.start(programPath, {});
        QVERIFY(program.waitForStarted(10000));
        QString seen;
        const auto output = [&program, &seen] { return seen += QString::fromUtf8(program.readAll()); };

        X11Desktop desktop(_desktop.display.toUtf8());
        QVERIFY(desktop.connected());

        // The window appears with its title, and the tray icon is handed to the desktop.
        // (Qt keeps a hidden 1 x 1 helper window with the same title.)
        xcb_window_t window = 0;
        const auto findWindow = [&] {
            for (const xcb_window_t candidate : desktop.windowsTitled(u"Scoriva Dudu"_s)) {
                if (desktop.viewable(candidate))
                    window = candidate;
            }
            return window != 0;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(findWindow(), qPrintable(output()), 30000);

        // Xvfb's OpenGL is Mesa's software rasteriser: the program draws with Qt Quick's software
        // scene graph, and the OpenGL driver it asked about was loaded only into the child that
        // asked, never into the program.
        const QString log = output();
        QVERIFY2(log.contains(u"Scene graph: software (OpenGL is a software rasteriser"_s), qPrintable(log));
        QFile maps(u"/proc/%1/maps"_s.arg(program.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY2(!mapped.contains("_dri.so") && !mapped.contains("libLLVM"), mapped.constData());
        QTRY_VERIFY_WITH_TIMEOUT(!_desktop.watcher.itemService.isEmpty(), 30000);

        QDBusMessage call = QDBusMessage::createMethodCall(_desktop.watcher.itemService, _desktop.watcher.itemPath,
                                                           u"org.freedesktop.DBus.Properties"_s, u"GetAll"_s);
        call << u"org.kde.StatusNotifierItem"_s;
        QDBusMessage reply = _desktop.connection().call(call, QDBus::Block, 10000);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        const QVariantMap item = qdbus_cast<QVariantMap>(reply.arguments().at(0).value<QDBusArgument>());
        QCOMPARE(item.value(u"Status"_s).toString(), u"Active"_s);
        QCOMPARE(item.value(u"Title"_s).toString(), u"Scoriva Dudu"_s);
        const QString menuPath = item.value(u"Menu"_s).value<QDBusObjectPath>().path();
        QVERIFY(!menuPath.isEmpty());

        // The tooltip says the state in words: nobody is signed in here.
        const auto toolTip = [&] {
            QDBusMessage get = QDBusMessage::createMethodCall(_desktop.watcher.itemService, _desktop.watcher.itemPath,
                                                              u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
            get << u"org.kde.StatusNotifierItem"_s << u"ToolTip"_s;
            const QDBusMessage answer = _desktop.connection().call(get, QDBus::Block, 10000);
            if (answer.type() != QDBusMessage::ReplyMessage)
                return QString();
            return toolTipText(answer.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>());
        };
        QTRY_COMPARE_WITH_TIMEOUT(toolTip(), u"Scoriva Dudu — signed out"_s, 30000);

        // The menu, as the desktop shows it on a right click.
        call = QDBusMessage::createMethodCall(_desktop.watcher.itemService, menuPath, u"com.canonical.dbusmenu"_s,
                                              u"GetLayout"_s);
        call << 0 << -1 << QStringList();
        reply = _desktop.connection().call(call, QDBus::Block, 10000);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QList<MenuEntry> menu;
        readMenuNode(reply.arguments().at(1).value<QDBusArgument>(), menu, true);
        QCOMPARE(menu.size(), 3);
        QCOMPARE(menu.at(0).label, u"Open Scoriva Dudu"_s);
        QCOMPARE(menu.at(1).type, u"separator"_s);
        QCOMPARE(menu.at(2).label, u"Exit"_s);
        QVERIFY(menu.at(2).enabled);

        // Closing the window hides it; the program keeps running.
        desktop.requestClose(window);
        QTRY_VERIFY_WITH_TIMEOUT(!desktop.viewable(window), 10000);
        // It still answers on the bus after handling the close (a program on its way out would
        // not), and is running.
        call = QDBusMessage::createMethodCall(_desktop.watcher.itemService, menuPath, u"com.canonical.dbusmenu"_s,
                                              u"GetLayout"_s);
        call << 0 << -1 << QStringList();
        reply = _desktop.connection().call(call, QDBus::Block, 10000);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(program.state(), QProcess::Running);

        // A press on the tray icon brings it back.
        call = QDBusMessage::createMethodCall(_desktop.watcher.itemService, _desktop.watcher.itemPath, u"org.kde.StatusNotifierItem"_s,
                                              u"Activate"_s);
        call << 0 << 0;
        // Activate and Event are one-way messages: the item answers nothing.
        QVERIFY(_desktop.connection().send(call));
        QTRY_VERIFY_WITH_TIMEOUT(desktop.viewable(window), 10000);

        // "Exit" in the tray menu ends the program through its exit sequence.
        call = QDBusMessage::createMethodCall(_desktop.watcher.itemService, menuPath, u"com.canonical.dbusmenu"_s, u"Event"_s);
        call << menu.at(2).id << u"clicked"_s << QVariant::fromValue(QDBusVariant(0)) << 0U;
        QVERIFY(_desktop.connection().send(call));
        QVERIFY2(program.waitForFinished(30000), qPrintable(output()));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

private:
    QTemporaryDir _home;
    QTemporaryDir _runtime;
    scoriva::test::DesktopSession _desktop;
};

QTEST_GUILESS_MAIN(DesktopTrayTest)
#include "desktop_tray_test.moc"
