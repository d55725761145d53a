// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The application shell's state: the window's close-to-tray behaviour, the tray icon with its
// menu, bringing the window back, and the exit sequence with its before-exit action. It lives as
// long as the application; the root screen receives it as `shell` and hands the screens
// `registerBeforeExit` (from C++) and `exit()`.
#pragma once

#include "shell/tray_icon.h"
#include "shell/tray_status.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQmlIntegration>

#include <exception>
#include <functional>
#include <memory>

namespace scoriva {

class ScorivaDuduAppState : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ScorivaDuduAppState)
    QML_UNCREATABLE("made by the program's entry")
    // False where the desktop has no tray: closing the window then minimises it, and the screens
    // offer their own way to exit.
    Q_PROPERTY(bool trayAvailable READ trayAvailable NOTIFY trayAvailableChanged)
    Q_PROPERTY(bool exiting READ exiting NOTIFY exitingChanged)
    // Set by the home screen while sharing is live: "Exit" from the tray menu then brings the
    // window back and asks (exitConfirmationRequested) instead of ending the feed at once.
    Q_PROPERTY(bool confirmExit READ confirmExit WRITE setConfirmExit NOTIFY confirmExitChanged)

public:
    // An asynchronous action without arguments that the exit sequence runs and waits for first.
    using BeforeExitAction = std::function<QCoro::Task<>()>;
    // Ends the process's event loop with an exit code.
    using QuitFunction = std::function<void(int)>;

    static constexpr QSize windowSize{840, 720};
    static constexpr QSize minimumWindowSize{680, 600};

    // The tray is configured at once (icon, tooltip, menu) and shown.
    ScorivaDuduAppState(std::unique_ptr<TrayIcon> tray, QuitFunction quit, QObject *parent = nullptr);
    ~ScorivaDuduAppState() override;

    // The window of the screen tree, ready to be shown: applies the window settings (title, size,
    // minimum size, centred on its screen), switches close prevention on, shows and focuses it.
    void start(QQuickWindow *window);

    // Stores the action the exit sequence runs first, replacing what was there; an empty
    // function clears it.
    void registerBeforeExit(BeforeExitAction action);
    [[nodiscard]] bool hasBeforeExit() const { return static_cast<bool>(_beforeExit); }

    // Brings the window back from the tray, restores it when minimised, raises and focuses it.
    Q_INVOKABLE void showWindow();
    // "Exit" as the user asks for it (the tray menu's entry, Ctrl+Q): while `confirmExit` is set
    // the window comes back and the screens ask (exitConfirmationRequested); otherwise exit().
    Q_INVOKABLE void requestExit();
    // Starts the exit sequence; a request while one runs is dropped. A failing before-exit action
    // ends the sequence there and everything keeps running (see exitFailed).
    Q_INVOKABLE void exit();
    // The exit sequence itself: the before-exit action (awaited), the tray icon removed, close
    // prevention off, the window closed, the event loop ended with code 0. Throws what the
    // before-exit action throws, with the rest left undone.
    QCoro::Task<> exitSequence();

    [[nodiscard]] bool trayAvailable() const { return _trayAvailable; }
    [[nodiscard]] bool exiting() const { return _exiting; }
    [[nodiscard]] bool confirmExit() const { return _confirmExit; }
    void setConfirmExit(bool confirm);
    [[nodiscard]] bool closePrevention() const { return _closePrevention; }
    [[nodiscard]] QQuickWindow *window() const { return qobject_cast<QQuickWindow *>(_window.data()); }
    [[nodiscard]] TrayIcon &tray() const { return *_tray; }
    // The tray menu as last set, with the identifiers the tray gave its entries.
    [[nodiscard]] const QList<TrayMenuEntry> &trayMenu() const { return _trayMenu; }
    // What the tray icon shows (its picture and tooltip); the gate keeps it current.
    void showTrayStatus(const TrayStatus &status);
    [[nodiscard]] const TrayStatus &trayStatus() const { return _trayStatus; }

    // The icon of the window and the tray (16 to 512 px).
    [[nodiscard]] static QIcon applicationIcon();

Q_SIGNALS:
    void trayAvailableChanged();
    void exitingChanged();
    void confirmExitChanged();
    // "Exit" was chosen in the tray menu while `confirmExit` is set: the screens ask the user,
    // and call exit() when confirmed.
    void exitConfirmationRequested();
    // The exit sequence stopped because the before-exit action failed; the program goes on.
    void exitFailed(const QString &description);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _configureTray();
    void _hideToTray();
    void _onMenuEntryClicked(int id);
    void _updateTrayAvailable();
    void _setExiting(bool exiting);
    static QCoro::Task<> _runExit(QPointer<ScorivaDuduAppState> self);
    struct BeforeExitRun;
    static QCoro::Task<> _runBeforeExit(BeforeExitAction action, std::shared_ptr<BeforeExitRun> run);

    std::unique_ptr<TrayIcon> _tray;
    QuitFunction _quit;
    QList<TrayMenuEntry> _trayMenu;
    TrayStatus _trayStatus;
    // Held as the base window: the close filter still sees the window while it is being destroyed,
    // when it is no longer a Qt Quick window.
    QPointer<QWindow> _window;
    BeforeExitAction _beforeExit;
    // The before-exit action the exit sequence waits for, if any: ended for the sequence when the
    // shell goes first, so that the sequence never waits on a shell that is gone.
    std::shared_ptr<BeforeExitRun> _beforeExitRun;
    bool _closePrevention = false;
    bool _trayAvailable = false;
    bool _exiting = false;
    bool _confirmExit = false;
};

} // namespace scoriva
