// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A round icon button with a tooltip; its name for assistive technology is the tooltip. Space and
// Enter press it; keyboard focus shows as an outline in the primary colour.
import QtQuick
import QtQuick.Controls.Material
import Scoriva.App

AbstractButton {
    id: control

    property string iconName
    property string toolTip

    implicitWidth: 40
    implicitHeight: 40
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: toolTip
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    ToolTip.visible: (hovered || visualFocus) && toolTip !== ""
    ToolTip.text: toolTip
    ToolTip.delay: 500

    contentItem: Item {
        LumoraIcon {
            anchors.centerIn: parent
            size: 22
            name: control.iconName
            color: control.enabled ? LumoraTheme.colors.onSurface
                                   : Qt.rgba(LumoraTheme.colors.onSurface.r, LumoraTheme.colors.onSurface.g, LumoraTheme.colors.onSurface.b, 0.38)
        }
    }

    background: Rectangle {
        radius: width / 2
        color: Qt.rgba(LumoraTheme.colors.onSurface.r, LumoraTheme.colors.onSurface.g, LumoraTheme.colors.onSurface.b,
                       control.down ? 0.12 : (control.hovered || control.visualFocus ? 0.08 : 0))
        border.width: control.visualFocus ? 2 : 0
        border.color: LumoraTheme.colors.primary
    }
}
