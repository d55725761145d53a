// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A dialog on the surface colour with the theme's corner radius and outline.
import QtQuick
import QtQuick.Controls.Material
import Scoriva.App

Dialog {
    modal: true
    anchors.centerIn: parent
    padding: 24
    font: LumoraTheme.bodyMedium.font
    Material.elevation: 0
    Material.background: LumoraTheme.colors.surface

    background: Rectangle {
        radius: LumoraTheme.radius
        color: LumoraTheme.colors.surface
        border.width: LumoraTheme.outlineWidth
        border.color: LumoraTheme.colors.divider
    }
}
