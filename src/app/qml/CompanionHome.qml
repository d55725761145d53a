// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The home screen of one signed-in user and club: the app bar with the user's e-mail and "Sign out"
// (which asks first while sharing, as "Exit" does), and one scrolling
// column of cards (status, Bluetooth while that source is picked, score, displays, the two
// switches, updates) with the closing hint. Its state (the controllers) comes from the gate. The
// snackbar at the foot shows what the cards ask for (showSnackbar, or a card's `snackbar` signal).
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Scoriva.App

FocusScope {
    id: page

    required property CompanionHomeState home
    required property LumoraSessionController session
    property ScorivaDuduAppState shell
    readonly property PcsProCompanionController controller: home.controller
    readonly property LumoraSnackbar snackbar: homeSnackbar

    objectName: "homeScreen"

    // The keyboard starts at the page, from where Tab walks through its controls.
    Component.onCompleted: page.forceActiveFocus()

    function showSnackbar(text: string, durationMs: int) {
        homeSnackbar.show(text, durationMs);
    }

    // A control tells whether the keyboard gave it the focus; any other item counts as so.
    function focusedByKeyboard(item) {
        return item.visualFocus !== false;
    }

    // Keeps the item with keyboard focus in view while Tab walks through the cards. A control
    // that got the focus otherwise (pressed with the mouse, or a card given it back when its
    // focused button was disabled, as "Choose file…" is while its dialog is open) scrolls nothing.
    function revealFocus() {
        const item = page.Window.activeFocusItem;
        if (!item || !item.visible || !page.focusedByKeyboard(item))
            return;
        let ancestor = item.parent;
        while (ancestor && ancestor !== column)
            ancestor = ancestor.parent;
        if (!ancestor)
            return;
        const area = item.mapToItem(column, 0, 0, item.width, item.height);
        const top = area.y + column.y - 16;
        const bottom = area.y + area.height + column.y + 16;
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top);
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, bottom - flick.height);
    }

    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() { page.revealFocus(); }
    }
    Connections {
        target: page.home
        function onDisplayAssignmentFinished(status: string) { homeSnackbar.show(status, 0); }
    }

    // Exiting ends a live feed: while sharing, "Exit" (the tray menu's, or the app bar's where
    // there is no tray) asks first, as signing out does.
    Binding {
        target: page.shell
        property: "confirmExit"
        value: page.controller.feed.sharing
        when: page.shell !== null
    }
    Component.onDestruction: {
        if (page.shell)
            page.shell.confirmExit = false;
    }
    Connections {
        target: page.shell
        function onExitConfirmationRequested() { exitDialog.open(); }
    }
    function requestExit() {
        if (page.controller.feed.sharing)
            exitDialog.open();
        else
            page.shell.exit();
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        LumoraAppBar {
            Layout.fillWidth: true
            // Drawn after the scrolling column: where the software scene graph repaints a part
            // of the window that reaches into the bar (a drop-down's list opening or closing),
            // the bar is painted over whatever the column left there.
            z: 1
            title: "Scoriva Dudu companion"

            // Where the desktop has no tray, closing the window only minimises it.
            LumoraButton {
                visible: page.shell !== null && !page.shell.trayAvailable
                enabled: page.shell !== null && !page.shell.exiting
                kind: LumoraButton.Text
                text: "Exit"
                onClicked: page.requestExit()
            }
            // Who is signed in.
            LumoraText {
                objectName: "signedInEmail"
                Layout.maximumWidth: 280
                text: page.session.email
                textStyle: LumoraTheme.bodySmall
                elide: Text.ElideMiddle
                wrapMode: Text.NoWrap
                Accessible.name: "Signed in as " + text
            }
            LumoraIconButton {
                iconName: "logout"
                toolTip: "Sign out"
                // Signing out stops sharing: asked first while the score is going out.
                onClicked: {
                    if (page.controller.feed.sharing)
                        signOutDialog.open();
                    else
                        page.home.signOut();
                }
            }
        }

        Flickable {
            id: flick
            objectName: "homeScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: column.implicitHeight + 48
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: column
                x: 24
                y: 24
                width: flick.width - 48
                spacing: 16

                StatusCard {
                    Layout.fillWidth: true
                    controller: page.controller
                    clubName: page.home.clubName
                    onSourcePicked: source => page.home.pickSource(source)
                }
                BluetoothProbeCard {
                    Layout.fillWidth: true
                    visible: page.controller.score.source === "playCricketBluetooth"
                    probe: page.home.bluetoothProbe
                    debuggerMode: page.home.debuggerMode
                    onSnackbar: (text, durationMs) => page.showSnackbar(text, durationMs)
                }
                ScoreCard {
                    Layout.fillWidth: true
                    controller: page.controller
                    popupTopMargin: flick.y + 8
                    onSnackbar: (text, durationMs) => page.showSnackbar(text, durationMs)
                }
                DisplaysCard {
                    Layout.fillWidth: true
                    controller: page.controller
                    onDisplayPressed: deviceId => page.home.assignDisplay(deviceId)
                }
                LumoraSwitchCard {
                    objectName: "startWithWindowsCard"
                    Layout.fillWidth: true
                    title: CompanionCards.startAtLoginTitle
                    subtitle: CompanionCards.startAtLoginDescription
                    value: page.controller.startWithWindows
                    onSwitched: on => page.controller.requestStartWithWindows(on)
                }
                LumoraSwitchCard {
                    objectName: "debuggerModeCard"
                    Layout.fillWidth: true
                    title: "Debugger mode"
                    subtitle: "Show raw Bluetooth messages and log tools."
                    value: page.home.debuggerMode
                    onSwitched: on => page.home.debuggerMode = on
                }
                UpdateCard {
                    Layout.fillWidth: true
                    updateController: page.home.updateController
                    installAllowed: page.home.installAllowed
                    onInstallRequested: page.home.install()
                }
                LumoraText {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Closing this window keeps the companion running in the system tray. Use Exit from the tray menu to close it completely."
                    textStyle: LumoraTheme.bodySmall
                }
            }
        }
    }

    LumoraSnackbar {
        id: homeSnackbar
        objectName: "snackbar"
    }

    LumoraDialog {
        id: exitDialog
        objectName: "exitDialog"
        width: Math.min(440, page.width - 48)
        title: "Exit Scoriva Dudu?"

        onOpened: keepSharingButton.forceActiveFocus()

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 20
            LumoraText {
                objectName: "exitQuestion"
                Layout.fillWidth: true
                text: "Sharing is live. Exiting stops it; the displays keep the last score. Sharing resumes when the companion starts again."
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                LumoraButton {
                    id: keepSharingButton
                    kind: LumoraButton.Text
                    text: "Keep sharing"
                    onClicked: exitDialog.close()
                }
                LumoraButton {
                    kind: LumoraButton.Filled
                    text: "Stop sharing and exit"
                    onClicked: {
                        exitDialog.close();
                        page.shell.exit();
                    }
                }
            }
        }
    }

    LumoraDialog {
        id: signOutDialog
        objectName: "signOutDialog"
        width: Math.min(440, page.width - 48)
        title: "Sign out?"

        onOpened: stayButton.forceActiveFocus()

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 20
            LumoraText {
                objectName: "signOutQuestion"
                Layout.fillWidth: true
                text: "Sharing is live. Signing out stops it; the displays keep the last score."
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                LumoraButton {
                    id: stayButton
                    kind: LumoraButton.Text
                    text: "Keep sharing"
                    onClicked: signOutDialog.close()
                }
                LumoraButton {
                    kind: LumoraButton.Filled
                    text: "Stop sharing and sign out"
                    onClicked: {
                        signOutDialog.close();
                        page.home.signOut();
                    }
                }
            }
        }
    }
}
