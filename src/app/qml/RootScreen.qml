// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The root screen: the gate over the session shows exactly one screen: the progress screen while
// the session starts or the signed-in user's club is being read, the sign-in screen, the access notice, or the home screen of the signed-in
// user and club (a fresh one for each user and club).
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import Scoriva.App

Item {
    id: root

    required property ScorivaDuduAppState shell
    required property CompanionServices services
    readonly property CompanionGate gate: companionGate

    CompanionGate {
        id: companionGate
        shell: root.shell
        services: root.services
    }

    // Each screen exists only while it is shown, so that what it holds (the typed e-mail address
    // and password) goes with it.
    Repeater {
        model: companionGate.screen === CompanionGate.Progress
               || (companionGate.screen === CompanionGate.Home && companionGate.home === null) ? 1 : 0
        delegate: Item {
            objectName: "progressScreen"
            width: root.width
            height: root.height
            Column {
                anchors.centerIn: parent
                spacing: 16
                BusyIndicator {
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: true
                    Accessible.name: "Loading"
                }
                // Once somebody has signed in, what is being waited for: their club.
                LumoraText {
                    objectName: "progressText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: companionGate.session !== null && companionGate.session.signedIn
                    text: "Loading your club…"
                    textStyle: LumoraTheme.titleMedium
                }
            }
        }
    }
    Repeater {
        model: companionGate.screen === CompanionGate.SignIn ? 1 : 0
        delegate: CompanionSignIn {
            width: root.width
            height: root.height
            session: companionGate.session
            shell: root.shell
        }
    }
    Repeater {
        model: companionGate.screen === CompanionGate.AccessRequired ? 1 : 0
        delegate: AccessRequired {
            width: root.width
            height: root.height
            session: companionGate.session
            shell: root.shell
        }
    }

    // One home screen per home state: a new state (another user or club) gets a new screen.
    Repeater {
        model: companionGate.home ? [companionGate.home] : []
        delegate: CompanionHome {
            required property CompanionHomeState modelData
            width: root.width
            height: root.height
            home: modelData
            session: companionGate.session
            shell: root.shell
        }
    }
}
