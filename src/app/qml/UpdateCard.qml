// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The update card: the installed version with the update's status, the found update's notes, the
// download's progress, why installing must wait, "Check for updates" and the install button.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Scoriva.App

LumoraCard {
    id: card

    required property CompanionUpdateController updateController
    // No score sharing and no Bluetooth listening.
    required property bool installAllowed

    signal installRequested()

    objectName: "updateCard"

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 12

        LumoraText {
            Layout.fillWidth: true
            text: "App updates"
            textStyle: LumoraTheme.titleLarge
            Accessible.role: Accessible.Heading
        }
        LumoraText {
            objectName: "updateStatus"
            Layout.fillWidth: true
            text: card.updateController.installedVersion !== ""
                  ? "Installed: " + card.updateController.installedVersion + " · " + card.updateController.status
                  : card.updateController.status
        }
        LumoraText {
            objectName: "updateNotes"
            Layout.fillWidth: true
            visible: card.updateController.hasManifest && card.updateController.manifestNotes !== ""
            text: card.updateController.manifestNotes
            textFormat: Text.PlainText
        }
        ProgressBar {
            objectName: "updateProgress"
            Layout.fillWidth: true
            visible: card.updateController.installing && card.updateController.hasProgress
            value: card.updateController.progress
            Accessible.name: "Download progress"
        }
        // Kept in its room while an update is offered: starting sharing or listening moves no
        // button of the card.
        Item {
            Layout.fillWidth: true
            visible: card.updateController.hasManifest
            implicitHeight: blockingHint.implicitHeight
            LumoraText {
                id: blockingHint
                width: parent.width
                visible: !card.installAllowed
                text: "Stop score sharing and Bluetooth listening before updating."
                textStyle: LumoraTheme.bodySmall
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 12

            LumoraButton {
                kind: LumoraButton.Outlined
                iconName: "refresh"
                text: "Check for updates"
                // A build without an update host has nothing to check: the status line above says
                // so ("Updates are not set up for this build.").
                enabled: card.updateController.hasUpdateChannel && !card.updateController.checking
                         && !card.updateController.installing
                Accessible.description: card.updateController.hasUpdateChannel ? "" : card.updateController.status
                onClicked: card.updateController.requestCheck()
            }
            LumoraButton {
                objectName: "installButton"
                visible: card.updateController.hasManifest
                iconName: "update"
                text: card.updateController.installing ? "Downloading…" : "Update app"
                enabled: card.installAllowed && !card.updateController.installing
                onClicked: card.installRequested()
            }
        }
    }
}
