// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The root of the screen tree: the program's one window, made hidden; the shell applies its size
// and position and shows it once it is ready. The Lumora theme's colours drive Qt Quick's
// Material style here, so every control below follows the theme and its transitions.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import Scoriva.App

ApplicationWindow {
    id: window

    required property ScorivaDuduAppState shell
    required property CompanionServices services

    visible: false
    color: LumoraTheme.colors.background
    font: LumoraTheme.bodyMedium.font

    Material.theme: LumoraTheme.dark ? Material.Dark : Material.Light
    Material.primary: LumoraTheme.colors.primary
    Material.accent: LumoraTheme.colors.primary
    Material.background: LumoraTheme.colors.background
    Material.foreground: LumoraTheme.colors.onSurface

    // The gate picks the theme: dark on the progress and sign-in screens, the user's own once
    // their profile is read; a new screen appears in its theme at once, a change on the same
    // screen eases over 200 ms.
    Connections {
        target: screens.gate
        function onDarkChanged() { LumoraTheme.applyDark(screens.gate.dark, screens.gate.themeEased); }
    }

    // Ctrl+Q is the tray menu's "Exit" from the keyboard, with the same question while sharing.
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: window.shell.requestExit()
    }

    RootScreen {
        id: screens
        anchors.fill: parent
        shell: window.shell
        services: window.services
    }
}
