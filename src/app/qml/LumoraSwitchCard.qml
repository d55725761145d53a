// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A card with one switch row: a title, a subtitle below it, and the switch at the right. The
// switch always shows `value`; switching it reports the wanted value through `switched`, and the
// owner decides. Space or Enter switches it; its name is the title.
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Scoriva.App

LumoraCard {
    id: card

    property string title
    property string subtitle
    property bool value
    readonly property Switch control: toggle

    signal switched(bool on)

    padding: 8
    leftPadding: 16

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            LumoraText {
                Layout.fillWidth: true
                text: card.title
                Accessible.ignored: true
                textStyle: LumoraTheme.titleMedium
            }
            LumoraText {
                Layout.fillWidth: true
                text: card.subtitle
                Accessible.ignored: true
                textStyle: LumoraTheme.bodySmall
            }
        }
        Switch {
            id: toggle
            checked: card.value
            focusPolicy: Qt.StrongFocus
            Accessible.name: card.title
            Accessible.description: card.subtitle
            Keys.onReturnPressed: {
                toggle.toggle();
                toggle.toggled();
            }
            Keys.onEnterPressed: {
                toggle.toggle();
                toggle.toggled();
            }
            onToggled: {
                card.switched(toggle.checked);
                // The switch shows the owner's value again, whatever it decides.
                toggle.checked = Qt.binding(() => card.value);
            }

            // A Material 3 switch: the track in the primary colour when on, outlined when off.
            indicator: Rectangle {
                implicitWidth: 52
                implicitHeight: 32
                x: toggle.leftPadding
                y: toggle.topPadding + (toggle.availableHeight - height) / 2
                radius: height / 2
                color: toggle.checked ? LumoraTheme.colors.primary : LumoraTheme.colors.surfaceContainerHighest
                border.width: toggle.checked ? 0 : 2
                border.color: LumoraTheme.colors.muted
                opacity: toggle.enabled ? 1 : 0.38

                Rectangle {
                    readonly property real size: toggle.checked || toggle.down ? 24 : 16
                    width: size
                    height: size
                    radius: size / 2
                    anchors.verticalCenter: parent.verticalCenter
                    x: toggle.checked ? parent.width - width - 4 : 8 - (size - 16) / 2
                    color: toggle.checked ? LumoraTheme.colors.onPrimary : LumoraTheme.colors.muted
                    Behavior on x { NumberAnimation { duration: 120 } }
                }
            }

            Rectangle {
                anchors.fill: parent
                anchors.margins: -2
                radius: height / 2
                color: "transparent"
                border.width: 2
                border.color: LumoraTheme.colors.primary
                visible: toggle.visualFocus
            }
        }
    }
}
