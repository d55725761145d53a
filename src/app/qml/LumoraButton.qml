// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A button of one of the theme's kinds, with the theme's corner radius: filled and elevated
// buttons in the primary colour, outlined buttons in the text colour with a divider outline,
// text buttons in the primary colour. Hover, press and keyboard focus show as a state layer; focus
// also as an outline in the primary colour (around a filled button, where it would not show on
// it). Tonal buttons fill with the secondary container.
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import Scoriva.App

Button {
    id: control

    enum Kind { Filled, Elevated, Outlined, Text, Tonal }

    property int kind: LumoraButton.Filled
    // A LumoraIcon before the label ("play", "stop", …); none when empty.
    property string iconName
    readonly property bool filledKind: kind === LumoraButton.Filled || kind === LumoraButton.Elevated
    readonly property color contentColor: {
        if (!enabled)
            return Qt.rgba(LumoraTheme.colors.onSurface.r, LumoraTheme.colors.onSurface.g, LumoraTheme.colors.onSurface.b, 0.38);
        if (filledKind)
            return LumoraTheme.colors.onPrimary;
        if (kind === LumoraButton.Tonal)
            return LumoraTheme.colors.onSecondaryContainer;
        return kind === LumoraButton.Outlined ? LumoraTheme.colors.onSurface : LumoraTheme.colors.primary;
    }

    font: filledKind ? LumoraTheme.buttonLabel.font : LumoraTheme.strongButtonLabel.font
    leftPadding: kind === LumoraButton.Text ? 12 : (kind === LumoraButton.Outlined ? LumoraTheme.buttonPadding : 24)
    rightPadding: leftPadding
    icon.color: contentColor
    Material.elevation: 0

    Accessible.name: text
    // Enter and Return press the focused button, as Space does.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    contentItem: Item {
        // The row below, centred (no id: the content item is built when first needed).
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight

        Row {
            anchors.centerIn: parent
            spacing: 8

            LumoraIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== ""
                name: control.iconName
                size: 18
                color: control.contentColor
            }
            IconLabel {
                anchors.verticalCenter: parent.verticalCenter
                spacing: control.spacing
                mirrored: control.mirrored
                display: control.display
                icon: control.icon
                text: control.text
                font: control.font
                color: control.contentColor
            }
        }
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        y: control.topInset
        height: control.height - control.topInset - control.bottomInset
        radius: LumoraTheme.radius
        color: {
            if (control.kind === LumoraButton.Tonal)
                return control.enabled ? LumoraTheme.colors.secondaryContainer
                                       : Qt.rgba(LumoraTheme.colors.onSurface.r, LumoraTheme.colors.onSurface.g, LumoraTheme.colors.onSurface.b, 0.12);
            if (!control.filledKind)
                return "transparent";
            if (!control.enabled)
                return Qt.rgba(LumoraTheme.colors.onSurface.r, LumoraTheme.colors.onSurface.g, LumoraTheme.colors.onSurface.b, 0.12);
            return LumoraTheme.colors.primary;
        }
        border.width: control.visualFocus ? 2 : (control.kind === LumoraButton.Outlined ? LumoraTheme.outlineWidth : 0)
        border.color: control.visualFocus ? LumoraTheme.colors.primary : LumoraTheme.colors.divider

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.contentColor
            opacity: control.down ? 0.12 : (control.hovered || control.visualFocus ? 0.08 : 0)
        }
        // The focus outline of a filled button, around it with a gap of the surface between.
        Rectangle {
            objectName: "focusRing"
            anchors.fill: parent
            anchors.margins: -4
            radius: parent.radius + 4
            color: "transparent"
            border.width: 2
            border.color: LumoraTheme.colors.primary
            visible: control.visualFocus && control.filledKind
        }
    }
}
