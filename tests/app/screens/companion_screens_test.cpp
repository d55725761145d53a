// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The program's screens as a user meets them, with the real QML offscreen, a real session against
// the Firebase Auth emulator and real controllers on the local cloud: the gate's screen for each
// kind of account (and the progress screen, never the access notice, while the profile is read),
// the theme of each screen, signing in (the busy button, a refusal with the fields kept), the home
// screen made afresh for another user or club, the status card's rules while sharing (a failure in
// the error colour, the last-sent line), the tray's picture and tooltip, signing out while
// sharing, the displays card's rows and snackbars (and hundreds of displays: those showing the
// score first, a field to find one, the wheel going on to the page), the switches in the
// platform's words, the keyboard's way through the screens, what assistive technology reads of
// them, and a layout that stays put: no control moves under the pointer, the page does not scroll
// by itself, and nothing is left drawn over the app bar.
#include "app/screens/accessible_tree.h"
#include "app/screens/screen_fixture.h"
#include "app/screens/screen_program.h"
#include "app/shell/fake_tray_icon.h"
#include "common/auth_emulator_fixture.h"
#include "common/await_task.h"
#include "common/cloud_emulator_fixture.h"
#include "common/test_data.h"
#include "features/score_sources/domain/bluetooth_capture.h"
#include "scoriva_dudu_main.h"
#include "screens/companion_cards.h"
#include "screens/companion_gate.h"
#include "screens/companion_home_options.h"
#include "screens/companion_home_state.h"

#include "core/completion_latch.h"
#include "core/preference_store.h"
#include "theme/lumora_theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QPointer>
#include <QQmlEngineExtensionPlugin>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <limits>

Q_IMPORT_QML_PLUGIN(Scoriva_AppPlugin)

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;
using Screen = CompanionGate::Screen;

namespace {

const QString password = u"pitch and roll 9"_s;

QJsonObject memberOf(const char *club, const char *clubName, const char *role, const char *status = "active")
{
    const QString clubId = QString::fromLatin1(club);
    return QJsonObject{{u"workspaceName"_s, u"Workspace"_s},
                       {u"primaryClubId"_s, clubId},
                       {u"memberships"_s, QJsonObject{{clubId, QJsonObject{{u"clubName"_s, QString::fromUtf8(clubName)},
                                                                           {u"role"_s, QString::fromLatin1(role)},
                                                                           {u"status"_s, QString::fromLatin1(status)}}}}}};
}

// A credential store whose reads wait until the test opens `gate`: a start-up that takes its time.
class HeldCredentialStore : public InMemoryCredentialStore
{
public:
    HeldCredentialStore(std::shared_ptr<Contents> contents, std::shared_ptr<CompletionLatch> gate)
        : InMemoryCredentialStore(std::move(contents)), _gate(std::move(gate))
    {
    }

    QCoro::Task<std::optional<QByteArray>> read(QString key) override
    {
        const std::shared_ptr<CompletionLatch> gate = _gate;
        co_await gate->wait();
        co_return co_await InMemoryCredentialStore::read(std::move(key));
    }

private:
    std::shared_ptr<CompletionLatch> _gate;
};

// The program's Bluetooth capture as a test plays it: each call and each change the test makes
// leads to the state it names, told as the service tells it.
class PlayedCapture : public BluetoothCapture
{
public:
    [[nodiscard]] BluetoothCaptureState state() const override { return current; }
    BluetoothCaptureState start() override
    {
        return set({BluetoothCaptureStatus::Listening, captureDetail::waitingForPhone});
    }
    BluetoothCaptureState stop() override { return set({BluetoothCaptureStatus::Stopped, captureDetail::off}); }
    BluetoothCaptureState set(BluetoothCaptureState state)
    {
        current = std::move(state);
        Q_EMIT statusChanged(current);
        return current;
    }

    BluetoothCaptureState current;
};

// A Bluetooth capture that listens as soon as it is started, as the runner's does once the phone
// may connect.
class ListeningCapture : public BluetoothCapture
{
public:
    BluetoothCaptureState state() const override { return _state; }
    BluetoothCaptureState start() override
    {
        _state = {BluetoothCaptureStatus::Listening, captureDetail::waitingForPhone};
        return _state;
    }
    BluetoothCaptureState stop() override
    {
        _state = {BluetoothCaptureStatus::Stopped, captureDetail::off};
        return _state;
    }

private:
    BluetoothCaptureState _state{BluetoothCaptureStatus::Stopped, captureDetail::off};
};

// What the scorer does in the layout test's rows.
enum class Action {
    StartSharing,
    Outage,
    DisplayNotice,
    ChooseFileCancelled,
    SourceToBluetooth,
    StartListening,
    SourceToPcsPro,
    DropDownByMouse,
    DropDownByKeyboard,
};

// The description Accessible gave the item (a display's button: the display's name), or empty.
QString accessibleDescription(const QQuickItem *item)
{
    for (const QObject *child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child->property("description").toString();
    }
    return QString();
}

// Where each control of the page that the scorer can press stands in the window, by a name that
// stays while its label changes in place (a display's button by the display's name).
QMap<QString, QRectF> controlPlaces(QQuickItem *page)
{
    QMap<QString, QRectF> places;
    for (QQuickItem *item : shownItems(page)) {
        if (!item->inherits("QQuickAbstractButton") && !item->inherits("QQuickComboBox")
            && !item->inherits("QQuickTextField"))
            continue;
        QString name = item->objectName() == u"displayButton"_s ? item->objectName() : accessibleName(item);
        if (name.isEmpty())
            name = item->objectName();
        name += u" | "_s + accessibleDescription(item);
        QString key = name;
        for (int n = 2; places.contains(key); ++n)
            key = name + u" #"_s + QString::number(n);
        places.insert(key, item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
    }
    return places;
}

// The controls found in both that changed place (not those only resized in place, with one edge
// kept, as a button whose label changed), with how far; those whose top was below `changesBelow`
// before are left out.
QStringList movedControls(const QMap<QString, QRectF> &before, const QMap<QString, QRectF> &after,
                          qreal changesBelow)
{
    QStringList moved;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()) || it.value().top() >= changesBelow)
            continue;
        const QRectF was = it.value();
        const QRectF now = after.value(it.key());
        const bool sameTop = qAbs(was.top() - now.top()) < 0.5;
        const bool edgeKept = qAbs(was.left() - now.left()) < 0.5 || qAbs(was.right() - now.right()) < 0.5;
        if (!sameTop || !edgeKept)
            moved << u"%1 by (%2, %3)"_s.arg(it.key()).arg(now.left() - was.left()).arg(now.top() - was.top());
    }
    return moved;
}

// Closes the open list of a drop-down: by mouse, picking the entry already chosen again; by
// keyboard, with Escape. False when the chosen entry is not in the list.
bool closeDropDown(QQuickWindow *window, QQuickItem *dropDown, QObject *popup, bool byMouse)
{
    if (byMouse) {
        auto *entries = popup->property("contentItem").value<QQuickItem *>();
        QQuickItem *chosen = nullptr;
        QMetaObject::invokeMethod(entries, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, chosen),
                                  Q_ARG(int, dropDown->property("currentIndex").toInt()));
        if (!chosen)
            return false;
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          chosen->mapToScene(QPointF(chosen->width() / 2, chosen->height() / 2)).toPoint());
    } else {
        QTest::keyClick(window, Qt::Key_Escape);
    }
    waitUntil([popup] { return !popup->property("visible").toBool(); });
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Action)

class CompanionScreensTest : public QObject
{
    Q_OBJECT

    AuthEmulatorFixture _auth;
    CloudEmulatorFixture _cloud;
    int _accounts = 0;
    // The layout rows' capture, program and count (the last row ends the program).
    ListeningCapture _capture;
    struct Program;
    std::unique_ptr<Program> _steady;
    int _layoutRows = 0;
    int _layoutRowsRun = 0;

    // One run of the program: its entry with the screen tree, pointed at the emulators, with its
    // own preferences and scoreboard file.
    struct Program : ScreenProgram
    {
        [[nodiscard]] CompanionHomeState *home() const { return gate()->home(); }
        [[nodiscard]] FakeTrayIcon &tray() const { return static_cast<FakeTrayIcon &>(main->shell().tray()); }
        // The shown text item with that object name, or null.
        [[nodiscard]] QQuickItem *shownObject(const QString &objectName) const
        {
            for (QQuickItem *item : itemsWithObjectName(root(), objectName)) {
                if (shown(item))
                    return item;
            }
            return nullptr;
        }
        [[nodiscard]] bool shows(const QString &text) const { return showsText(root(), text); }
        // Whether the Bluetooth card is on the home screen.
        [[nodiscard]] bool showsBluetoothCard() const
        {
            for (QQuickItem *item : shownItems(root())) {
                if (QByteArray(item->metaObject()->className()).startsWith("BluetoothProbeCard"))
                    return true;
            }
            return false;
        }

        void writeScore(int runs) const
        {
            QSaveFile file(scoreboardFile);
            if (!file.open(QIODevice::WriteOnly) || file.write(scoreboardXml(runs)) < 0 || !file.commit())
                throw std::runtime_error("cannot write the scoreboard file");
        }
    };

    // `hold`: the credential store answers only once it is set.
    std::unique_ptr<Program> start(std::shared_ptr<CompletionLatch> hold = nullptr)
    {
        return startScreenProgram<Program>(
            [this, hold](Program &program) {
                FirebasePlatform platform = _auth.platform(program.store);
                if (hold) {
                    platform.credentialStore = [store = program.store, hold] {
                        return std::make_unique<HeldCredentialStore>(store, hold);
                    };
                }
                program.registry = std::make_unique<FirebaseAppRegistry>(platform);
                return std::make_unique<LumoraSessionController>(*program.registry, defaultFirebaseOptions(),
                                                                 _cloud.endpoint());
            },
            false,
            [] {
                CompanionUpdateOptions o;
                o.channel = {}; // no update host: nothing is fetched
                return o;
            });
    }

    // A new account whose profile record is `profile` (none when empty); its e-mail address.
    QString account(const QJsonObject &profile, QString *uid = nullptr)
    {
        ++_accounts;
        const QString email = u"screens%1@example.org"_s.arg(_accounts);
        const QString id = _auth.createAccount(email, password, u"screens-%1"_s.arg(_accounts));
        if (!profile.isEmpty())
            _cloud.emulator().setValue(u"users/"_s + id, profile);
        if (uid)
            *uid = id;
        return email;
    }

    // A started program with a signed-in editor of `club` on its home screen.
    std::unique_ptr<Program> atHome(const char *club = "town", const char *clubName = "Town CC")
    {
        const QString email = account(memberOf(club, clubName, "editor"));
        auto program = start();
        program->settle();
        program->signIn(email, password);
        if (program->settle() != Screen::Home)
            throw std::runtime_error("the home screen did not show");
        // The companion's start-up (the file read, the display list) has ended.
        PcsProCompanionController *controller = program->home()->controller();
        waitUntil([controller] { return controller->status() != u"Starting companion…"_s && !controller->busy(); });
        waitUntil([&] { return itemWithObjectName(program->root(), u"homeScreen"_s) != nullptr; });
        return program;
    }

    // The home screen the layout rows share, made by the first: an editor of "steady" with a
    // score, three displays (none showing the feed yet) and a capture that listens when started.
    Program &steadyHome()
    {
        if (_steady)
            return *_steady;
        for (const char *name : {"Alpha board", "Beta board", "gamma board"}) {
            const QString id = u"s-"_s + QString::fromLatin1(name).section(u' ', 0, 0).toLower();
            _cloud.emulator().setValue(u"displayDevices/"_s + id,
                                       QJsonObject{{u"ownerClubId"_s, u"steady"_s},
                                                   {u"friendlyName"_s, QString::fromLatin1(name)},
                                                   {u"currentMatchId"_s, QString()}});
        }
        const QString email = account(memberOf("steady", "Steady CC", "editor"));
        _steady = start();
        _steady->main->services().setBluetoothCapture(&_capture);
        _steady->settle();
        _steady->signIn(email, password);
        if (_steady->settle() != Screen::Home)
            throw std::runtime_error("the home screen did not show");
        PcsProCompanionController *controller = _steady->home()->controller();
        _steady->writeScore(40);
        waitUntil([controller] {
            return controller->score()->hasSnapshot() && !controller->busy() && controller->displays()->devices().size() == 3;
        });
        waitUntil([this] { return itemWithObjectName(_steady->root(), u"homeScreen"_s) != nullptr; });
        return *_steady;
    }

private Q_SLOTS:
    void initTestCase()
    {
        SCORIVA_START_AUTH_EMULATOR(_auth);
        _cloud.start(QJsonObject(), CloudEmulatorFixture::demoRules());
    }

    void cleanupTestCase()
    {
        _steady.reset();
    }

    void decisionOrder_data()
    {
        QTest::addColumn<bool>("initializing");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("role");
        QTest::addColumn<Screen>("screen");
        QTest::newRow("initializing") << true << true << false << true << u"editor"_s << Screen::Progress;
        QTest::newRow("signed out") << false << false << false << true << u"editor"_s << Screen::SignIn;
        QTest::newRow("signed out, a load left over") << false << false << true << false << QString() << Screen::SignIn;
        // Nothing is known about the club yet: no access notice.
        QTest::newRow("profile loading") << false << true << true << false << QString() << Screen::Progress;
        QTest::newRow("editor") << false << true << false << true << u"editor"_s << Screen::Home;
        QTest::newRow("admin") << false << true << false << true << u"admin"_s << Screen::Home;
        QTest::newRow("superadmin") << false << true << false << true << u"superadmin"_s << Screen::Home;
        QTest::newRow("viewer active") << false << true << false << true << u"viewer"_s << Screen::AccessRequired;
        QTest::newRow("admin inactive") << false << true << false << false << u"admin"_s << Screen::AccessRequired;
        QTest::newRow("no membership") << false << true << false << false << QString() << Screen::AccessRequired;
    }

    void decisionOrder()
    {
        QFETCH(bool, initializing);
        QFETCH(bool, signedIn);
        QFETCH(bool, loading);
        QFETCH(bool, active);
        QFETCH(QString, role);
        QFETCH(Screen, screen);
        QCOMPARE(CompanionGate::decide(initializing, signedIn, loading, active, role), screen);
    }

    // Right after a correct sign-in, while the profile is read (slowly here), the progress screen
    // says what it waits for; the access notice never shows for an account that qualifies. The
    // sign-in and progress screens are dark; the user's light theme comes with the home screen,
    // at once, and goes at once with the sign-out.
    void progressWhileTheProfileLoads_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<Screen>("ending");
        QTest::newRow("editor") << u"editor"_s << Screen::Home;
        QTest::newRow("viewer") << u"viewer"_s << Screen::AccessRequired;
    }

    void progressWhileTheProfileLoads()
    {
        QFETCH(QString, role);
        QFETCH(Screen, ending);
        QJsonObject profile = memberOf("town", "Town CC", role.toLatin1().constData());
        profile.insert(u"preferences"_s, QJsonObject{{u"themeMode"_s, u"light"_s}});
        const QString email = account(profile);
        auto program = start();
        QCOMPARE(program->settle(), Screen::SignIn);
        LumoraTheme *theme = program->theme();
        QVERIFY(theme);
        QVERIFY(theme->dark());
        QCOMPARE(program->tray().toolTip, u"Scoriva Dudu — signed out"_s);

        QList<Screen> seen;
        bool themeEasedIntoNewScreen = false;
        connect(program->gate(), &CompanionGate::screenChanged, this, [&] {
            seen.append(program->gate()->screen());
            // The new screen is made in its own colours, not faded into them.
            if (theme->transitionRunning())
                themeEasedIntoNewScreen = true;
        });
        _cloud.emulator().setLatency(std::chrono::milliseconds(1500));
        program->signIn(email, password);
        waitUntil([&] { return program->session().loadingProfile(); });
        QCOMPARE(program->gate()->screen(), Screen::Progress);
        waitUntil([&] { return program->shownObject(u"progressText"_s) != nullptr; });
        QCOMPARE(program->shownObject(u"progressText"_s)->property("text").toString(), u"Loading your club…"_s);
        QVERIFY(!program->shows(u"An active club scorer or administrator account is required."_s));
        QCOMPARE(program->tray().toolTip, u"Scoriva Dudu — loading your club…"_s);
        QVERIFY(theme->dark());
        const Screen settled = program->settle();
        _cloud.emulator().setLatency(std::chrono::milliseconds(0));
        QCOMPARE(settled, ending);
        QCOMPARE(seen, (QList<Screen>{Screen::Progress, ending}));
        QVERIFY(!themeEasedIntoNewScreen);
        QVERIFY(!theme->dark());
        QCOMPARE(theme->colors(), LumoraTheme::lightColors());

        click(program->named(u"Sign out"_s));
        waitUntil([&] { return program->gate()->screen() == Screen::SignIn && !program->session().busy(); });
        QVERIFY(theme->dark());
        QVERIFY(!theme->transitionRunning());
        QCOMPARE(theme->colors(), LumoraTheme::darkColors());
    }

    void progressWhileStarting()
    {
        const auto hold = std::make_shared<CompletionLatch>();
        auto program = start(hold);
        bool actionRan = false;
        program->main->shell().registerBeforeExit([&actionRan]() -> QCoro::Task<> {
            actionRan = true;
            co_return;
        });
        QCoreApplication::processEvents();
        QVERIFY(program->session().initializing());
        QCOMPARE(program->gate()->screen(), Screen::Progress);
        QVERIFY(itemWithObjectName(program->root(), u"progressScreen"_s));
        QVERIFY(!itemsNamed(program->root(), u"Loading"_s).isEmpty());
        QVERIFY(itemsNamed(program->root(), u"Sign in"_s).isEmpty());
        // The progress screen leaves the shell's close action alone.
        QVERIFY(program->main->shell().hasBeforeExit());
        hold->set();
        QCOMPARE(program->settle(), Screen::SignIn);
        QVERIFY(shown(itemNamed(program->root(), u"Sign in"_s)));
        QVERIFY(!program->main->shell().hasBeforeExit());
    }

    void gateForAccount_data()
    {
        QTest::addColumn<QJsonObject>("profile");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("message");
        QTest::addColumn<QString>("advice"); // on the access notice: why, and whom to ask
        QTest::newRow("editor active") << memberOf("town", "Town CC", "editor") << u"homeScreen"_s << false
                                       << QString();
        QTest::newRow("viewer active")
            << memberOf("town", "Town CC", "viewer") << u"accessRequiredScreen"_s << false
            << u"You are a viewer of Town CC. Ask an administrator of Town CC to make you a scorer, or "
               "sign in with your scorer's account."_s;
        QTest::newRow("admin inactive")
            << memberOf("town", "Town CC", "admin", "suspended") << u"accessRequiredScreen"_s << false
            << u"Your membership of Town CC is suspended. Ask an administrator of Town CC to make it active."_s;
        QTest::newRow("no profile") << QJsonObject() << u"accessRequiredScreen"_s << true
                                    << u"This account is not a member of a club. Ask your club's administrator "
                                       "to add you as a scorer in Lumora, or sign in with your scorer's account."_s;
    }

    void gateForAccount()
    {
        QFETCH(QJsonObject, profile);
        QFETCH(QString, screen);
        QFETCH(bool, message);
        QFETCH(QString, advice);
        const QString email = account(profile);
        auto program = start();
        QCOMPARE(program->settle(), Screen::SignIn);
        program->signIn(email, password);
        program->settle();
        waitUntil([&] { return itemWithObjectName(program->root(), screen) != nullptr; });
        for (const QString &other : {u"signInScreen"_s, u"accessRequiredScreen"_s, u"homeScreen"_s, u"progressScreen"_s}) {
            if (other != screen)
                QVERIFY2(!itemWithObjectName(program->root(), other), qPrintable(other));
        }
        const bool home = screen == u"homeScreen"_s;
        QCOMPARE(program->main->shell().hasBeforeExit(), home);
        QCOMPARE(program->home() != nullptr, home);
        if (!home) {
            QVERIFY(program->shows(u"An active club scorer or administrator account is required."_s));
            // Who is signed in, and whom to ask.
            QVERIFY(program->shows(u"Signed in as "_s + email + u'.'));
            QVERIFY2(program->shows(advice), qPrintable(shownTexts(program->root()).join(u" | "_s)));
            QCOMPARE(!program->session().message().isEmpty(), message);
            if (message)
                QVERIFY(program->shows(program->session().message()));
            // The only way on: "Sign out", back to empty fields.
            click(program->named(u"Sign out"_s));
            waitUntil([&] { return program->gate()->screen() == Screen::SignIn && !program->session().busy(); });
            waitUntil([&] { return !itemsNamed(program->root(), u"Email"_s).isEmpty(); });
            QCOMPARE(program->named(u"Email"_s)->property("text").toString(), QString());
            QVERIFY(!program->main->shell().hasBeforeExit());
        }
    }

    void refusedSignInKeepsTheFields()
    {
        const QString email = account(memberOf("town", "Town CC", "editor"));
        auto program = start();
        QCOMPARE(program->settle(), Screen::SignIn);
        QVERIFY(!itemWithObjectName(program->root(), u"signInMessage"_s)->isVisible());
        program->signIn(email, u"not the password"_s);
        // The sign-in runs: the button says so and cannot be pressed again.
        QVERIFY(program->session().busy());
        QQuickItem *busyButton = program->named(u"Signing in…"_s);
        QVERIFY(!busyButton->isEnabled());
        QCOMPARE(program->settle(), Screen::SignIn);
        const QString message = program->session().message();
        QCOMPARE(message, u"The password is invalid or the user does not have a password."_s);
        QQuickItem *shownMessage = itemWithObjectName(program->root(), u"signInMessage"_s);
        QVERIFY(shown(shownMessage));
        QCOMPARE(shownMessage->property("text").toString(), message);
        QCOMPARE(program->named(u"Email"_s)->property("text").toString(), email);
        QCOMPARE(program->named(u"Password"_s)->property("text").toString(), u"not the password"_s);
        QVERIFY(program->named(u"Sign in"_s)->isEnabled());
        QVERIFY(!program->main->shell().hasBeforeExit());
    }

    void signInByKeyboard()
    {
        const QString email = account(memberOf("town", "Town CC", "editor"));
        auto program = start();
        QCOMPARE(program->settle(), Screen::SignIn);
        QQuickWindow *window = program->window();
        // The e-mail field has the focus first; Tab goes on to the password and the button.
        QCOMPARE(focusedName(window), u"Email"_s);
        typeText(window, email);
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(focusedName(window), u"Password"_s);
        typeText(window, password);
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(focusedName(window), u"Sign in"_s);
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(program->settle(), Screen::Home);
    }

    void homeIsNewForAnotherUserOrClub()
    {
        auto program = atHome("town", "Town CC");
        QPointer<CompanionHomeState> first = program->home();
        QPointer<PcsProCompanionController> firstController = first->controller();
        QCOMPARE(first->key(), CompanionGate::homeKey(program->session().uid(), u"town"_s));
        QVERIFY(program->main->shell().hasBeforeExit());
        QVERIFY(program->shows(u"Town CC"_s));
        first->setDebuggerMode(true);

        // Rebuilds for the same user and club keep the home screen.
        Q_EMIT program->session().changed();
        QCOMPARE(program->home(), first.data());

        click(program->named(u"Sign out"_s));
        waitUntil([&] { return program->gate()->screen() == Screen::SignIn && !program->session().busy(); });
        waitUntil([&] { return first.isNull() && firstController.isNull(); });
        QVERIFY(!program->main->shell().hasBeforeExit());

        QString uid;
        const QString other = account(memberOf("village", "Village CC", "admin"), &uid);
        waitUntil([&] { return !itemsNamed(program->root(), u"Email"_s).isEmpty(); });
        program->signIn(other, password);
        QCOMPARE(program->settle(), Screen::Home);
        CompanionHomeState *second = program->home();
        QVERIFY(second);
        QCOMPARE(second->key(), uid + u":village"_s);
        QVERIFY(!second->debuggerMode());
        QCOMPARE(second->controller()->clubId(), u"village"_s);
        QVERIFY(program->main->shell().hasBeforeExit());
        waitUntil([&] { return program->shows(u"Village CC"_s); });
        QVERIFY(!program->shows(u"Town CC"_s));
    }

    // Signed out while listening with the Bluetooth source, and in again (the capture as the
    // sign-out left it, or failed meanwhile): the status card, the Bluetooth card and the tray
    // tell the same state.
    void statusesAgreeAfterANewSignIn_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::newRow("capture stopped by the sign-out") << false;
        QTest::newRow("capture failed meanwhile") << true;
    }
    void statusesAgreeAfterANewSignIn()
    {
        QFETCH(bool, failed);
        const QString email = account(memberOf("town", "Town CC", "editor"));
        PlayedCapture capture; // outlives the program
        auto program = start();
        program->main->services().setBluetoothCapture(&capture);
        const auto signIn = [&] {
            waitUntil([&] { return !itemsNamed(program->root(), u"Email"_s).isEmpty(); });
            program->signIn(email, password);
            QCOMPARE(program->settle(), Screen::Home);
            PcsProCompanionController *controller = program->home()->controller();
            waitUntil([controller] { return controller->status() != u"Starting companion…"_s && !controller->busy(); });
        };
        program->settle();
        signIn();
        if (QTest::currentTestFailed())
            return;
        awaitTask(program->home()->pickSourceTask(u"playCricketBluetooth"_s));
        awaitTask(program->home()->bluetoothProbe()->start());
        QCOMPARE(program->home()->controller()->status(), u"Listening for a complete Play-Cricket score."_s);
        // The source as sharing remembers it.
        SettingsPreferenceStore(program->folder.filePath(u"preferences.ini"_s))
            .setText(u"companionScoreSource"_s, u"playCricketBluetooth"_s);
        awaitTask(program->home()->signOutTask());
        QCOMPARE(program->settle(), Screen::SignIn);
        QCOMPARE(capture.current.status, BluetoothCaptureStatus::Stopped);
        if (failed)
            capture.set({BluetoothCaptureStatus::Error, u"The system stopped advertising the Bluetooth service."_s});

        signIn();
        if (QTest::currentTestFailed())
            return;
        PcsProCompanionController *controller = program->home()->controller();
        PlayCricketBluetoothProbe *probe = program->home()->bluetoothProbe();
        QCOMPARE(controller->score()->source(), CompanionScoreSource::playCricketBluetooth);
        QCOMPARE(probe->state(), capture.current);
        const TrayStatus::State tray = program->main->shell().trayStatus().state;
        if (failed) {
            QCOMPARE(controller->statusKind(), StatusKind::Failure);
            QCOMPARE(controller->status(), probe->detail());
            QCOMPARE(tray, TrayStatus::State::Problem);
            QCOMPARE(program->tray().toolTip, u"Scoriva Dudu — "_s + probe->detail());
        } else {
            QCOMPARE(probe->status(), u"stopped"_s);
            QCOMPARE(controller->status(), u"Waiting for a complete Play-Cricket score."_s);
            QCOMPARE(controller->statusKind(), StatusKind::Ready);
            QCOMPARE(tray, TrayStatus::State::Ready);
        }
        // The card is started again: all three say so.
        awaitTask(probe->start());
        QCOMPARE(probe->status(), u"listening"_s);
        QCOMPARE(controller->status(), u"Listening for a complete Play-Cricket score."_s);
        QCOMPARE(program->main->shell().trayStatus().state, TrayStatus::State::Ready);
    }

    // The app bar as drawn after the home screen was scrolled to its end and back, the file
    // dialog was opened and closed, and each drop-down was opened and closed (with the page
    // scrolled so that the drop-down is half under the app bar), compared pixel by pixel with the
    // app bar as first drawn: no icon of the scrolled column (the check mark, the drop-down
    // arrows) and no part of a drop-down's list is left drawn over it, and an open list stays
    // below it. The pictures come from the window's own frame (the frame the desktop shows), not
    // from a drawing made afresh for the test. SCORIVA_SCREEN_SHOTS names a folder for them.
    void appBarStaysCleanAfterScrollingTheFileDialogAndTheDropDowns()
    {
        auto program = atHome("town", "Town CC");
        program->writeScore(42);
        PcsProCompanionController *controller = program->home()->controller();
        waitUntil([&] { return controller->score()->hasSnapshot() && !controller->busy(); });
        QQuickWindow *window = program->window();
        QQuickItem *flick = itemWithObjectName(program->root(), u"homeScroll"_s);
        QVERIFY(flick);
        const auto frame = [window] {
            QQuickTest::qWaitForPolish(window);
            return window->grabWindow();
        };
        const int barHeight = int(flick->mapToScene(QPointF(0, 0)).y());
        QVERIFY(barHeight >= 40);
        const QRect bar(0, 0, window->width(), barHeight);
        const QImage before = frame().copy(bar);
        const QString folder = qEnvironmentVariable("SCORIVA_SCREEN_SHOTS");

        // Down to the end and back up, a frame at every step, as a wheel would.
        const qreal end = std::max<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
        QVERIFY(end > 200);
        for (qreal y = 0; y <= end; y += 37) {
            flick->setProperty("contentY", y);
            frame();
        }
        for (qreal y = end; y > 0; y -= 37) {
            flick->setProperty("contentY", y);
            frame();
        }
        flick->setProperty("contentY", 0);
        frame();

        // "Choose file…", then Cancel. The button is disabled from the click until its dialog
        // closes: while it stays enabled the click was not taken (a window still busy with the
        // frames above, on a loaded machine), and it is clicked again.
        QQuickItem *choose = program->named(u"Choose file…"_s);
        QFileDialog *dialog = nullptr;
        const auto dialogShown = [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *found = qobject_cast<QFileDialog *>(widget); found && found->isVisible())
                    dialog = found;
            }
            return dialog != nullptr;
        };
        for (int attempt = 0; attempt < 3 && choose->isEnabled() && !dialogShown(); ++attempt) {
            click(choose);
            (void)test::pollUntil([&] { return !choose->isEnabled() || dialogShown(); }, 20000);
        }
        waitUntil(dialogShown);
        QCOMPARE(dialog->windowTitle(), u"Choose the PCS Pro scoreboard file"_s);
        QCOMPARE(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
                 QFileInfo(QFileInfo(program->scoreboardFile).absolutePath()).canonicalFilePath());
        dialog->reject();
        waitUntil([&] { return program->named(u"Choose file…"_s)->isEnabled(); });
        window->requestActivate();
        const auto differing = [&before](const QImage &after) {
            int count = 0;
            for (int y = 0; y < before.height(); ++y) {
                for (int x = 0; x < before.width(); ++x) {
                    if (before.pixel(x, y) != after.pixel(x, y))
                        ++count;
                }
            }
            return count;
        };
        const QImage shown = frame();
        if (!folder.isEmpty()) {
            shown.save(QDir(folder).filePath(u"app-bar-after-scroll-and-dialog.png"_s));
            before.save(QDir(folder).filePath(u"app-bar-reference.png"_s));
        }
        QCOMPARE(shown.copy(bar).size(), before.size());
        QVERIFY2(differing(shown.copy(bar)) == 0,
                 qPrintable(u"%1 pixels of the app bar changed"_s.arg(differing(shown.copy(bar)))));

        // Each drop-down, half under the app bar, opened and closed by mouse (the chosen entry
        // picked again) and by keyboard (Escape).
        auto *content = flick->property("contentItem").value<QQuickItem *>();
        for (const QString &name : {u"Colour"_s, u"Layout"_s, u"Text size"_s}) {
            for (const bool byMouse : {true, false}) {
                QQuickItem *dropDown = program->named(name);
                auto *list = dropDown->property("popup").value<QObject *>();
                const qreal top = dropDown->mapRectToItem(content, QRectF(0, 0, 1, 1)).top();
                flick->setProperty("contentY", top + dropDown->height() / 2);
                frame();
                if (byMouse) {
                    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                                      dropDown->mapToScene(QPointF(dropDown->width() / 2, dropDown->height() * 0.8)).toPoint());
                } else {
                    dropDown->forceActiveFocus(Qt::TabFocusReason);
                    QTest::keyClick(window, Qt::Key_Space);
                }
                waitUntil([list] { return list->property("opened").toBool(); });
                const QImage open = frame();
                const QRectF listArea = list->property("contentItem").value<QQuickItem *>()->parentItem()->mapRectToScene(
                    QRectF(0, 0, list->property("width").toReal(), list->property("height").toReal()));
                QVERIFY2(listArea.top() >= barHeight, qPrintable(u"%1's list at %2"_s.arg(name).arg(listArea.top())));
                QVERIFY(closeDropDown(window, dropDown, list, byMouse));
                const QImage closed = frame();
                const QString how = byMouse ? u"mouse"_s : u"keyboard"_s;
                if (!folder.isEmpty()) {
                    const QString file = name.toLower().replace(u' ', u'-') + u"-by-"_s + how;
                    open.save(QDir(folder).filePath(u"app-bar-%1-open.png"_s.arg(file)));
                    closed.save(QDir(folder).filePath(u"app-bar-%1-closed.png"_s.arg(file)));
                }
                QVERIFY2(differing(open.copy(bar)) == 0,
                         qPrintable(u"%1 (%2) open: %3 pixels of the app bar changed"_s.arg(name, how).arg(differing(open.copy(bar)))));
                QVERIFY2(differing(closed.copy(bar)) == 0,
                         qPrintable(u"%1 (%2) closed: %3 pixels of the app bar changed"_s.arg(name, how).arg(differing(closed.copy(bar)))));
            }
        }
    }

    // Nothing moves under the pointer: after each thing the scorer does (or sees happen), every
    // control of the page the scorer can press stands where it stood, and the page has not
    // scrolled by itself; a drop-down's list moves nothing while it is open either. The page is
    // scrolled part of the way first, where a jump would show. Switching the source changes what
    // lies below the status card (the Bluetooth card comes or goes there), nothing above it.
    void nothingMovesUnderThePointer_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("control"); // what the scorer presses, or looks at
        QTest::newRow("Start sharing") << Action::StartSharing << u"Start sharing"_s;
        QTest::newRow("an outage notice appearing") << Action::Outage << u"Stop sharing"_s;
        QTest::newRow("a display notice appearing") << Action::DisplayNotice << u"Stop sharing"_s;
        QTest::newRow("Choose file… opened and cancelled") << Action::ChooseFileCancelled << u"Choose file…"_s;
        QTest::newRow("switching the source to Play-Cricket Bluetooth")
            << Action::SourceToBluetooth << u"Play-Cricket Bluetooth"_s;
        QTest::newRow("Start listening") << Action::StartListening << u"Start listening"_s;
        QTest::newRow("switching the source to PCS Pro") << Action::SourceToPcsPro << u"PCS Pro XML"_s;
        for (const char *dropDown : {"Colour", "Layout", "Text size"}) {
            QTest::newRow(qPrintable(QString::fromLatin1(dropDown) + u", opened and closed by mouse"_s))
                << Action::DropDownByMouse << QString::fromLatin1(dropDown);
            QTest::newRow(qPrintable(QString::fromLatin1(dropDown) + u", opened and closed by keyboard"_s))
                << Action::DropDownByKeyboard << QString::fromLatin1(dropDown);
        }
        _layoutRows = 13;
        _layoutRowsRun = 0;
    }

    void nothingMovesUnderThePointer()
    {
        QFETCH(Action, action);
        QFETCH(QString, control);
        const auto rowRun = qScopeGuard([this] {
            if (++_layoutRowsRun == _layoutRows)
                _steady.reset();
        });
        Program &program = steadyHome();
        QQuickWindow *window = program.window();
        PcsProCompanionController *controller = program.home()->controller();
        PlayCricketBluetoothProbe *probe = program.home()->bluetoothProbe();

        // What the row starts from: sharing or not, the source, the capture stopped.
        const bool sharingFirst = action == Action::Outage || action == Action::DisplayNotice;
        const bool bluetoothFirst = action == Action::StartListening || action == Action::SourceToPcsPro;
        if (controller->sharing() && !sharingFirst) {
            controller->feed()->requestStop();
            waitUntil([&] { return !controller->sharing() && !controller->busy(); });
        }
        const auto source = bluetoothFirst ? CompanionScoreSource::playCricketBluetooth : CompanionScoreSource::pcsPro;
        if (controller->score()->source() != source) {
            program.home()->pickSource(bluetoothFirst ? u"playCricketBluetooth"_s : u"pcsPro"_s);
            waitUntil([&] { return controller->score()->source() == source && probe->status() != u"listening"_s; });
        }
        if (sharingFirst && !controller->sharing()) {
            program.writeScore(41);
            waitUntil([&] { return controller->score()->hasSnapshot() && !controller->busy(); });
            controller->feed()->requestStart();
            waitUntil([&] { return controller->status() == u"Sharing live from PCS Pro."_s && !controller->busy(); });
        }
        if (action == Action::DisplayNotice) {
            // Alpha shows the score, as the cloud says.
            _cloud.emulator().setValue(u"displayDevices/s-alpha/currentMatchId"_s, u"pcs-pro:steady:main"_s);
            controller->displays()->requestRefresh();
            waitUntil([&] {
                return !controller->displays()->loading() && controller->displays()->devices().constFirst().currentMatchId
                                                                 == u"pcs-pro:steady:main"_s;
            });
        }

        QQuickItem *page = itemWithObjectName(program.root(), u"homeScreen"_s);
        QQuickItem *flick = itemWithObjectName(page, u"homeScroll"_s);
        QQuickItem *target = program.named(control);
        if (action == Action::DropDownByKeyboard)
            target->forceActiveFocus(Qt::TabFocusReason); // as Tab leaves it
        reveal(target);
        const qreal end = std::max<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
        auto *content = flick->property("contentItem").value<QQuickItem *>();
        const qreal targetTop = target->mapRectToItem(content, QRectF(0, 0, target->width(), target->height())).top();
        flick->setProperty("contentY", std::clamp<qreal>(targetTop - 120, std::min<qreal>(end, 40), end));
        QQuickTest::qWaitForPolish(window);
        drainPostedEvents();
        const qreal scrolled = flick->property("contentY").toReal();
        QVERIFY(scrolled > 0);
        const QMap<QString, QRectF> before = controlPlaces(page);
        QVERIFY(before.size() > 10);
        qreal changesBelow = std::numeric_limits<qreal>::max();
        if (action == Action::SourceToBluetooth || action == Action::SourceToPcsPro) {
            QQuickItem *statusCard = itemWithObjectName(page, u"statusCard"_s);
            changesBelow = statusCard->mapRectToScene(QRectF(0, 0, statusCard->width(), statusCard->height())).bottom();
        }
        auto cloudBack = qScopeGuard([&] {
            if (action != Action::Outage)
                return;
            _cloud.emulator().clearFaults();
            if (!pollUntil([&] { return controller->status() == u"Sharing live from PCS Pro."_s; }, 30000))
                qWarning() << "the feed did not come back:" << controller->status();
        });

        QObject *popup = target->property("popup").value<QObject *>();
        switch (action) {
        case Action::StartSharing:
            click(target);
            waitUntil([&] { return controller->sharing() && !controller->busy() && program.shownObject(u"lastSent"_s); });
            break;
        case Action::Outage:
            _cloud.emulator().failNextRequests(100000, 503, QByteArray());
            program.writeScore(44);
            QVERIFY2(pollUntil([&] {
                         return controller->statusKind() == StatusKind::Failure && program.shownObject(u"statusErrorIcon"_s);
                     }, 30000),
                     qPrintable(controller->status() + u" | "_s + controller->statusDetail()));
            break;
        case Action::DisplayNotice:
            _cloud.emulator().setValue(u"displayDevices/s-alpha/currentMatchId"_s, QString());
            controller->displays()->requestRefresh();
            waitUntil([&] { return program.shownObject(u"showLostDisplayAgain"_s) && !controller->displays()->loading(); });
            break;
        case Action::ChooseFileCancelled: {
            click(target);
            QFileDialog *dialog = nullptr;
            waitUntil([&] {
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    if (auto *found = qobject_cast<QFileDialog *>(widget); found && found->isVisible())
                        dialog = found;
                }
                return dialog != nullptr;
            });
            dialog->reject();
            waitUntil([&] { return target->isEnabled(); });
            window->requestActivate();
            break;
        }
        case Action::SourceToBluetooth:
            click(target);
            waitUntil([&] { return program.showsBluetoothCard(); });
            break;
        case Action::StartListening:
            click(target);
            waitUntil([&] { return probe->status() == u"listening"_s && program.shownObject(u"phoneInstructions"_s); });
            break;
        case Action::SourceToPcsPro:
            click(target);
            waitUntil([&] { return !program.showsBluetoothCard() && program.shownObject(u"scoreboardFileActions"_s); });
            break;
        case Action::DropDownByMouse:
        case Action::DropDownByKeyboard: {
            QVERIFY(popup);
            if (action == Action::DropDownByMouse)
                click(target);
            else
                QTest::keyClick(window, Qt::Key_Space);
            waitUntil([&] { return popup->property("opened").toBool(); });
            QQuickTest::qWaitForPolish(window);
            const QStringList whileOpen = movedControls(before, controlPlaces(page), changesBelow);
            QVERIFY2(whileOpen.isEmpty(), qPrintable(u"while open: "_s + whileOpen.join(u", "_s)));
            QVERIFY(closeDropDown(window, target, popup, action == Action::DropDownByMouse));
            break;
        }
        }
        QQuickTest::qWaitForPolish(window);
        drainPostedEvents();
        QQuickTest::qWaitForPolish(window);
        if (const QString folder = qEnvironmentVariable("SCORIVA_SCREEN_SHOTS"); !folder.isEmpty()) {
            const QString row = QString::fromUtf8(QTest::currentDataTag()).toLower().replace(u' ', u'-');
            window->grabWindow().save(QDir(folder).filePath(u"layout-after-"_s + row + u".png"_s));
        }
        const QStringList moved = movedControls(before, controlPlaces(page), changesBelow);
        QVERIFY2(moved.isEmpty(), qPrintable(moved.join(u", "_s)));
        QCOMPARE(flick->property("contentY").toReal(), scrolled);
    }

    // Three hundred displays: those that show the score stand first, in view with the card
    // without scrolling its list; a field finds a display by name; the wheel over the list
    // scrolls the list to its end, and then the page.
    void manyDisplays()
    {
        QJsonObject displays;
        for (int i = 1; i <= 300; ++i) {
            const QString number = u"%1"_s.arg(i, 3, 10, QLatin1Char('0'));
            displays.insert(u"m"_s + number,
                            QJsonObject{{u"ownerClubId"_s, u"many"_s}, {u"friendlyName"_s, QString(u"Display "_s + number)},
                                        {u"currentMatchId"_s, i == 157 || i == 288 ? u"pcs-pro:many:main"_s : QString()}});
        }
        _cloud.emulator().setValue(u"displayDevices"_s, displays);
        auto program = atHome("many", "Many CC");
        PcsProCompanionController *controller = program->home()->controller();
        waitUntil([&] { return controller->displays()->devices().size() == 300 && !controller->displays()->loading(); });
        QQuickWindow *window = program->window();
        QQuickItem *page = itemWithObjectName(program->root(), u"homeScreen"_s);
        QQuickItem *flick = itemWithObjectName(page, u"homeScroll"_s);
        QQuickItem *card = itemWithObjectName(page, u"displaysCard"_s);
        QQuickItem *list = itemWithObjectName(card, u"displayList"_s);
        QVERIFY(card && list);
        const auto sceneRect = [](QQuickItem *item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        // "name | state | button" of the shown rows, top to bottom; with `inViewOnly` only those
        // wholly in the page's view (and, in the list, in the list's).
        const auto rows = [&](bool inViewOnly) {
            QList<QQuickItem *> made;
            for (QQuickItem *row : itemsWithObjectName(card, u"displayRow"_s)) {
                const QRectF area = sceneRect(row);
                const bool listed = list->isAncestorOf(row);
                if (shown(row) && (!inViewOnly || (sceneRect(flick).contains(area) && (!listed || sceneRect(list).adjusted(0, -1, 0, 1).contains(area)))))
                    made << row;
            }
            std::sort(made.begin(), made.end(), [&](QQuickItem *a, QQuickItem *b) { return sceneRect(a).top() < sceneRect(b).top(); });
            QStringList texts;
            for (QQuickItem *row : std::as_const(made))
                texts << shownTexts(row).join(u" | "_s);
            return texts;
        };

        // Scrolled to the card as a scorer would, its top at the top of the page's view.
        auto *content = flick->property("contentItem").value<QQuickItem *>();
        flick->setProperty("contentY", card->mapRectToItem(content, QRectF(0, 0, 1, 1)).top() - 16);
        QQuickTest::qWaitForPolish(window);
        QCOMPARE(list->property("contentY").toReal(), list->property("originY").toReal());
        if (const QString folder = qEnvironmentVariable("SCORIVA_SCREEN_SHOTS"); !folder.isEmpty())
            window->grabWindow().save(QDir(folder).filePath(u"displays-many.png"_s));
        const QStringList inView = rows(true);
        QVERIFY2(inView.size() >= 4, qPrintable(inView.join(u", "_s)));
        QCOMPARE(inView.mid(0, 3), (QStringList{u"Display 157 | Showing PCS Pro | Release"_s,
                                                u"Display 288 | Showing PCS Pro | Release"_s,
                                                u"Display 001 | Available | Show PCS Pro"_s}));

        // A name, found.
        QQuickItem *filter = program->named(u"Find a display by name"_s);
        click(filter);
        typeText(window, u"21"_s);
        QStringList found{u"Display 157 | Showing PCS Pro | Release"_s, u"Display 288 | Showing PCS Pro | Release"_s};
        for (const char *number : {"021", "121", "210", "211", "212", "213", "214", "215", "216", "217", "218", "219", "221"})
            found << u"Display "_s + QString::fromLatin1(number) + u" | Available | Show PCS Pro"_s;
        // (The rows are made as they come into view: the first ones.)
        (void)pollUntil([&] { return list->property("count").toInt() == 13 && rows(false).mid(0, 6) == found.mid(0, 6); },
                        30000);
        QCOMPARE(list->property("count").toInt(), 13);
        QCOMPARE(rows(false).mid(0, 6), found.mid(0, 6));
        typeText(window, u"7"_s);
        found = QStringList{found.at(0), found.at(1), u"Display 217 | Available | Show PCS Pro"_s};
        (void)pollUntil([&] { return rows(false) == found; }, 30000);
        QCOMPARE(rows(false), found);
        if (const QString folder = qEnvironmentVariable("SCORIVA_SCREEN_SHOTS"); !folder.isEmpty())
            window->grabWindow().save(QDir(folder).filePath(u"displays-many-found.png"_s));
        typeText(window, u"9"_s);
        waitUntil([&] { return program->shownObject(u"noMatchingDisplays"_s) != nullptr; });
        QCOMPARE(rows(false), found.mid(0, 2));
        filter->setProperty("text", QString());
        waitUntil([&] { return list->property("count").toInt() == 298; });

        // The wheel over the list moves the list while it can, the page standing still; at the
        // list's ends the page goes on.
        // (A flickable takes the wheel's speed from the events' times.)
        ulong time = 1000;
        const auto wheel = [&](int notches) {
            const QPointF over = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
            QWheelEvent event(over, window->mapToGlobal(over), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            event.setTimestamp(time += 50);
            QCoreApplication::sendEvent(window, &event);
        };
        const auto state = [&] {
            return u"page %1, list %2 of %3 (height %4, origin %5)"_s.arg(flick->property("contentY").toReal())
                .arg(list->property("contentY").toReal())
                .arg(list->property("contentHeight").toReal())
                .arg(list->property("height").toReal())
                .arg(list->property("originY").toReal());
        };
        // The list's ends, to the pixel: a list of rows whose heights are estimated may stop a
        // pixel short of the end it reports.
        const auto listAt = [&](bool end) {
            const qreal y = list->property("contentY").toReal();
            const qreal origin = list->property("originY").toReal();
            return end ? y + list->height() >= origin + list->property("contentHeight").toReal() - 1 : y <= origin + 1;
        };
        const auto settled = [&] {
            return pollUntil([&] { return !flick->property("moving").toBool() && !list->property("moving").toBool(); },
                             30000);
        };
        QVERIFY2(pollUntil([&] {
                     wheel(-3);
                     return listAt(true);
                 }, 60000),
                 qPrintable(state()));
        QVERIFY(rows(true).constLast().startsWith(u"Display 300 | "_s));
        QVERIFY2(settled(), qPrintable(state()));
        const qreal pageY = flick->property("contentY").toReal();
        QVERIFY2(pageY > 200, qPrintable(state()));
        QVERIFY2(pollUntil([&] {
                     wheel(3);
                     return listAt(false);
                 }, 60000),
                 qPrintable(state()));
        QCOMPARE(flick->property("contentY").toReal(), pageY);
        QVERIFY2(settled(), qPrintable(state()));
        QVERIFY2(pollUntil([&] {
                     wheel(3);
                     return flick->property("contentY").toReal() < pageY - 100;
                 }, 30000),
                 qPrintable(state()));
    }

    void statusCardWhileSharing()
    {
        auto program = atHome("town", "Town CC");
        PcsProCompanionController *controller = program->home()->controller();
        QVERIFY(program->shows(u"Score source: PCS Pro"_s));
        QVERIFY(program->shows(program->scoreboardFile));
        QVERIFY(!program->showsBluetoothCard());
        QVERIFY(!program->shows(u"Stop sharing to change the score source."_s));
        QVERIFY(!program->named(u"Stop sharing"_s)->isEnabled());
        // No score yet: nothing to share.
        waitUntil([&] { return controller->status() != u"Starting companion…"_s; });
        QVERIFY(!controller->score()->hasSnapshot());
        QVERIFY(!program->named(u"Start sharing"_s)->isEnabled());

        program->writeScore(42);
        waitUntil([&] { return controller->score()->hasSnapshot(); });
        QVERIFY(program->named(u"Start sharing"_s)->isEnabled());
        click(program->named(u"Start sharing"_s));
        waitUntil([&] { return controller->sharing() && !controller->busy(); });
        QVERIFY(program->shows(u"Stop sharing to change the score source."_s));
        QVERIFY(!program->named(u"Start sharing"_s)->isEnabled());
        QVERIFY(program->named(u"Stop sharing"_s)->isEnabled());
        QVERIFY(!program->named(u"Play-Cricket Bluetooth"_s)->isEnabled());
        QVERIFY(!program->named(u"PCS Pro XML"_s)->isEnabled());
        QVERIFY(!program->home()->installAllowed());
        // A pick that arrives anyway changes nothing.
        program->home()->pickSource(u"playCricketBluetooth"_s);
        QCoreApplication::processEvents();
        QCOMPARE(controller->score()->source(), CompanionScoreSource::pcsPro);

        click(program->named(u"Stop sharing"_s));
        waitUntil([&] { return !controller->sharing() && !controller->busy(); });
        QVERIFY(program->home()->installAllowed());
        QVERIFY(!program->shows(u"Stop sharing to change the score source."_s));
        click(program->named(u"Play-Cricket Bluetooth"_s));
        waitUntil([&] { return controller->score()->source() == CompanionScoreSource::playCricketBluetooth; });
        QVERIFY(program->shows(u"Score source: Play-Cricket Scorer"_s));
        QVERIFY(!program->shows(program->scoreboardFile));
        QVERIFY(program->showsBluetoothCard());
        click(program->named(u"PCS Pro XML"_s));
        waitUntil([&] { return controller->score()->source() == CompanionScoreSource::pcsPro; });
        QVERIFY(program->shows(u"Score source: PCS Pro"_s));
        QVERIFY(!program->showsBluetoothCard());
    }

    // A cloud fault while sharing: the status stands out (the error colour and an icon) and the
    // tray says it; the last-sent line keeps counting; once the cloud answers again the status
    // and the tray say "sharing live" with the score.
    void failureStandsOutAndTheTraySaysIt()
    {
        // A club of its own: the feed it leaves live holds no other test's club.
        auto program = atHome("fault", "Town CC");
        PcsProCompanionController *controller = program->home()->controller();
        // No scoreboard file yet: that is a problem, for the card and the tray alike.
        QVERIFY(program->shownObject(u"statusErrorIcon"_s));
        QCOMPARE(program->main->shell().trayStatus().state, TrayStatus::State::Problem);
        program->writeScore(42);
        waitUntil([&] { return controller->score()->hasSnapshot() && !controller->busy(); });
        QCOMPARE(controller->status(), u"PCS Pro connected. Ready to share."_s);
        QVERIFY(!program->shownObject(u"statusErrorIcon"_s));
        QCOMPARE(program->tray().toolTip, u"Scoriva Dudu — ready, not sharing: Town CC"_s);
        QCOMPARE(program->main->shell().trayStatus().state, TrayStatus::State::Ready);
        QVERIFY(!program->shownObject(u"lastSent"_s));
        click(program->named(u"Start sharing"_s));
        waitUntil([&] { return controller->status() == u"Sharing live from PCS Pro."_s; });
        QQuickItem *status = program->shownObject(u"statusText"_s);
        QVERIFY(status);
        const QColor normal = status->property("color").value<QColor>();
        QVERIFY(!program->shownObject(u"statusErrorIcon"_s));
        QCOMPARE(program->tray().toolTip, u"Scoriva Dudu — sharing live: Town 42/1 (2.3 ov)"_s);
        QCOMPARE(program->main->shell().trayStatus().state, TrayStatus::State::SharingLive);

        // The line that says the score is going out, and that counts on by itself.
        QQuickItem *lastSent = program->shownObject(u"lastSent"_s);
        QVERIFY(lastSent);
        const QRegularExpression sentLine(u"^Last sent 42/1, (\\d+) s ago$"_s);
        QVERIFY2(sentLine.match(lastSent->property("text").toString()).hasMatch(),
                 qPrintable(lastSent->property("text").toString()));
        const QString first = lastSent->property("text").toString();
        waitUntil([&] { return lastSent->property("text").toString() != first; }, 15000);
        // Its clock stops while the window is closed to the tray, and goes on when it is back.
        QQuickItem *card = program->shownObject(u"statusCard"_s);
        QVERIFY(card);
        auto *clock = card->findChild<QObject *>(u"lastSentClock"_s);
        QVERIFY(clock);
        QVERIFY(clock->property("running").toBool());
        program->window()->hide();
        QTRY_VERIFY(!clock->property("running").toBool());
        program->window()->show();
        QTRY_VERIFY(clock->property("running").toBool());

        _cloud.emulator().failNextRequests(100000, 503, "{\"error\": \"Service Unavailable\"}");
        program->writeScore(43);
        waitUntil([&] { return controller->statusKind() == StatusKind::Failure; });
        const QString failure = controller->status();
        QVERIFY(controller->sharing());
        QCOMPARE(status->property("text").toString(), failure);
        QCOMPARE(status->property("color").value<QColor>(), LumoraTheme::darkColors().error);
        QVERIFY(program->shownObject(u"statusErrorIcon"_s));
        QCOMPARE(failure,
                 u"The club's live feed is having trouble. Retrying by itself; the displays "
                 u"keep showing 42/1."_s);
        QCOMPARE(program->tray().toolTip,
                 u"Scoriva Dudu — live feed having trouble, retrying; displays show 42/1"_s);
        QCOMPARE(program->main->shell().trayStatus().state, TrayStatus::State::Problem);
        // Still the time and the score of the last write that went out.
        QVERIFY(program->shownObject(u"lastSent"_s));
        QVERIFY(sentLine.match(lastSent->property("text").toString()).hasMatch());

        _cloud.emulator().clearFaults();
        waitUntil([&] { return controller->status() == u"Sharing live from PCS Pro."_s; }, 30000);
        QCOMPARE(status->property("color").value<QColor>(), normal);
        QVERIFY(!program->shownObject(u"statusErrorIcon"_s));
        QCOMPARE(program->tray().toolTip, u"Scoriva Dudu — sharing live: Town 43/1 (2.3 ov)"_s);
    }

    // Signing out while sharing asks first; the app bar names who is signed in.
    void signOutWhileSharingAsksFirst()
    {
        QString uid;
        const QString email = account(memberOf("leaving", "Town CC", "editor"), &uid);
        auto program = start();
        program->settle();
        program->signIn(email, password);
        QCOMPARE(program->settle(), Screen::Home);
        PcsProCompanionController *controller = program->home()->controller();
        waitUntil([&] { return program->shownObject(u"signedInEmail"_s) != nullptr; });
        QCOMPARE(program->shownObject(u"signedInEmail"_s)->property("text").toString(), email);

        program->writeScore(12);
        waitUntil([&] { return controller->score()->hasSnapshot() && !controller->busy(); });
        click(program->named(u"Start sharing"_s));
        waitUntil([&] { return controller->sharing() && !controller->busy(); });
        const QString question = u"Sharing is live. Signing out stops it; the displays keep the last score."_s;

        // "Keep sharing" changes nothing.
        click(program->named(u"Sign out"_s));
        waitUntil([&] { return program->shows(question); });
        click(program->named(u"Keep sharing"_s));
        QObject *dialog = itemWithObjectName(program->root(), u"homeScreen"_s)->findChild<QObject *>(u"signOutDialog"_s);
        QVERIFY(dialog);
        waitUntil([&] { return !dialog->property("visible").toBool(); });
        QVERIFY(!program->shows(question));
        QVERIFY(controller->sharing());
        QCOMPARE(program->gate()->screen(), Screen::Home);

        // Confirmed: sharing stops and the user is signed out.
        QPointer<PcsProCompanionController> watched = controller;
        click(program->named(u"Sign out"_s));
        waitUntil([&] { return program->shows(question); });
        click(program->named(u"Stop sharing and sign out"_s));
        waitUntil([&] { return program->gate()->screen() == Screen::SignIn && !program->session().busy(); });
        QCOMPARE(_cloud.emulator().value(u"pcsProFeeds/leaving/main/sourceStatus"_s).toString(), u"stopped"_s);
        QCOMPARE(program->tray().toolTip, u"Scoriva Dudu — signed out"_s);
    }

    // "Exit" from the tray menu while sharing asks first, as signing out does; confirmed, the
    // exit sequence stops the feed (the displays keep the last score) and ends the program.
    void exitFromTheTrayWhileSharingAsksFirst()
    {
        auto program = atHome("exiting", "Town CC");
        PcsProCompanionController *controller = program->home()->controller();
        program->writeScore(17);
        waitUntil([&] { return controller->score()->hasSnapshot() && !controller->busy(); });
        const int exitEntry = program->tray().idOf(u"exit"_s);
        QVERIFY(exitEntry >= 0);
        click(program->named(u"Start sharing"_s));
        waitUntil([&] { return controller->sharing() && !controller->busy(); });
        const QString question =
            u"Sharing is live. Exiting stops it; the displays keep the last score. Sharing resumes when the companion starts again."_s;

        program->tray().click(exitEntry);
        waitUntil([&] { return program->shows(question); });
        QVERIFY(!program->main->shell().exiting());
        click(program->named(u"Keep sharing"_s));
        QObject *dialog = itemWithObjectName(program->root(), u"homeScreen"_s)->findChild<QObject *>(u"exitDialog"_s);
        QVERIFY(dialog);
        waitUntil([&] { return !dialog->property("visible").toBool(); });
        QVERIFY(controller->sharing());
        QVERIFY(!program->main->shell().exiting());

        program->tray().click(exitEntry);
        waitUntil([&] { return program->shows(question); });
        click(program->named(u"Stop sharing and exit"_s));
        waitUntil([&] { return program->main->shell().exiting() && !program->tray().isShown(); });
        QCOMPARE(_cloud.emulator().value(u"pcsProFeeds/exiting/main/sourceStatus"_s).toString(), u"stopped"_s);
    }

    // Without sharing, "Sign out" asks nothing. The start-at-login switch speaks this platform's
    // words.
    void signOutWithoutSharingAndTheSwitchWords()
    {
        auto program = atHome("town", "Town CC");
        const QString title = CompanionCards::startAtLoginTitle(false);
        QVERIFY(program->shows(title));
        QVERIFY(program->shows(u"Starts the companion when you log in; sharing resumes by itself if it was on."_s));
        QVERIFY(!program->shows(u"Start with Windows"_s));
        QCOMPARE(program->named(title)->property("checked").toBool(), false);
        click(program->named(u"Sign out"_s));
        waitUntil([&] { return program->gate()->screen() == Screen::SignIn && !program->session().busy(); });
    }

    void displaysCard()
    {
        _cloud.emulator().setValue(u"displayDevices"_s, object(
            "{`d-alpha`:{`ownerClubId`:`north`,`friendlyName`:`Alpha board`,`currentMatchId`:`pcs-pro:north:main`},"
            "`d-beta`:{`ownerClubId`:`north`,`friendlyName`:`Beta board`,`currentMatchId`:`league:north:1st-xi`},"
            "`d-gamma`:{`ownerClubId`:`north`,`friendlyName`:`gamma board`,`currentMatchId`:``},"
            "`d-other`:{`ownerClubId`:`south`,`friendlyName`:`Elsewhere`,`currentMatchId`:``}}"));
        auto program = atHome("north", "North CC");
        PcsProCompanionController *controller = program->home()->controller();
        waitUntil([&] { return controller->displays()->devices().size() == 3 && !controller->displays()->loading(); });
        // Top to bottom.
        const auto rowTexts = [&] {
            QList<QQuickItem *> rows;
            for (QQuickItem *row : itemsWithObjectName(program->root(), u"displayRow"_s)) {
                if (shown(row))
                    rows.append(row);
            }
            std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) {
                return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
            });
            QStringList texts;
            for (QQuickItem *row : std::as_const(rows))
                texts.append(shownTexts(row).join(u" | "_s));
            return texts;
        };
        // A display held by another match says so and where it is released (not the match's id,
        // which means nothing to a scorer), and offers no button that could only fail.
        const QString held = u"Beta board | Showing another match. Release it in the Lumora app that put that "
                             "match on it; then it can show this score."_s;
        QCOMPARE(rowTexts(), (QStringList{u"Alpha board | Showing PCS Pro | Release"_s, held,
                                          u"gamma board | Available | Show PCS Pro"_s}));
        QVERIFY(!program->shows(u"No paired displays found for this club."_s));
        // A few displays need no field to find one.
        QVERIFY(itemsNamed(program->root(), u"Find a display by name"_s).isEmpty());
        QObject *snackbar = itemWithObjectName(program->root(), u"homeScreen"_s)->property("snackbar").value<QObject *>();
        QVERIFY(snackbar);

        // Without sharing a display is not assigned...
        QVERIFY(itemsNamed(program->root(), u"Show the score on Beta board"_s).isEmpty());
        click(program->named(u"Show the score on gamma board"_s));
        waitUntil([&] { return snackbar->property("opened").toBool(); });
        QCOMPARE(snackbar->property("text").toString(), u"Start sharing before assigning a display."_s);
        QCOMPARE(_cloud.emulator().value(u"displayDevices/d-gamma/currentMatchId"_s).toString(), QString());

        // ...but one showing this feed is released.
        click(program->named(u"Release Alpha board"_s));
        QVERIFY(!controller->displays()->assigningDeviceId().isEmpty());
        QVERIFY(!program->named(u"Show the score on gamma board"_s)->isEnabled());
        waitUntil([&] { return snackbar->property("text").toString() == u"Alpha board released."_s; });
        waitUntil([&] { return controller->displays()->assigningDeviceId().isEmpty() && !controller->displays()->loading(); });
        QCOMPARE(rowTexts().first(), u"Alpha board | Available | Show PCS Pro"_s);
        QVERIFY(program->named(u"Show the score on Alpha board"_s)->isEnabled());
        QVERIFY(program->named(u"Show the score on gamma board"_s)->isEnabled());

        // While sharing, another match's display stays with it and still offers nothing.
        program->writeScore(7);
        waitUntil([&] { return controller->score()->hasSnapshot(); });
        click(program->named(u"Start sharing"_s));
        waitUntil([&] { return controller->sharing() && !controller->busy(); });
        QCOMPARE(rowTexts().at(1), held);
        QVERIFY(itemsNamed(program->root(), u"Show the score on Beta board"_s).isEmpty());
        click(program->named(u"Show the score on gamma board"_s));
        waitUntil([&] { return snackbar->property("text").toString() == u"PCS Pro is now showing on gamma board."_s; });
        // It now stands first, with the displays that show the score.
        const QStringList gammaShowing{u"gamma board | Showing PCS Pro | Release"_s,
                                       u"Alpha board | Available | Show PCS Pro"_s, held};
        waitUntil([&] { return rowTexts() == gammaShowing; });

        // The label follows the source at once (the source changes only without sharing).
        click(program->named(u"Stop sharing"_s));
        waitUntil([&] { return !controller->sharing() && !controller->busy(); });
        click(program->named(u"Play-Cricket Bluetooth"_s));
        waitUntil([&] { return rowTexts().first() == u"gamma board | Showing Play-Cricket Scorer | Release"_s; });
        QCOMPARE(rowTexts().at(1), u"Alpha board | Available | Show Play-Cricket Scorer"_s);
    }

    void noDisplays()
    {
        auto program = atHome("empty-club", "Empty CC");
        PcsProCompanionController *controller = program->home()->controller();
        waitUntil([&] { return controller->status() != u"Starting companion…"_s && !controller->displays()->loading(); });
        QVERIFY(program->shows(u"No paired displays found for this club."_s));
        QVERIFY(itemsWithObjectName(program->root(), u"displayRow"_s).isEmpty());
        QVERIFY(program->named(u"Refresh displays"_s)->isEnabled());
    }

    void homeByKeyboard()
    {
        auto program = atHome();
        QQuickWindow *window = program->window();
        CompanionHomeState *home = program->home();
        program->named(u"Sign out"_s)->forceActiveFocus(Qt::TabFocusReason);
        const QStringList order = tabOrder(window);
        for (const QString &name : {u"PCS Pro XML"_s, u"Play-Cricket Bluetooth"_s, u"Refresh displays"_s,
                                    CompanionCards::startAtLoginTitle(false), u"Debugger mode"_s})
            QVERIFY2(order.contains(name), qPrintable(order.join(u", "_s)));
        // This program has no update host: "Check for updates" is there, disabled, and Tab passes
        // it by.
        QVERIFY(!program->named(u"Check for updates"_s)->isEnabled());
        QVERIFY2(!order.contains(u"Check for updates"_s), qPrintable(order.join(u", "_s)));
        // Space and Enter switch the debugger mode.
        QQuickItem *debugger = program->named(u"Debugger mode"_s);
        debugger->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);
        QVERIFY(home->debuggerMode());
        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY(!home->debuggerMode());
        // Enter on a segment picks that source.
        program->named(u"Play-Cricket Bluetooth"_s)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Return);
        waitUntil([&] { return home->controller()->score()->source() == CompanionScoreSource::playCricketBluetooth; });
    }

    // The Bluetooth card only while Play-Cricket Bluetooth is the source, with the home screen's
    // debugger mode; the score card always; both cards' snackbars on the home screen's.
    void bluetoothAndScoreCardsOnHome()
    {
        auto program = atHome();
        CompanionHomeState *home = program->home();
        QVERIFY(program->shows(u"Scoreboard appearance"_s));
        QVERIFY(!program->showsBluetoothCard());
        click(program->named(u"Play-Cricket Bluetooth"_s));
        waitUntil([&] { return program->showsBluetoothCard(); });
        QVERIFY(program->shows(u"Scoreboard appearance"_s));
        QVERIFY(!program->shows(u"Raw messages (0 of up to 10000)"_s));
        click(program->named(u"Debugger mode"_s));
        waitUntil([&] { return program->shows(u"Raw messages (0 of up to 10000)"_s); });

        // A message from the phone, then "Copy log": the home screen's snackbar says so.
        PlayCricketBluetoothProbe *probe = home->bluetoothProbe();
        probe->log()->prepend(BluetoothScoreboardMessage(u"BTR1"_s, QDateTime::currentDateTime()));
        Q_EMIT probe->changed();
        click(program->named(u"Copy log"_s));
        QObject *snackbar = itemWithObjectName(program->root(), u"homeScreen"_s)->property("snackbar").value<QObject *>();
        QVERIFY(snackbar);
        waitUntil([&] { return snackbar->property("text").toString() == u"Bluetooth log copied."_s; });
        QCOMPARE(QGuiApplication::clipboard()->text(), u"BTR1"_s);

        click(program->named(u"PCS Pro XML"_s));
        waitUntil([&] { return !program->showsBluetoothCard(); });
        QVERIFY(program->shows(u"Scoreboard appearance"_s));
    }
    // What assistive technology reads of each screen (the sign-in screen with a password typed,
    // the access notice, the home screen idle and sharing with two displays): every control a
    // user meets is named, uniquely where it repeats; a disabled one is disabled; the score
    // source is a pair of radio buttons with the current one checked; the password field is
    // named and hands out no text, and the password is nowhere in the tree.
    void accessibleOnEveryScreen()
    {
        {
            const QString viewer = account(memberOf("town", "Town CC", "viewer"));
            auto program = start();
            QCOMPARE(program->settle(), Screen::SignIn);
            QQuickWindow *window = program->window();
            click(program->named(u"Email"_s));
            typeText(window, viewer);
            click(program->named(u"Password"_s));
            typeText(window, password);
            const QList<AccessibleNode> signIn = shownAccessibleTree(window);
            QStringList faults = accessibilityFaults(signIn, password);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u"; "_s)));
            const AccessibleNode *field = findAccessible(signIn, QAccessible::EditableText, u"Password"_s);
            QVERIFY(field);
            QVERIFY(field->state.passwordEdit);
            QVERIFY(field->state.focused);
            QVERIFY(field->interface->textInterface());
            QCOMPARE(field->interface->textInterface()->text(0, 100), QString());
            QVERIFY(findAccessible(signIn, QAccessible::EditableText, u"Email"_s));
            QVERIFY(findAccessible(signIn, QAccessible::Button, u"Sign in"_s));

            QTest::keyClick(window, Qt::Key_Return);
            QCOMPARE(program->settle(), Screen::AccessRequired);
            const QList<AccessibleNode> notice = shownAccessibleTree(window);
            faults = accessibilityFaults(notice, password);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u"; "_s)));
            QVERIFY(findAccessible(notice, QAccessible::Button, u"Sign out"_s));
        }

        _cloud.emulator().setValue(u"displayDevices"_s, object(
            "{`d-one`:{`ownerClubId`:`heard`,`friendlyName`:`Pavilion scoreboard`,`currentMatchId`:``},"
            "`d-two`:{`ownerClubId`:`heard`,`friendlyName`:`Car park board`,`currentMatchId`:``}}"));
        auto program = atHome("heard", "Heard CC");
        PcsProCompanionController *controller = program->home()->controller();
        waitUntil([&] { return controller->displays()->devices().size() == 2 && !controller->displays()->loading(); });
        QList<AccessibleNode> home = shownAccessibleTree(program->window());
        QStringList faults = accessibilityFaults(home);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u"; "_s)));
        const AccessibleNode *pcsPro = findAccessible(home, QAccessible::RadioButton, u"PCS Pro XML"_s);
        const AccessibleNode *phone = findAccessible(home, QAccessible::RadioButton, u"Play-Cricket Bluetooth"_s);
        QVERIFY(pcsPro && phone);
        QVERIFY(pcsPro->state.checked);
        QVERIFY(!phone->state.checked);
        // No score yet: "Start sharing" is there, disabled, and says so.
        const AccessibleNode *startSharing = findAccessible(home, QAccessible::Button, u"Start sharing"_s);
        QVERIFY(startSharing);
        QVERIFY(startSharing->state.disabled);
        QVERIFY(!startSharing->state.focusable);
        QVERIFY(findAccessible(home, QAccessible::Button, u"Choose team logo"_s));
        QVERIFY(findAccessible(home, QAccessible::Button, u"Choose sponsor logo"_s));

        program->writeScore(12);
        waitUntil([&] { return controller->score()->hasSnapshot() && !controller->busy(); });
        click(program->named(u"Start sharing"_s));
        waitUntil([&] { return controller->sharing() && !controller->busy(); });
        click(program->named(u"Show the score on Pavilion scoreboard"_s));
        waitUntil([&] { return !itemsNamed(program->root(), u"Release Pavilion scoreboard"_s).isEmpty(); });
        home = shownAccessibleTree(program->window());
        faults = accessibilityFaults(home);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u"; "_s)));
        QVERIFY(findAccessible(home, QAccessible::Button, u"Show the score on Car park board"_s));
        QVERIFY(findAccessible(home, QAccessible::Button, u"Start sharing"_s)->state.disabled);
        QVERIFY(!findAccessible(home, QAccessible::Button, u"Stop sharing"_s)->state.disabled);
        // While sharing the source is locked: both radio buttons disabled, the current still checked.
        pcsPro = findAccessible(home, QAccessible::RadioButton, u"PCS Pro XML"_s);
        QVERIFY(pcsPro && pcsPro->state.disabled && pcsPro->state.checked);
        // The status is a status bar named by the state alone.
        const AccessibleNode *status = findAccessible(home, QAccessible::StatusBar, controller->status());
        QVERIFY2(status, qPrintable(controller->status()));
    }

    // The keyboard goes where the next action is, and shows where it is: "Start sharing" leads
    // to "Stop sharing" and back, a display's "Show" to that display's "Release"; a filled
    // button shows its focus around it. The status is announced when the state changes, not at
    // every tick of "Last sent"; Ctrl+Q is the tray's "Exit", asking while sharing.
    void keyboardFocusFollowsTheNextAction()
    {
        _cloud.emulator().setValue(u"displayDevices"_s, object(
            "{`d-keys`:{`ownerClubId`:`keys`,`friendlyName`:`Pavilion scoreboard`,`currentMatchId`:``}}"));
        auto program = atHome("keys", "Keys CC");
        QQuickWindow *window = program->window();
        PcsProCompanionController *controller = program->home()->controller();
        waitUntil([&] { return controller->displays()->devices().size() == 1 && !controller->displays()->loading(); });
        program->writeScore(30);
        waitUntil([&] { return controller->score()->hasSnapshot() && !controller->busy(); });

        QQuickItem *start = program->named(u"Start sharing"_s);
        start->forceActiveFocus(Qt::TabFocusReason);
        QQuickItem *ring = itemWithObjectName(start, u"focusRing"_s);
        QVERIFY(ring);
        QVERIFY(ring->isVisible());
        QVERIFY(!itemWithObjectName(program->named(u"Choose file…"_s), u"focusRing"_s)->isVisible());
        QQuickItem *region = itemWithObjectName(program->root(), u"statusRegion"_s);
        QVERIFY(region);
        const QString idle = accessibleName(region);
        QTest::keyClick(window, Qt::Key_Space);
        waitUntil([&] { return controller->sharing() && !controller->busy(); });
        waitUntil([&] { return focusedName(window) == u"Stop sharing"_s; });
        QVERIFY(window->activeFocusItem()->property("visualFocus").toBool());
        QVERIFY(accessibleName(region) != idle);

        // The last-sent line counts on without a name change; neither does the status.
        QQuickItem *lastSent = itemWithObjectName(program->root(), u"lastSent"_s);
        QVERIFY(lastSent);
        QObject *regionAccessible = accessibleAttachedTo(region);
        QObject *lastSentAccessible = accessibleAttachedTo(lastSent);
        QVERIFY(regionAccessible && lastSentAccessible);
        QSignalSpy regionNames(regionAccessible, SIGNAL(nameChanged()));
        QSignalSpy lastSentNames(lastSentAccessible, SIGNAL(nameChanged()));
        QQuickItem *card = itemWithObjectName(program->root(), u"statusCard"_s);
        const QString before = lastSent->property("text").toString();
        for (int seconds : {5, 6, 7})
            card->setProperty("now", QDateTime::currentDateTime().addSecs(seconds));
        QVERIFY(lastSent->property("text").toString() != before);
        QVERIFY2(lastSent->property("text").toString().contains(u" s ago"_s), qPrintable(lastSent->property("text").toString()));
        QCOMPARE(lastSentNames.count(), 0);
        QCOMPARE(regionNames.count(), 0);
        QVERIFY(accessibleName(lastSent).startsWith(u"Last sent at "_s));

        // A display's "Show": the focus lands on that display's "Release".
        program->named(u"Show the score on Pavilion scoreboard"_s)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);
        waitUntil([&] { return focusedName(window) == u"Release Pavilion scoreboard"_s; });

        // Ctrl+Q asks while sharing, as the tray's "Exit" does.
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        QObject *dialog = itemWithObjectName(program->root(), u"homeScreen"_s)->findChild<QObject *>(u"exitDialog"_s);
        QVERIFY(dialog);
        waitUntil([&] { return dialog->property("opened").toBool(); });
        QVERIFY(!program->main->shell().exiting());
        QCOMPARE(focusedName(window), u"Keep sharing"_s);
        QTest::keyClick(window, Qt::Key_Space);
        waitUntil([&] { return !dialog->property("visible").toBool(); });

        // "Stop sharing" leads back to "Start sharing"; the status bar's name changes with it.
        program->named(u"Stop sharing"_s)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);
        waitUntil([&] { return !controller->sharing() && !controller->busy(); });
        waitUntil([&] { return focusedName(window) == u"Start sharing"_s; });
        QVERIFY(regionNames.count() > 0);
        QVERIFY(!program->main->shell().exiting());
    }
};

QTEST_MAIN(CompanionScreensTest)
#include "companion_screens_test.moc"
