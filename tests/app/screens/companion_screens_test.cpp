// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The program's screens as a user meets them, with the real QML offscreen, a real session against
// the Firebase Auth emulator and real controllers on the local cloud: the gate's screen for each
// kind of account (and the progress screen, never the access notice, while the profile is read),
// the theme of each screen, signing in (the busy button, a refusal with the fields kept), the home
// screen made afresh for another user or club, the status card's rules while sharing (a failure in
// the error colour, the last-sent line), the tray's picture and tooltip, signing out while
// sharing, the displays card's rows and snackbars, the switches in the platform's words, and the
// keyboard's way through the screens.
#include "app/screens/screen_fixture.h"
#include "app/screens/screen_program.h"
#include "app/shell/fake_tray_icon.h"
#include "common/auth_emulator_fixture.h"
#include "common/cloud_emulator_fixture.h"
#include "common/test_data.h"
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
#include <QPointer>
#include <QQmlEngineExtensionPlugin>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

class CompanionScreensTest : public QObject
{
    Q_OBJECT

    AuthEmulatorFixture _auth;
    CloudEmulatorFixture _cloud;
    int _accounts = 0;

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

private Q_SLOTS:
    void initTestCase()
    {
        SCORIVA_START_AUTH_EMULATOR(_auth);
        _cloud.start(QJsonObject(), CloudEmulatorFixture::demoRules());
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

    // The app bar as drawn after the home screen was scrolled to its end and back and the file
    // dialog was opened and closed, compared pixel by pixel with the app bar as first drawn: no
    // icon of the scrolled column (the check mark, the drop-down arrows) is left drawn over it.
    // The picture comes from the window's own frame (the frame the desktop shows), not from a
    // drawing made afresh for the test. SCORIVA_SCREEN_SHOTS names a folder for the pictures.
    void appBarStaysCleanAfterScrollingAndTheFileDialog()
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

        // "Choose file…", then Cancel.
        click(program->named(u"Choose file…"_s));
        QFileDialog *dialog = nullptr;
        waitUntil([&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *found = qobject_cast<QFileDialog *>(widget); found && found->isVisible())
                    dialog = found;
            }
            return dialog != nullptr;
        });
        QCOMPARE(dialog->windowTitle(), u"Choose the PCS Pro scoreboard file"_s);
        QCOMPARE(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
                 QFileInfo(QFileInfo(program->scoreboardFile).absolutePath()).canonicalFilePath());
        dialog->reject();
        waitUntil([&] { return program->named(u"Choose file…"_s)->isEnabled(); });
        window->requestActivate();
        const QImage shown = frame();
        const QImage after = shown.copy(bar);
        if (!folder.isEmpty()) {
            shown.save(QDir(folder).filePath(u"app-bar-after-scroll-and-dialog.png"_s));
            before.save(QDir(folder).filePath(u"app-bar-reference.png"_s));
        }
        QCOMPARE(after.size(), before.size());
        int differing = 0;
        for (int y = 0; y < before.height(); ++y) {
            for (int x = 0; x < before.width(); ++x) {
                if (before.pixel(x, y) != after.pixel(x, y))
                    ++differing;
            }
        }
        QVERIFY2(differing == 0, qPrintable(u"%1 pixels of the app bar changed"_s.arg(differing)));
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
        const QRegularExpression sentLine(u"^Last sent (\\d+) s ago$"_s);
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
        QCOMPARE(program->tray().toolTip, u"Scoriva Dudu — "_s + failure);
        QCOMPARE(program->main->shell().trayStatus().state, TrayStatus::State::Problem);
        // Still the time of the last write that went out.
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
        const auto rowTexts = [&] {
            QStringList texts;
            for (QQuickItem *row : itemsWithObjectName(program->root(), u"displayRow"_s)) {
                if (shown(row))
                    texts.append(shownTexts(row).join(u" | "_s));
            }
            return texts;
        };
        // A display held by another match says so and where it is released (not the match's id,
        // which means nothing to a scorer), and offers no button that could only fail.
        const QString held = u"Beta board | Showing another match. Release it in the Lumora app that put that "
                             "match on it; then it can show this score."_s;
        QCOMPARE(rowTexts(), (QStringList{u"Alpha board | Showing PCS Pro | Release"_s, held,
                                          u"gamma board | Available | Show PCS Pro"_s}));
        QVERIFY(!program->shows(u"No paired displays found for this club."_s));
        QObject *snackbar = itemWithObjectName(program->root(), u"homeScreen"_s)->property("snackbar").value<QObject *>();
        QVERIFY(snackbar);

        // Without sharing a display is not assigned...
        const QList<QQuickItem *> show = itemsNamed(program->root(), u"Show PCS Pro"_s);
        QCOMPARE(show.size(), 1);
        click(show.last());
        waitUntil([&] { return snackbar->property("opened").toBool(); });
        QCOMPARE(snackbar->property("text").toString(), u"Start sharing before assigning a display."_s);
        QCOMPARE(_cloud.emulator().value(u"displayDevices/d-gamma/currentMatchId"_s).toString(), QString());

        // ...but one showing this feed is released.
        click(program->named(u"Release"_s));
        QVERIFY(!controller->displays()->assigningDeviceId().isEmpty());
        for (QQuickItem *button : itemsNamed(program->root(), u"Show PCS Pro"_s))
            QVERIFY(!button->isEnabled());
        waitUntil([&] { return snackbar->property("text").toString() == u"Alpha board released."_s; });
        waitUntil([&] { return controller->displays()->assigningDeviceId().isEmpty() && !controller->displays()->loading(); });
        QCOMPARE(rowTexts().first(), u"Alpha board | Available | Show PCS Pro"_s);
        for (QQuickItem *button : itemsNamed(program->root(), u"Show PCS Pro"_s))
            QVERIFY(button->isEnabled());

        // While sharing, another match's display stays with it and still offers nothing.
        program->writeScore(7);
        waitUntil([&] { return controller->score()->hasSnapshot(); });
        click(program->named(u"Start sharing"_s));
        waitUntil([&] { return controller->sharing() && !controller->busy(); });
        QCOMPARE(rowTexts().at(1), held);
        QCOMPARE(itemsNamed(program->root(), u"Show PCS Pro"_s).size(), 2);
        click(itemsNamed(program->root(), u"Show PCS Pro"_s).at(1));
        waitUntil([&] { return snackbar->property("text").toString() == u"PCS Pro is now showing on gamma board."_s; });
        waitUntil([&] { return rowTexts().last() == u"gamma board | Showing PCS Pro | Release"_s; });

        // The label follows the source at once (the source changes only without sharing).
        click(program->named(u"Stop sharing"_s));
        waitUntil([&] { return !controller->sharing() && !controller->busy(); });
        click(program->named(u"Play-Cricket Bluetooth"_s));
        waitUntil([&] { return rowTexts().last() == u"gamma board | Showing Play-Cricket Scorer | Release"_s; });
        QCOMPARE(rowTexts().first(), u"Alpha board | Available | Show Play-Cricket Scorer"_s);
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
};

QTEST_MAIN(CompanionScreensTest)
#include "companion_screens_test.moc"
