// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A text field filled with the raised surface, with an inner margin of 16, the hint in the muted
// colour, a divider-coloured outline, and a 1.5-pixel outline in the primary colour when focused.
import QtQuick
import QtQuick.Controls.Material
import Scoriva.App

TextField {
    id: control

    leftPadding: LumoraTheme.fieldPadding
    rightPadding: LumoraTheme.fieldPadding
    topPadding: 14
    bottomPadding: 14
    font: LumoraTheme.bodyLarge.font
    color: LumoraTheme.colors.onSurface
    placeholderTextColor: LumoraTheme.colors.muted
    selectionColor: LumoraTheme.colors.primaryContainer
    selectedTextColor: LumoraTheme.colors.onSurface
    verticalAlignment: TextInput.AlignVCenter

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 52
        radius: LumoraTheme.radius
        color: LumoraTheme.colors.surfaceContainerHighest
        border.width: control.activeFocus ? LumoraTheme.focusedOutlineWidth : LumoraTheme.outlineWidth
        border.color: control.activeFocus ? LumoraTheme.colors.primary
                                          : (control.enabled ? LumoraTheme.colors.divider : "transparent")
    }
}
