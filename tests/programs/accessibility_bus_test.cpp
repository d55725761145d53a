// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The program as a screen reader meets it on a Linux desktop: started on an X server (Xvfb) with a
// session bus and a tray host, Qt's AT-SPI bridge always on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON),
// and read over the real accessibility bus that the session bus starts (at-spi-bus-launcher, its
// bus and the registry), with the calls Orca makes: the sign-in screen's fields and button by name
// and role, the e-mail field's text and none of the password field's (the typed password is
// nowhere on the bus). One start, ended through the tray menu's "Exit".
#include "common/desktop_session.h"
#include "common/wait_until.h"
#include "programs/companion_program.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva::test;

namespace {

const QString accessibleInterface = u"org.a11y.atspi.Accessible"_s;
// AT-SPI's state bits (AtspiStateType).
constexpr int stateEnabled = 8;
constexpr int stateFocusable = 11;
constexpr int stateSensitive = 24;

struct Node
{
    QString service;
    QString path;
    QString role; // AT-SPI's role name: "push button", "password text", ...
    QString name;
    quint64 states = 0;
    QStringList interfaces;

    [[nodiscard]] bool has(int state) const { return (states >> state) & 1U; }
};

// The launcher where Debian and others put it.
QString busLauncher()
{
    for (const QString &folder : {u"/usr/libexec"_s, u"/usr/lib/at-spi2-core"_s, u"/usr/lib/at-spi2"_s}) {
        const QString path = folder + u"/at-spi-bus-launcher"_s;
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return QStandardPaths::findExecutable(u"at-spi-bus-launcher"_s);
}

class AccessibilityBus
{
public:
    explicit AccessibilityBus(QDBusConnection connection) : _bus(std::move(connection)) {}

    QDBusMessage call(const QString &service, const QString &path, const QString &interface,
                      const QString &method, const QVariantList &arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return _bus.call(message, QDBus::Block, 10000);
    }

    [[nodiscard]] QList<std::pair<QString, QString>> children(const QString &service, const QString &path) const
    {
        QList<std::pair<QString, QString>> found;
        const QDBusMessage reply = call(service, path, accessibleInterface, u"GetChildren"_s);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return found;
        const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString childService;
            QDBusObjectPath childPath;
            list.beginStructure();
            list >> childService >> childPath;
            list.endStructure();
            found.append({childService, childPath.path()});
        }
        list.endArray();
        return found;
    }

    [[nodiscard]] Node node(const QString &service, const QString &path) const
    {
        Node node{service, path, {}, {}, 0, {}};
        QDBusMessage reply = call(service, path, accessibleInterface, u"GetRoleName"_s);
        if (reply.type() == QDBusMessage::ReplyMessage)
            node.role = reply.arguments().value(0).toString();
        reply = call(service, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s, {accessibleInterface, u"Name"_s});
        if (reply.type() == QDBusMessage::ReplyMessage)
            node.name = reply.arguments().value(0).value<QDBusVariant>().variant().toString();
        reply = call(service, path, accessibleInterface, u"GetState"_s);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            const QDBusArgument bits = reply.arguments().value(0).value<QDBusArgument>();
            QList<quint32> words;
            bits >> words;
            for (int i = 0; i < words.size() && i < 2; ++i)
                node.states |= quint64(words.at(i)) << (32 * i);
        }
        reply = call(service, path, accessibleInterface, u"GetInterfaces"_s);
        if (reply.type() == QDBusMessage::ReplyMessage)
            node.interfaces = reply.arguments().value(0).toStringList();
        return node;
    }

    // The tree below the node, depth first (the node itself first).
    void walk(const QString &service, const QString &path, QList<Node> &nodes, int depth = 0) const
    {
        if (depth > 60)
            return;
        nodes.append(node(service, path));
        for (const auto &[childService, childPath] : children(service, path))
            walk(childService, childPath, nodes, depth + 1);
    }

    // The text a screen reader reads from a node's Text interface.
    [[nodiscard]] QString text(const Node &node) const
    {
        const QDBusMessage reply = call(node.service, node.path, u"org.a11y.atspi.Text"_s, u"GetText"_s, {0, -1});
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
    }

    // The application of the process with this id, as the registry lists it; empty when not
    // (yet) there.
    [[nodiscard]] QString applicationOf(qint64 processId) const
    {
        for (const auto &[service, path] : children(u"org.a11y.atspi.Registry"_s, u"/org/a11y/atspi/accessible/root"_s)) {
            const QDBusReply<uint> pid = _bus.interface()->servicePid(service);
            if (pid.isValid() && qint64(pid.value()) == processId)
                return service;
        }
        return QString();
    }

private:
    QDBusConnection _bus;
};

const Node *find(const QList<Node> &nodes, const QString &role, const QString &name)
{
    for (const Node &node : nodes) {
        if (node.role == role && node.name == name)
            return &node;
    }
    return nullptr;
}

QString describe(const QList<Node> &nodes)
{
    QStringList lines;
    for (const Node &node : nodes)
        lines.append(node.role + u" \""_s + node.name + u'"');
    return lines.join(u"; "_s);
}

} // namespace

class AccessibilityBusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signInScreenOverTheBus()
    {
        if (busLauncher().isEmpty())
            QSKIP("at-spi-bus-launcher (at-spi2-core) is not installed: there is no accessibility bus to read");
        for (const QString &helper : {u"Xvfb"_s, u"dbus-daemon"_s}) {
            if (QStandardPaths::findExecutable(helper).isEmpty())
                QSKIP(qPrintable(helper + u" is not installed: no desktop to start the program on"_s));
        }
        DesktopSession desktop;
        const QString failure = desktop.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // The accessibility bus, found as a screen reader finds it: the session bus starts it.
        const QDBusMessage address = desktop.connection().call(
            QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s, u"GetAddress"_s),
            QDBus::Block, 30000);
        if (address.type() != QDBusMessage::ReplyMessage || address.arguments().value(0).toString().isEmpty())
            QSKIP(qPrintable(u"the accessibility bus did not start: "_s + address.errorMessage()));
        const QDBusConnection connection =
            QDBusConnection::connectToBus(address.arguments().value(0).toString(), u"a11y"_s);
        if (!connection.isConnected())
            QSKIP(qPrintable(u"the accessibility bus cannot be reached: "_s + connection.lastError().message()));
        const AccessibilityBus bus(connection);

        CompanionProgram program({.authHost = u"127.0.0.1:9"_s,
                                  .cloudHost = u"127.0.0.1:9"_s,
                                  .platform = u"xcb"_s,
                                  .display = desktop.display,
                                  .sessionBus = desktop.sessionBus,
                                  .environment = {{u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s}}});
        QVERIFY2(program.start(), qPrintable(program.log()));
        QVERIFY2(program.ui().waitUntil([&] { return program.ui().exists(u"Sign in"_s); }, 60000), qPrintable(program.log()));
        const QString email = u"scorer@example.org"_s;
        const QString secret = u"long leg 2 slip"_s;
        QVERIFY2(program.ui().type(u"Email"_s, email), program.ui().lastError().constData());
        QVERIFY2(program.ui().type(u"Password"_s, secret), program.ui().lastError().constData());

        QString application;
        QVERIFY2(pollUntil([&] { return !(application = bus.applicationOf(program.processId())).isEmpty(); }, 30000, 100),
                 qPrintable(program.log()));
        QList<Node> tree;
        QVERIFY(pollUntil([&] {
            tree.clear();
            bus.walk(application, u"/org/a11y/atspi/accessible/root"_s, tree);
            return find(tree, u"push button"_s, u"Sign in"_s) != nullptr;
        }, 30000, 100));

        const Node *signIn = find(tree, u"push button"_s, u"Sign in"_s);
        QVERIFY(signIn->has(stateEnabled) && signIn->has(stateSensitive) && signIn->has(stateFocusable));
        const Node *emailField = find(tree, u"text"_s, u"Email"_s);
        QVERIFY2(emailField, qPrintable(describe(tree)));
        QCOMPARE(bus.text(*emailField), email);
        // The password field: named, and without text (Qt 6.4's bridge calls it a text).
        const Node *passwordField = find(tree, u"text"_s, u"Password"_s);
        QVERIFY2(passwordField, qPrintable(describe(tree)));
        QVERIFY(passwordField->has(stateEnabled));
        QCOMPARE(bus.text(*passwordField), QString());
        for (const Node &node : tree) {
            QVERIFY2(!node.name.contains(secret), qPrintable(node.role));
            if (node.interfaces.contains(u"org.a11y.atspi.Text"_s))
                QVERIFY2(!bus.text(node).contains(secret), qPrintable(node.role + u' ' + node.name));
        }

        QCOMPARE(program.exitThroughTray(), 0);
    }
};

QTEST_GUILESS_MAIN(AccessibilityBusTest)
#include "accessibility_bus_test.moc"
