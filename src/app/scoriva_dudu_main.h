// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The application's entry, where the program is put together: the Material style and the Oxanium
// font, the QML engine, the shell state (window, tray, exit), the services the screens are built
// from (the session, the start-at-login registration, the Bluetooth capture, the home options),
// the screen tree with ScorivaDuduApp.qml at its root, and finally the window shown and focused.
// The runner makes one after the QApplication and keeps it until the event loop has ended.
#pragma once

#include "screens/companion_services.h"
#include "shell/scoriva_dudu_app_state.h"

#include <QQmlApplicationEngine>
#include <QUrl>

#include <memory>

namespace scoriva {

class StartAtLogin;

class ScorivaDuduMain
{
public:
    struct Options {
        // The root of the screen tree, a window.
        QUrl rootQml = defaultRootQml();
        // The tray facility; none: the platform's tray icon.
        std::unique_ptr<TrayIcon> tray;
        // How the exit sequence ends the event loop; none: QCoreApplication::exit.
        ScorivaDuduAppState::QuitFunction quit;
    };

    // Sets the style and the font and makes the engine, the shell state (and with it the tray
    // icon) and the services; nothing is loaded yet. What the services hold may be set until
    // start().
    explicit ScorivaDuduMain(Options options);
    ~ScorivaDuduMain();
    ScorivaDuduMain(const ScorivaDuduMain &) = delete;
    ScorivaDuduMain &operator=(const ScorivaDuduMain &) = delete;

    // Start-up: prepares the start-at-login registration (for the services), loads the screen tree and shows and
    // focuses its window. False, with the reasons printed, when the root QML could not be loaded
    // or is not a window.
    bool start();

    [[nodiscard]] QQmlApplicationEngine &engine() { return *_engine; }
    [[nodiscard]] ScorivaDuduAppState &shell() { return *_shell; }
    [[nodiscard]] CompanionServices &services() { return *_services; }
    [[nodiscard]] StartAtLogin *startAtLogin() { return _startAtLogin.get(); }
    [[nodiscard]] QQuickWindow *window() const;

    [[nodiscard]] static QUrl defaultRootQml();
    // The application's QML files, as the module carries them (qrc: URLs).
    [[nodiscard]] static QList<QUrl> moduleQmlFiles();

private:
    QUrl _rootQml;
    std::unique_ptr<StartAtLogin> _startAtLogin;
    std::unique_ptr<ScorivaDuduAppState> _shell;
    std::unique_ptr<CompanionServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
};

} // namespace scoriva
