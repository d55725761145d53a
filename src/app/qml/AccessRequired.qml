// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The access notice: the signed-in account may not use the companion for its current club (no
// membership, an inactive one, or a viewer's). It says who is signed in, why, and whom to ask.
// The only way on is "Sign out".
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Scoriva.App

Item {
    id: page

    required property LumoraSessionController session
    property ScorivaDuduAppState shell

    objectName: "accessRequiredScreen"

    Component.onCompleted: signOutButton.forceActiveFocus()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(480, page.width - 48)
        spacing: 16

        LumoraText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "An active club scorer or administrator account is required."
            textStyle: LumoraTheme.titleMedium
        }
        // Who is signed in, why this account may not go on, and whom to ask.
        LumoraText {
            objectName: "accessSignedIn"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: AccessNotice.signedInLine(page.session.email)
        }
        LumoraText {
            objectName: "accessAdvice"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: AccessNotice.adviceLine(page.session.membership, page.session.loadingProfile)
            textStyle: LumoraTheme.bodySmall
        }
        LumoraText {
            objectName: "accessMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: page.session.message !== ""
            text: page.session.message
            color: LumoraTheme.colors.error
        }
        LumoraButton {
            id: signOutButton
            Layout.alignment: Qt.AlignHCenter
            kind: LumoraButton.Outlined
            text: "Sign out"
            onClicked: page.session.requestSignOut()
        }
        LumoraButton {
            Layout.alignment: Qt.AlignHCenter
            visible: page.shell !== null && !page.shell.trayAvailable
            enabled: page.shell !== null && !page.shell.exiting
            kind: LumoraButton.Text
            text: "Exit"
            onClicked: page.shell.exit()
        }
    }
}
