// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The automation driver over its socket, against a small scene with the kinds of controls the
// screens use: buttons (one disabled, one hidden), text fields (one hidden entry), a switch, a
// drop-down list and a button that must be scrolled to; the window's close; and the exit through
// the tray's menu.
#include "common/wait_until.h"
#include "automation/automation_driver.h"
#include "shell/scoriva_dudu_app_state.h"

#include "app/shell/fake_tray_icon.h"
#include "common/automation_client.h"

#include <QFileInfo>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

// The scene gives the driver one item per case. Save counts clicks, Locked is disabled and Hidden
// is invisible. One Email label is ignored by accessibility, and the second text field echoes as a
// password. Far away sits below a 1500-pixel spacer in a 2000-pixel Flickable, so it starts
// outside the 300-pixel window's view.
const QByteArray scene = "import QtQuick\n"
                         "import QtQuick.Controls\n"
                         "ApplicationWindow {\n"
                         "  width: 400; height: 300; visible: true\n"
                         "  property int clicks: 0\n"
                         "  property string submitted\n"
                         "  Flickable {\n"
                         "    anchors.fill: parent\n"
                         "    contentHeight: 2000\n"
                         "    Column {\n"
                         "      width: parent.width\n"
                         "      Text { text: \"Clicked \" + clicks }\n"
                         "      Button { text: \"Save\"; Accessible.name: text; onClicked: clicks++ }\n"
                         "      Button { text: \"Locked\"; Accessible.name: text; enabled: false }\n"
                         "      Button { text: \"Hidden\"; Accessible.name: text; visible: false }\n"
                         "      Label { text: \"Email\"; Accessible.ignored: true }\n"
                         "      Label { text: \"Email\"; Accessible.name: text }\n"
                         "      TextField { placeholderText: \"Email\"; Accessible.name: \"Email\";"
                         "                  objectName: \"email\"; width: 300;"
                         "                  onAccepted: submitted = text }\n"
                         "      Label { text: \"Password\" }\n"
                         "      TextField { Accessible.name: \"Password\"; echoMode: TextInput.Password;"
                         "                  width: 300 }\n"
                         "      Switch { text: \"Remember\"; Accessible.name: text }\n"
                         "      ComboBox { Accessible.name: \"Colour\"; model: [\"Lumora\", \"Red\", \"Amber\"] }\n"
                         "      Text { text: \"Submitted: \" + submitted }\n"
                         "      Item { width: 1; height: 1500 }\n"
                         "      Button { text: \"Far away\"; Accessible.name: text; onClicked: clicks += 10 }\n"
                         "    }\n"
                         "  }\n"
                         "}\n";

} // namespace

// Each test function runs between init and cleanup. Every one gets a fresh driver, engine, window
// and client connection on the same socket path in one temporary folder.
class AutomationDriverTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Held by pointer so that cleanup can destroy the engine before the driver and init can build
    // both anew.
    std::unique_ptr<QQmlApplicationEngine> _engine;
    std::unique_ptr<AutomationDriver> _driver;
    test::AutomationClient _client;
    // The scene's root window, set by init; the engine owns it as its root object.
    QQuickWindow *_window = nullptr;

    QString socketPath() const { return _dir.filePath(u"automation"_s); }

private Q_SLOTS:
    // Order matters. The driver listens before the scene loads, and the objectCreated connection
    // exists before loadData so the driver is handed the window. The client connects only once the
    // window is exposed.
    void init()
    {
        QVERIFY(_dir.isValid());
        _driver = std::make_unique<AutomationDriver>();
        QVERIFY2(_driver->listen(socketPath()), qPrintable(_driver->errorString()));
        _engine = std::make_unique<QQmlApplicationEngine>();
        QObject::connect(_engine.get(), &QQmlApplicationEngine::objectCreated, _driver.get(),
                         [this](QObject *object) { _driver->setWindow(qobject_cast<QQuickWindow *>(object)); });
        _engine->loadData(scene);
        QCOMPARE(_engine->rootObjects().size(), 1);
        _window = qobject_cast<QQuickWindow *>(_engine->rootObjects().constFirst());
        QVERIFY(_window);
        _window->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        QVERIFY(_client.connectTo(socketPath(), 10000));
    }

    void cleanup()
    {
        // Torn down in the reverse of init's order: the client, then the engine with its window,
        // then the driver.
        _client.disconnect();
        _engine.reset();
        _driver.reset();
    }

    void onlyForThisUser()
    {
        const QFileInfo socket(socketPath());
        QVERIFY(socket.exists());
        // Any group or other read or write bit makes the masked value non-empty and fails the
        // comparison; owner bits are not checked.
        QCOMPARE(socket.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    // With the variable unset, fromEnvironment gives nothing; with it set, it gives a driver that
    // has made its socket at that path.
    void offWithoutTheVariable()
    {
        qunsetenv(AutomationDriver::socketVariable);
        QVERIFY(!AutomationDriver::fromEnvironment());
        const QString path = _dir.filePath(u"from-environment"_s);
        qputenv(AutomationDriver::socketVariable, path.toUtf8());
        const auto driver = AutomationDriver::fromEnvironment();
        // Cleared before the checks, because a failed QVERIFY returns at once and would leave the
        // variable set for the later tests.
        qunsetenv(AutomationDriver::socketVariable);
        QVERIFY(driver);
        QVERIFY(QFileInfo::exists(path));
    }

    // A stale socket is replaced, but no other file is ever removed for one.
    void replacesOnlyASocket()
    {
        // A second driver takes over the path where init's driver already made its socket.
        AutomationDriver again;
        QVERIFY2(again.listen(socketPath()), qPrintable(again.errorString()));
        const QString file = _dir.filePath(u"not-a-socket"_s);
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("kept");
        plain.close();
        AutomationDriver refused;
        // A path holding a regular file is refused with this message, and the file's content
        // survives unchanged.
        QVERIFY(!refused.listen(file));
        QCOMPARE(refused.errorString(), file + u" exists and is not a socket."_s);
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QCOMPARE(plain.readAll(), QByteArray("kept"));
    }

    // Found and enabled follow the scene. The hidden button and an unknown name are not found at
    // all, while Far away is found even though it lies outside the view.
    void findsVisibleItemsByAccessibleName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("button") << u"Save"_s << true << true;
        QTest::newRow("disabled button") << u"Locked"_s << true << false;
        QTest::newRow("hidden button") << u"Hidden"_s << false << false;
        QTest::newRow("scrolled away") << u"Far away"_s << true << true;
        QTest::newRow("unknown") << u"Nothing"_s << false << false;
    }
    void findsVisibleItemsByAccessibleName()
    {
        QFETCH(QString, name);
        QFETCH(bool, found);
        QFETCH(bool, enabled);
        const QJsonObject answer = _client.find(name);
        QCOMPARE(answer.value(u"found"_s).toBool(), found);
        // A found name matches exactly one item, and the reported text equals the name because
        // each button's accessible name is its text.
        QCOMPARE(answer.value(u"count"_s).toInt(), found ? 1 : 0);
        if (found) {
            QCOMPARE(answer.value(u"enabled"_s).toBool(), enabled);
            QCOMPARE(answer.value(u"text"_s).toString(), name);
            QCOMPARE(answer.value(u"visible"_s).toBool(), true);
        }
    }

    // Two mouse clicks give 2 and the key press gives 3. Far away adds 10, giving 13, which shows
    // it was scrolled into reach and clicked.
    void clicksWithTheMouse()
    {
        QVERIFY2(_client.click(u"Save"_s), _client.lastError().constData());
        QVERIFY2(_client.click(u"Save"_s), _client.lastError().constData());
        QCOMPARE(_window->property("clicks").toInt(), 2);
        QVERIFY(_client.texts().contains(u"Clicked 2"_s));
        // The same with the Space key while the button has the focus.
        _client.must({{u"command"_s, u"click"_s}, {u"name"_s, u"Save"_s}, {u"key"_s, true}});
        QCOMPARE(_window->property("clicks").toInt(), 3);
        // Scrolled into view first.
        QVERIFY2(_client.click(u"Far away"_s), _client.lastError().constData());
        QCOMPARE(_window->property("clicks").toInt(), 13);
    }

    // Each row must be refused with its exact error text. The disabled and hidden buttons are
    // refused just as a user could not click them.
    void refusesWhatAUserCannotDo_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("error");
        QTest::newRow("disabled") << QJsonObject{{u"command"_s, u"click"_s}, {u"name"_s, u"Locked"_s}}
                                  << u"\"Locked\" is disabled."_s;
        QTest::newRow("hidden") << QJsonObject{{u"command"_s, u"click"_s}, {u"name"_s, u"Hidden"_s}}
                                << u"No visible item \"Hidden\"."_s;
        QTest::newRow("no name") << QJsonObject{{u"command"_s, u"get"_s}} << u"The request names no item."_s;
        QTest::newRow("unknown command") << QJsonObject{{u"command"_s, u"fly"_s}} << u"Unknown command \"fly\"."_s;
        QTest::newRow("unknown key") << QJsonObject{{u"command"_s, u"key"_s}, {u"key"_s, u"Nokey"_s}}
                                     << u"Unknown key \"Nokey\"."_s;
        QTest::newRow("exit without shell") << QJsonObject{{u"command"_s, u"exit"_s}} << u"There is no shell to exit."_s;
    }
    void refusesWhatAUserCannotDo()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, error);
        const QJsonObject answer = _client.request(request);
        QCOMPARE(answer.value(u"ok"_s).toBool(), false);
        QCOMPARE(answer.value(u"error"_s).toString(), error);
        // No row may click anything, so the counter stays at 0 after every refusal.
        QCOMPARE(_window->property("clicks").toInt(), 0);
    }

    // A raw socket bypasses the client so that a line which is not JSON reaches the driver; the
    // answer is still one JSON line.
    void answersALineThatIsNoRequest()
    {
        QLocalSocket raw;
        raw.connectToServer(socketPath());
        QVERIFY(raw.waitForConnected(5000));
        raw.write("not json\n");
        // The answer comes back through the event loop, so the test polls until a whole line can
        // be read.
        QVERIFY(scoriva::test::pollUntil([&] { return raw.canReadLine(); }, 10000));
        const QJsonObject answer = QJsonDocument::fromJson(raw.readLine()).object();
        QCOMPARE(answer.value(u"ok"_s).toBool(), false);
        QCOMPARE(answer.value(u"error"_s).toString(), u"A request is one JSON object on one line."_s);
    }

    void typesAndPressesKeys()
    {
        QVERIFY2(_client.type(u"Email"_s, u"scorer@demo-scoriva.test"_s), _client.lastError().constData());
        QCOMPARE(_client.text(u"Email"_s), u"scorer@demo-scoriva.test"_s);
        QVERIFY2(_client.type(u"Email"_s, u"x@y.z"_s), _client.lastError().constData());
        QCOMPARE(_client.text(u"Email"_s), u"x@y.z"_s);
        QVERIFY2(_client.type(u"Email"_s, u"q"_s, false), _client.lastError().constData());
        QCOMPARE(_client.text(u"Email"_s), u"x@y.zq"_s);
        QVERIFY(_client.find(u"Email"_s).value(u"focus"_s).toBool());
        QVERIFY2(_client.key(u"Return"_s), _client.lastError().constData());
        QCOMPARE(_window->property("submitted").toString(), u"x@y.zq"_s);
        // On to the next field with Tab, and typed where the focus is.
        QVERIFY2(_client.key(u"Tab"_s), _client.lastError().constData());
        QVERIFY2(_client.type(QString(), u"abc"_s), _client.lastError().constData());
        QCOMPARE(_client.text(u"Email"_s), u"x@y.zq"_s);
        QCOMPARE(_client.text(u"Password"_s).size(), 3);
        // A hidden entry reads as the field shows it.
        QVERIFY2(_client.type(u"Password"_s, u"secret"_s), _client.lastError().constData());
        // secret has six characters, so six characters are shown, none of them the word itself,
        // and no shown text anywhere holds it.
        const QString shown = _client.text(u"Password"_s);
        QCOMPARE(shown.size(), 6);
        QVERIFY(!shown.contains(u"secret"_s));
        QVERIFY(!_client.texts().contains(u"secret"_s));
    }

    void switchesAndPicks()
    {
        // The switch's checked state is read through find, and one click turns it from false to
        // true.
        QCOMPARE(_client.find(u"Remember"_s).value(u"checked"_s).toBool(), false);
        QVERIFY2(_client.click(u"Remember"_s), _client.lastError().constData());
        QCOMPARE(_client.find(u"Remember"_s).value(u"checked"_s).toBool(), true);

        QCOMPARE(_client.find(u"Colour"_s).value(u"currentText"_s).toString(), u"Lumora"_s);
        // Clicking the combo box opens its list. The entry and the resulting choice are both
        // awaited rather than checked at once.
        QVERIFY2(_client.click(u"Colour"_s), _client.lastError().constData());
        // The open list's entries, by their text.
        QVERIFY(_client.waitUntil([&] { return _client.find(u"Amber"_s, true).value(u"found"_s).toBool(); }, 10000));
        QVERIFY2(_client.click(u"Amber"_s, true), _client.lastError().constData());
        QVERIFY(_client.waitUntil(
            [&] { return _client.find(u"Colour"_s).value(u"currentText"_s).toString() == u"Amber"_s; }, 10000));
    }

    void drawsAndPictures()
    {
        // firstFrame is 0 until the window has drawn. After that it is a time in milliseconds
        // since the epoch, which cannot lie in the future.
        QVERIFY(_client.waitUntil([&] { return _client.firstFrame() > 0; }, 10000));
        QVERIFY(_client.firstFrame() <= QDateTime::currentMSecsSinceEpoch());
        const QString path = _dir.filePath(u"window.png"_s);
        QVERIFY2(_client.screenshot(path), _client.lastError().constData());
        const QImage image(path);
        // The picture has the scene's 400 by 300 size.
        QCOMPARE(image.size(), QSize(400, 300));
    }

    // "close" is the window's close button: the shell hides the window to the tray, or
    // minimises it where there is no tray.
    void closesAsTheCloseButtonDoes_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray") << false;
    }
    // With a tray, the close hides the window, so visible and minimized both read false. Without
    // one, the window stays visible and is minimized, so both read true.
    void closesAsTheCloseButtonDoes()
    {
        QFETCH(bool, trayAvailable);
        // The shell gets a fake tray that reports trayAvailable and an exit callback that ignores
        // the code, and it is started on the scene's window.
        ScorivaDuduAppState shell(std::make_unique<test::FakeTrayIcon>(trayAvailable), [](int) {});
        shell.start(_window);
        QJsonObject state = _client.must({{u"command"_s, u"window"_s}});
        QVERIFY(state.value(u"visible"_s).toBool());
        QVERIFY(!state.value(u"minimized"_s).toBool());
        state = _client.must({{u"command"_s, u"close"_s}});
        QVERIFY2(state.value(u"ok"_s).toBool(), _client.lastError().constData());
        QCOMPARE(state.value(u"visible"_s).toBool(), !trayAvailable);
        QCOMPARE(state.value(u"minimized"_s).toBool(), !trayAvailable);
        QCOMPARE(_window->isVisible(), !trayAvailable);
    }

    void exitsThroughTheTrayMenu()
    {
        QList<int> codes;
        auto tray = std::make_unique<test::FakeTrayIcon>(true);
        // The exit callback records every code, and the before-exit coroutine marks that it ran.
        ScorivaDuduAppState shell(std::move(tray), [&codes](int code) { codes.append(code); });
        bool beforeExitRan = false;
        shell.registerBeforeExit([&beforeExitRan]() -> QCoro::Task<> {
            beforeExitRan = true;
            co_return;
        });
        // Without a shell set, the driver answers exit with "There is no shell to exit.", as the
        // refusal rows show.
        _driver->setShell(&shell);
        QVERIFY2(_client.exitThroughTray(), _client.lastError().constData());
        // The exit completes only after the request returns, so the test polls for a code. It then
        // expects exactly one code, 0, a before-exit step that ran, and a tray icon no longer
        // shown.
        QVERIFY(scoriva::test::pollUntil([&] { return !codes.isEmpty(); }, 10000));
        QCOMPARE(codes, QList<int>{0});
        QVERIFY(beforeExitRan);
        QVERIFY(!shell.tray().isShown());
    }
};

// QTEST_MAIN makes the application object that the engine and windows need, then runs every
// private slot as a test.
QTEST_MAIN(AutomationDriverTest)
#include "automation_driver_test.moc"
