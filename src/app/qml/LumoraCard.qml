// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A card: flat, in the surface colour, with the theme's corner radius and a one-pixel outline in
// the divider colour.
import QtQuick
import QtQuick.Controls.Material
import Scoriva.App

Pane {
    padding: 16
    Material.elevation: 0

    background: Rectangle {
        color: LumoraTheme.colors.surface
        radius: LumoraTheme.radius
        border.width: LumoraTheme.outlineWidth
        border.color: LumoraTheme.colors.divider
    }
}
