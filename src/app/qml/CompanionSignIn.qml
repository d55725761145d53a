// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The sign-in screen: one card in the page's centre with the Lumora logo, the title, the e-mail
// and password fields, the session's message when there is one, and "Sign in". The typed text
// lives as long as this screen; the outcome of a sign-in shows through the session alone.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Scoriva.App

Item {
    id: page

    required property LumoraSessionController session
    property ScorivaDuduAppState shell

    objectName: "signInScreen"

    // The cursor starts in the e-mail field.
    Component.onCompleted: emailField.forceActiveFocus()

    function signIn() {
        page.session.requestSignIn(emailField.text, passwordField.text);
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        clip: true

        ColumnLayout {
            id: column
            anchors.centerIn: parent
            width: Math.min(420, page.width - 48)
            spacing: 16

            LumoraCard {
                Layout.fillWidth: true
                padding: 24
                focus: true

                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 16

                    Image {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 88
                        Layout.preferredHeight: 88
                        source: "qrc:/scoriva/branding/lumora_logo.png"
                        sourceSize.width: 176
                        sourceSize.height: 176
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                        Accessible.role: Accessible.Graphic
                        Accessible.name: "Lumora"
                    }
                    LumoraText {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: "Scoriva Dudu"
                        textStyle: LumoraTheme.headlineSmall
                        Accessible.role: Accessible.Heading
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        LumoraText {
                            text: "Email"
                            Accessible.ignored: true
                            textStyle: LumoraTheme.labelLarge
                            color: LumoraTheme.colors.muted
                        }
                        LumoraTextField {
                            id: emailField
                            objectName: "emailField"
                            Layout.fillWidth: true
                            focus: true
                            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                            Accessible.name: "Email"
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        LumoraText {
                            text: "Password"
                            Accessible.ignored: true
                            textStyle: LumoraTheme.labelLarge
                            color: LumoraTheme.colors.muted
                        }
                        LumoraPasswordField {
                            id: passwordField
                            objectName: "passwordField"
                            Layout.fillWidth: true
                            Accessible.name: "Password"
                            onAccepted: page.signIn()
                        }
                    }
                    LumoraText {
                        objectName: "signInMessage"
                        Layout.fillWidth: true
                        visible: page.session.message !== ""
                        text: page.session.message
                        color: LumoraTheme.colors.error
                    }
                    LumoraButton {
                        objectName: "signInButton"
                        Layout.fillWidth: true
                        text: page.session.busy ? "Signing in…" : "Sign in"
                        enabled: !page.session.busy
                        onClicked: page.signIn()
                    }
                }
            }

            // Where the desktop has no tray, closing the window only minimises it.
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
}
