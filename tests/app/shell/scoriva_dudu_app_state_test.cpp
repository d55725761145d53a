// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The application shell with a real (offscreen) window and a scripted tray: close requests, bringing
// the window back, the tray menu, and the exit sequence with its before-exit action.
#include "app/shell/fake_tray_icon.h"
#include "common/await_task.h"
#include "core/errors.h"
#include "shell/scoriva_dudu_app_state.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using scoriva::ScorivaDuduAppState;
using scoriva::TrayMenuEntry;
using scoriva::test::FakeTrayIcon;

namespace {

// Opens when the test says so: a before-exit action that is still running until then.
class Gate : public QObject
{
    Q_OBJECT
public:
    // Resumes every coroutine suspended on opened; until the test calls this, a before-exit action
    // awaiting the gate stays suspended and the exit sequence stays in progress.
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Per-test fixture: the app state owns the fake tray, while the test keeps a borrowed pointer to
// it and a window that start() is later given.
struct Shell {
    explicit Shell(bool trayAvailable)
    {
        // The fake writes its shown and removed events into the same log as the quit callback, so
        // one list records their relative order.
        auto fake = std::make_unique<FakeTrayIcon>(trayAvailable, &log);
        // The raw pointer is taken before ownership moves into the state, and stays usable only
        // while the state lives.
        tray = fake.get();
        // The quit callback records the exit code instead of ending the test process; "quit 0" in
        // the log means the state asked to quit with code 0.
        state = std::make_unique<ScorivaDuduAppState>(std::move(fake), [this](int code) {
            log.append(u"quit %1"_s.arg(code));
            quitCodes.append(code);
        });
        window = std::make_unique<QQuickWindow>();
    }
    // Members would be destroyed window first; resetting the state explicitly first means the
    // state, which was handed the window by start(), goes before the window does.
    ~Shell()
    {
        state.reset();
        window.reset();
    }

    QStringList log;
    QList<int> quitCodes;
    FakeTrayIcon *tray = nullptr;
    std::unique_ptr<ScorivaDuduAppState> state;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace

// Each slot builds its own Shell, so no tray, window or exit state carries over between tests.
class ScorivaDuduAppStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Construction alone configures and shows the tray; start() is not needed for the icon,
    // tooltip or menu.
    void configuresTheTrayWithItsThreeEntries()
    {
        Shell shell(true);
        QCOMPARE(shell.tray->toolTip, u"Scoriva Dudu"_s);
        QVERIFY(!shell.tray->icon.isNull());
        QVERIFY(shell.tray->icon.availableSizes().contains(QSize(16, 16)));
        QVERIFY(shell.tray->icon.availableSizes().contains(QSize(256, 256)));
        QVERIFY(shell.tray->isShown());
        QCOMPARE(shell.tray->menu.size(), 3);
        const TrayMenuEntry open = shell.tray->menu.at(0);
        const TrayMenuEntry separator = shell.tray->menu.at(1);
        const TrayMenuEntry exit = shell.tray->menu.at(2);
        QCOMPARE(open.key, u"open"_s);
        QCOMPARE(open.label, u"Open Scoriva Dudu"_s);
        QCOMPARE(open.kind, TrayMenuEntry::Kind::Normal);
        QVERIFY(open.enabled);
        QCOMPARE(separator.kind, TrayMenuEntry::Kind::Separator);
        QVERIFY(separator.key.isEmpty());
        QVERIFY(!separator.enabled);
        QCOMPARE(exit.key, u"exit"_s);
        QCOMPARE(exit.label, u"Exit"_s);
        QVERIFY(exit.enabled);
        // The shell keeps the menu with the identifiers the tray gave it.
        QCOMPARE(shell.state->trayMenu(), shell.tray->menu);
    }

    void startAppliesTheWindowSettingsAndShowsTheWindow()
    {
        Shell shell(true);
        shell.state->start(shell.window.get());
        QQuickWindow &window = *shell.window;
        QCOMPARE(window.title(), u"Scoriva Dudu"_s);
        QCOMPARE(window.size(), QSize(840, 720));
        QCOMPARE(window.minimumSize(), QSize(680, 600));
        const QRect available = window.screen()->availableGeometry();
        // On a 1920×1080 available area at the origin, the centre is (959, 539) and the moved
        // 840×720 rectangle starts at (540, 180).
        QRect expected(QPoint(), QSize(840, 720));
        expected.moveCenter(available.center());
        // Centred (the title bar kept on a screen too small for the window); the platform's frame
        // may move the content by its margins.
        const QPoint corner(std::max(expected.left(), available.left()), std::max(expected.top(), available.top()));
        // Window position may or may not include the frame, so each axis may differ from the
        // expected corner by up to that side's frame margin.
        const QMargins frame = window.frameMargins();
        QVERIFY(std::abs(window.position().x() - corner.x()) <= frame.left());
        QVERIFY(std::abs(window.position().y() - corner.y()) <= frame.top());
        // After start() the shell intercepts close requests instead of letting the window close.
        QVERIFY(shell.state->closePrevention());
        QVERIFY(window.isVisible());
        // Focus arrives through the event loop, hence the retrying comparison.
        QTRY_COMPARE(QGuiApplication::focusWindow(), &window);
    }

    void closeRequestHidesToTheTray()
    {
        Shell shell(true);
        shell.state->start(shell.window.get());
        // close() returns false because the request is refused; the window is hidden to the tray
        // and no quit code is recorded.
        QVERIFY(!shell.window->close());
        QVERIFY(!shell.window->isVisible());
        QVERIFY(shell.tray->isShown());
        QVERIFY(shell.quitCodes.isEmpty());
        QVERIFY(shell.state->trayAvailable());
    }

    void aHiddenWindowDrawsNothingAndHoldsNoSceneGraph()
    {
        Shell shell(true);
        // The spy is attached before start() so the first frame after showing is caught.
        QSignalSpy frames(shell.window.get(), &QQuickWindow::frameSwapped);
        shell.state->start(shell.window.get());
        // Waiting for a frame ensures the window has rendered once before it is hidden.
        QTRY_VERIFY(!frames.isEmpty());
        // Graphics and scene graph are given up whenever the window is hidden (where the scene
        // graph keeps any).
        QVERIFY(!shell.window->isPersistentGraphics());
        QVERIFY(!shell.window->isPersistentSceneGraph());
        shell.window->close();
        QVERIFY(!shell.window->isVisible());
        // Only frames after hiding count from here on.
        frames.clear();
        // A change that needs a new frame draws none while hidden, and is drawn once shown. A
        // shown window beside it is drawn twice meanwhile: a frame of the hidden one would have
        // come with those.
        QQuickWindow witness;
        witness.resize(40, 40);
        witness.show();
        QVERIFY(QTest::qWaitForWindowExposed(&witness));
        QSignalSpy witnessFrames(&witness, &QQuickWindow::frameSwapped);
        // Both a colour change and an item update request a new frame of the hidden window.
        shell.window->setColor(Qt::darkGreen);
        shell.window->contentItem()->update();
        // Each round waits for a new witness frame, so the render loop has produced at least two
        // frames while the hidden window stays silent.
        for (int i = 0; i < 2; ++i) {
            const qsizetype before = witnessFrames.size();
            witness.setColor(i == 0 ? Qt::white : Qt::black);
            witness.update();
            QTRY_VERIFY(witnessFrames.size() > before);
        }
        QCOMPARE(frames.size(), 0);
        // Showing the window again must let the pending change be drawn.
        shell.state->showWindow();
        QTRY_VERIFY(!frames.isEmpty());
    }

    void closeRequestMinimisesWithoutATray()
    {
        Shell shell(false);
        shell.state->start(shell.window.get());
        // The spy starts after start(), so it counts only changes caused by the steps below.
        QSignalSpy trayChanges(shell.state.get(), &ScorivaDuduAppState::trayAvailableChanged);
        QVERIFY(!shell.state->trayAvailable());
        QVERIFY(!shell.window->close());
        QVERIFY(shell.window->isVisible());
        // Without a tray the window is minimised rather than hidden, so it stays visible.
        QVERIFY(shell.window->windowStates() & Qt::WindowMinimized);
        QVERIFY(shell.quitCodes.isEmpty());

        // A tray that appears later is used from then on.
        shell.state->showWindow();
        // The fake emits nothing when availability changes; the single trayAvailableChanged
        // counted below is therefore raised while handling the following close request.
        shell.tray->setAvailable(true);
        QVERIFY(!shell.window->close());
        QVERIFY(!shell.window->isVisible());
        QCOMPARE(trayChanges.count(), 1);
        QVERIFY(shell.state->trayAvailable());
    }

    void showRestoresAMinimisedWindowAndFocusesIt()
    {
        Shell shell(true);
        shell.state->start(shell.window.get());
        // The window is minimised directly, without the shell, to check that showWindow() restores
        // it.
        shell.window->showMinimized();
        QVERIFY(shell.window->windowStates() & Qt::WindowMinimized);
        shell.state->showWindow();
        QVERIFY(!(shell.window->windowStates() & Qt::WindowMinimized));
        QVERIFY(shell.window->isVisible());
        QTRY_COMPARE(QGuiApplication::focusWindow(), shell.window.get());
    }

    // Both routes must bring the window back the same way.
    void iconPressAndOpenEntryBringTheWindowBack_data()
    {
        QTest::addColumn<bool>("byMenu");
        QTest::newRow("left press on the icon") << false;
        QTest::newRow("Open Scoriva Dudu") << true;
    }

    void iconPressAndOpenEntryBringTheWindowBack()
    {
        QFETCH(bool, byMenu);
        Shell shell(true);
        shell.state->start(shell.window.get());
        shell.window->close();
        QVERIFY(!shell.window->isVisible());
        // idOf finds the id the fake assigned when the menu was set, and click reports it as the
        // platform would.
        if (byMenu)
            shell.tray->click(shell.tray->idOf(u"open"_s));
        else
            shell.tray->press();
        QVERIFY(shell.window->isVisible());
        QTRY_COMPARE(QGuiApplication::focusWindow(), shell.window.get());
        // Bringing the window back keeps close requests intercepted.
        QVERIFY(shell.state->closePrevention());
    }

    void unknownMenuEntryDoesNothing()
    {
        Shell shell(true);
        shell.state->start(shell.window.get());
        shell.window->close();
        // The fake numbers entries from 100, so the three entries get 100, 101 and 102; 12345
        // matches none and must change nothing.
        shell.tray->click(12345);
        QVERIFY(!shell.window->isVisible());
        QVERIFY(shell.quitCodes.isEmpty());
    }

    void exitWithoutBeforeExitClosesAtOnce()
    {
        Shell shell(true);
        shell.state->start(shell.window.get());
        // Clearing drops the earlier "tray shown" entry so only the exit steps are compared.
        shell.log.clear();
        shell.tray->click(shell.tray->idOf(u"exit"_s));
        // The tray is removed before the quit callback runs.
        QCOMPARE(shell.log, QStringList({u"tray removed"_s, u"quit 0"_s}));
        // Close prevention is lifted during exit so the window can really close.
        QVERIFY(!shell.state->closePrevention());
        QVERIFY(!shell.window->isVisible());
        QVERIFY(shell.state->exiting());
    }

    // While the home screen asks for it (sharing is live), "Exit" from the tray brings the
    // window back and asks the screens instead of exiting; the screens' exit() then exits.
    void exitFromTheTrayAsksWhileConfirmationIsWanted()
    {
        Shell shell(true);
        shell.state->start(shell.window.get());
        shell.window->close();
        QVERIFY(!shell.window->isVisible());
        QSignalSpy asked(shell.state.get(), &ScorivaDuduAppState::exitConfirmationRequested);
        // Confirmation is switched on after the window was hidden, to check that the tray Exit
        // shows it again.
        shell.state->setConfirmExit(true);
        shell.log.clear();
        shell.tray->click(shell.tray->idOf(u"exit"_s));
        QCOMPARE(asked.count(), 1);
        QVERIFY(!shell.state->exiting());
        QVERIFY(shell.quitCodes.isEmpty());
        QVERIFY(shell.window->isVisible());
        QVERIFY(!shell.log.contains(u"tray removed"_s));

        // Calling exit() directly skips the confirmation and runs the exit sequence; no second
        // request is emitted.
        shell.state->exit();
        QCOMPARE(shell.log, QStringList({u"tray removed"_s, u"quit 0"_s}));
        QVERIFY(shell.state->exiting());
        QCOMPARE(asked.count(), 1);
    }

    void exitRunsTheBeforeExitActionFirst()
    {
        Shell shell(true);
        shell.state->start(shell.window.get());
        Gate gate;
        int runs = 0;
        // The action counts its runs and stays suspended on the gate until the test opens it.
        shell.state->registerBeforeExit([&]() -> QCoro::Task<> {
            ++runs;
            shell.log.append(u"before exit started"_s);
            co_await qCoro(&gate, &Gate::opened);
            shell.log.append(u"before exit finished"_s);
        });
        shell.log.clear();
        // The action runs synchronously up to its first co_await, which is why exactly one log
        // entry is present right after the click.
        shell.tray->click(shell.tray->idOf(u"exit"_s));
        // While the action runs, everything stays as it is; a second Exit is dropped.
        QCOMPARE(shell.log, QStringList({u"before exit started"_s}));
        QVERIFY(shell.tray->isShown());
        QVERIFY(shell.state->closePrevention());
        QVERIFY(shell.window->isVisible());
        // Close requests are still refused while the action is pending.
        QVERIFY(!shell.window->close());
        shell.state->showWindow();
        // A second exit while the first is pending must not start the action again, as runs shows.
        shell.state->exit();
        QCOMPARE(runs, 1);

        gate.open();
        // The retrying comparison gives the resumed action and the rest of the sequence event-loop
        // turns to finish.
        QTRY_COMPARE(shell.log, QStringList({u"before exit started"_s, u"before exit finished"_s,
                                             u"tray removed"_s, u"quit 0"_s}));
        QVERIFY(!shell.window->isVisible());
        QVERIFY(!shell.state->closePrevention());
    }

    void failingBeforeExitKeepsTheProgramRunning()
    {
        Shell shell(true);
        shell.state->start(shell.window.get());
        bool fail = true;
        shell.state->registerBeforeExit([&]() -> QCoro::Task<> {
            // The throw happens before any suspension; the exception is held in the task and
            // surfaces when the exit sequence awaits it.
            if (fail)
                throw scoriva::StateError(u"the feed could not be stopped"_s);
            co_return;
        });
        QSignalSpy failures(shell.state.get(), &ScorivaDuduAppState::exitFailed);
        // The warning prefixes "Exit stopped: " to the error's text, which itself begins "Bad
        // state: ".
        QTest::ignoreMessage(QtWarningMsg, "Exit stopped: Bad state: the feed could not be stopped");
        shell.state->exit();
        QCOMPARE(failures.count(), 1);
        // exitFailed carries the same text as its first argument.
        QCOMPARE(failures.at(0).at(0).toString(), u"Bad state: the feed could not be stopped"_s);
        QVERIFY(shell.tray->isShown());
        QVERIFY(shell.state->closePrevention());
        QVERIFY(shell.window->isVisible());
        QVERIFY(shell.quitCodes.isEmpty());
        QVERIFY(!shell.state->exiting());
        QVERIFY(!shell.window->close()); // still hides instead of closing

        // The user can try again.
        fail = false;
        // With the action now succeeding, the same exit() completes and quits with code 0.
        shell.state->exit();
        QCOMPARE(shell.quitCodes, QList<int>({0}));
    }

    void exitSequenceRethrowsAndStopsThere()
    {
        Shell shell(true);
        shell.state->start(shell.window.get());
        shell.state->registerBeforeExit([]() -> QCoro::Task<> {
            throw scoriva::StateError(u"no"_s);
            co_return;
        });
        // exitSequence() propagates the error to whoever awaits it, unlike exit(), which reports
        // through exitFailed; awaitTask drives it to completion and rethrows.
        QVERIFY_THROWS_EXCEPTION(scoriva::StateError, scoriva::test::awaitTask(shell.state->exitSequence()));
        QVERIFY(shell.tray->isShown());
        QVERIFY(shell.quitCodes.isEmpty());
    }

    void registeringReplacesAndAnEmptyActionClears()
    {
        Shell shell(true);
        shell.state->start(shell.window.get());
        QStringList ran;
        shell.state->registerBeforeExit([&]() -> QCoro::Task<> {
            ran.append(u"first"_s);
            co_return;
        });
        shell.state->registerBeforeExit([&]() -> QCoro::Task<> {
            ran.append(u"second"_s);
            co_return;
        });
        QVERIFY(shell.state->hasBeforeExit());
        // An empty callable removes the registered action rather than registering one.
        shell.state->registerBeforeExit({});
        QVERIFY(!shell.state->hasBeforeExit());
        // With no action the sequence goes straight to removing the tray and quitting.
        scoriva::test::awaitTask(shell.state->exitSequence());
        QVERIFY(ran.isEmpty());
        QCOMPARE(shell.quitCodes, QList<int>({0}));
    }

    void theShellCanGoWhileTheBeforeExitActionWaits()
    {
        // The gate and flag live outside the inner scope so they outlive the shell; the action
        // captures only them.
        Gate gate;
        bool actionEnded = false;
        {
            Shell shell(true);
            shell.state->start(shell.window.get());
            shell.state->registerBeforeExit([&gate, &actionEnded]() -> QCoro::Task<> {
                co_await qCoro(&gate, &Gate::opened);
                actionEnded = true;
            });
            // Any reported failure during this scope fails the test.
            QObject::connect(shell.state.get(), &ScorivaDuduAppState::exitFailed, [] { QFAIL("exit failed"); });
            shell.state->exit();
            // The state counts as exiting while the action is still suspended.
            QVERIFY(shell.state->exiting());
        }
        // The exit sequence ended with the shell; the action ends later on its own, and nothing
        // of the shell that is gone is touched (the sanitizer build checks both).
        gate.open();
        QTRY_VERIFY(actionEnded);
    }
};

// Provides main(), creating the application object the windows need before running the slots.
QTEST_MAIN(ScorivaDuduAppStateTest)
#include "scoriva_dudu_app_state_test.moc"
