// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A chip: a short label on the raised surface with the theme's corner radius. `tint` colours the
// label (a status chip), the text colour by default.
import QtQuick
import QtQuick.Controls.Material
import Scoriva.App

Control {
    id: control

    property string text
    property color tint: LumoraTheme.colors.onSurface
    // A LumoraIcon before the label; none when empty.
    property string iconName

    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    contentItem: Row {
        spacing: 6

        LumoraIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.iconName !== ""
            name: control.iconName
            size: 18
            color: control.tint
        }
        LumoraText {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textStyle: LumoraTheme.labelLarge
            color: control.tint
            wrapMode: Text.NoWrap
        }
    }

    background: Rectangle {
        radius: LumoraTheme.radius
        color: LumoraTheme.colors.surfaceContainerHighest
        border.width: LumoraTheme.outlineWidth
        border.color: LumoraTheme.colors.divider
    }
}
