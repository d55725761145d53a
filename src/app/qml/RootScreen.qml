// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The root screen: the gate over the session shows exactly one screen: the progress screen while
// the session starts, the sign-in screen, the access notice, or the home screen of the signed-in
// user and club (a fresh one for each user and club).
import QtQuick
import QtQuick.Controls.Material
import Scoriva.App

Item {
    id: root

    required property ScorivaDuduAppState shell
    readonly property CompanionGate gate: companionGate

    CompanionGate {
        id: companionGate
        shell: root.shell
    }

    // Each screen is a focus scope of its own that takes the keyboard focus when shown.
    Loader {
        anchors.fill: parent
        focus: active
        active: companionGate.screen === CompanionGate.Progress
                || (companionGate.screen === CompanionGate.Home && companionGate.home === null)
        sourceComponent: Item {
            objectName: "progressScreen"
            BusyIndicator {
                anchors.centerIn: parent
                running: true
                Accessible.name: "Loading"
            }
        }
    }

    Loader {
        anchors.fill: parent
        focus: active
        active: companionGate.screen === CompanionGate.SignIn
        sourceComponent: CompanionSignIn {
            session: companionGate.session
            shell: root.shell
        }
    }

    Loader {
        anchors.fill: parent
        focus: active
        active: companionGate.screen === CompanionGate.AccessRequired
        sourceComponent: AccessRequired {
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
