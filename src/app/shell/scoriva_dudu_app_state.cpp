// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "shell/scoriva_dudu_app_state.h"

#include "app_logging.h"
#include "core/completion_latch.h"
#include "core/errors.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <utility>

using namespace Qt::StringLiterals;

namespace scoriva {

// One run of the before-exit action: ended when the action ends, or for the waiting exit sequence
// when the shell goes first.
struct ScorivaDuduAppState::BeforeExitRun {
    CompletionLatch ended;
    std::exception_ptr failure;
    bool shellGone = false;
};

namespace {
const QString applicationTitle = u"Scoriva Dudu"_s;
const QString openKey = u"open"_s;
const QString exitKey = u"exit"_s;
} // namespace

ScorivaDuduAppState::ScorivaDuduAppState(std::unique_ptr<TrayIcon> tray, QuitFunction quit,
                                         QObject *parent)
    : QObject(parent), _tray(std::move(tray)), _quit(std::move(quit))
{
    Q_ASSERT(_tray && _quit);
    connect(_tray.get(), &TrayIcon::iconPressed, this, &ScorivaDuduAppState::showWindow);
    connect(_tray.get(), &TrayIcon::menuEntryClicked, this, &ScorivaDuduAppState::_onMenuEntryClicked);
    _configureTray();
}

ScorivaDuduAppState::~ScorivaDuduAppState()
{
    disconnect(_tray.get(), nullptr, this, nullptr);
    if (_window)
        _window->removeEventFilter(this);
    // An exit sequence waiting for the before-exit action ends now, without touching this shell.
    if (const std::shared_ptr<BeforeExitRun> run = std::exchange(_beforeExitRun, {})) {
        run->shellGone = true;
        run->ended.set();
    }
}

QIcon ScorivaDuduAppState::applicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(u":/scoriva/icons/scoriva_dudu_%1.png"_s.arg(size), QSize(size, size));
    return icon;
}

void ScorivaDuduAppState::_configureTray()
{
    _tray->setIcon(TrayStatus::icon(_trayStatus.state, applicationIcon()));
    _tray->setToolTip(_trayStatus.toolTip);
    _trayMenu = _tray->setMenu({
        {0, openKey, TrayMenuEntry::Kind::Normal, u"Open Scoriva Dudu"_s, true},
        {0, QString(), TrayMenuEntry::Kind::Separator, QString(), false},
        {0, exitKey, TrayMenuEntry::Kind::Normal, u"Exit"_s, true},
    });
    _tray->show();
    _updateTrayAvailable();
}

void ScorivaDuduAppState::showTrayStatus(const TrayStatus &status)
{
    if (status == _trayStatus)
        return;
    if (status.state != _trayStatus.state)
        _tray->setIcon(TrayStatus::icon(status.state, applicationIcon()));
    if (status.toolTip != _trayStatus.toolTip)
        _tray->setToolTip(status.toolTip);
    _trayStatus = status;
}

void ScorivaDuduAppState::start(QQuickWindow *window)
{
    Q_ASSERT(window && !_window);
    _window = window;
    window->installEventFilter(this);
    // Hidden in the tray for most of a match: the scene graph and its graphics resources go with
    // the window and are made again when it is shown.
    window->setPersistentGraphics(false);
    window->setPersistentSceneGraph(false);

    window->setTitle(applicationTitle);
    window->setIcon(applicationIcon());
    window->setMinimumSize(minimumWindowSize);
    window->resize(windowSize);
    if (const QScreen *screen = window->screen()) {
        const QRect available = screen->availableGeometry();
        QRect frame(QPoint(), windowSize);
        frame.moveCenter(available.center());
        // A screen smaller than the window keeps the title bar reachable.
        window->setPosition(std::max(frame.left(), available.left()), std::max(frame.top(), available.top()));
    }
    _closePrevention = true;
    showWindow();
}

void ScorivaDuduAppState::registerBeforeExit(BeforeExitAction action)
{
    _beforeExit = std::move(action);
}

void ScorivaDuduAppState::showWindow()
{
    if (!_window)
        return;
    _updateTrayAvailable();
    if (_window->windowStates() & Qt::WindowMinimized)
        _window->setWindowStates(_window->windowStates() & ~Qt::WindowMinimized);
    _window->show();
    // Offscreen (the self-test, the tests) there is nothing to raise, and asking only warns.
    if (QGuiApplication::platformName() != u"offscreen"_s)
        _window->raise();
    _window->requestActivate();
}

void ScorivaDuduAppState::_hideToTray()
{
    _updateTrayAvailable();
    if (_trayAvailable && _tray->isShown()) {
        // A hidden window leaves the taskbar with it, and draws nothing until it is shown again.
        _window->hide();
        if (QQuickWindow *quick = window())
            quick->releaseResources();
    } else {
        // Without a tray the window could not be found again: it goes to the taskbar instead.
        _window->showMinimized();
    }
}

bool ScorivaDuduAppState::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && _closePrevention && watched == _window) {
        event->ignore();
        _hideToTray();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ScorivaDuduAppState::_onMenuEntryClicked(int id)
{
    const auto entry = std::find_if(_trayMenu.cbegin(), _trayMenu.cend(),
                                    [id](const TrayMenuEntry &e) { return e.id == id; });
    if (entry == _trayMenu.cend())
        return;
    if (entry->key == openKey)
        showWindow();
    else if (entry->key == exitKey)
        requestExit();
}

void ScorivaDuduAppState::requestExit()
{
    if (!_confirmExit || _exiting) {
        exit();
        return;
    }
    // The question is asked in the window: it comes back from the tray first.
    showWindow();
    Q_EMIT exitConfirmationRequested();
}

void ScorivaDuduAppState::setConfirmExit(bool confirm)
{
    if (confirm == _confirmExit)
        return;
    _confirmExit = confirm;
    Q_EMIT confirmExitChanged();
}

void ScorivaDuduAppState::exit()
{
    if (_exiting)
        return;
    _setExiting(true);
    _runExit(this);
}

QCoro::Task<> ScorivaDuduAppState::_runExit(QPointer<ScorivaDuduAppState> self)
{
    try {
        co_await self->exitSequence();
        co_return; // the program ends: `exiting` stays true
    } catch (const ScorivaError &error) {
        qCWarning(lcApp, "Exit stopped: %s", qUtf8Printable(error.description()));
        if (self)
            Q_EMIT self->exitFailed(error.description());
    } catch (const std::exception &error) {
        qCWarning(lcApp, "Exit stopped: %s", error.what());
        if (self)
            Q_EMIT self->exitFailed(QString::fromUtf8(error.what()));
    }
    if (self)
        self->_setExiting(false);
}

QCoro::Task<> ScorivaDuduAppState::_runBeforeExit(BeforeExitAction action, std::shared_ptr<BeforeExitRun> run)
{
    try {
        co_await action();
    } catch (...) {
        run->failure = std::current_exception();
    }
    run->ended.set();
}

QCoro::Task<> ScorivaDuduAppState::exitSequence()
{
    if (_beforeExit) {
        // The action runs on its own and the sequence waits for its end, which the shell's
        // destruction also brings about. A copy: the action may clear or replace the
        // registration while it runs.
        const auto run = std::make_shared<BeforeExitRun>();
        _beforeExitRun = run;
        _runBeforeExit(_beforeExit, run);
        co_await run->ended.wait();
        if (run->shellGone)
            co_return;
        if (_beforeExitRun == run)
            _beforeExitRun.reset();
        if (run->failure)
            std::rethrow_exception(run->failure);
    }
    _tray->remove();
    _closePrevention = false;
    if (_window)
        _window->close();
    _quit(0);
}

void ScorivaDuduAppState::_updateTrayAvailable()
{
    const bool available = _tray->isAvailable();
    if (available == _trayAvailable)
        return;
    _trayAvailable = available;
    Q_EMIT trayAvailableChanged();
}

void ScorivaDuduAppState::_setExiting(bool exiting)
{
    if (exiting == _exiting)
        return;
    _exiting = exiting;
    Q_EMIT exitingChanged();
}

} // namespace scoriva
