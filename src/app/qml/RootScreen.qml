// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The root screen: what the window shows. For now the program's card; the gate with the sign-in
// and home screens takes its place, receiving the same `shell`.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Scoriva.App

Item {
    id: root

    required property ScorivaDuduAppState shell

    LumoraCard {
        anchors.centerIn: parent
        width: Math.min(root.width - 48, 440)

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 16

            Image {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 96
                Layout.preferredHeight: 96
                source: "qrc:/scoriva/branding/lumora_logo.png"
                sourceSize: Qt.size(192, 192)
                fillMode: Image.PreserveAspectFit
                smooth: true
                Accessible.name: "Lumora"
            }
            LumoraText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Scoriva Dudu"
                textStyle: LumoraTheme.headlineSmall
            }
            LumoraText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Version " + Qt.application.version
                textStyle: LumoraTheme.bodySmall
            }
            LumoraText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.shell.trayAvailable
                      ? "Closing this window keeps Scoriva Dudu running in the system tray. To end it, choose Exit in the tray icon's menu."
                      : "This desktop shows no system tray: closing this window minimises it. To end Scoriva Dudu, press Exit."
            }
            LumoraButton {
                Layout.alignment: Qt.AlignHCenter
                visible: !root.shell.trayAvailable
                enabled: !root.shell.exiting
                kind: LumoraButton.Outlined
                text: "Exit"
                onClicked: root.shell.exit()
            }
        }
    }
}
