// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The status card: the club's name, the companion's status (a failure in the error colour with an
// icon, a warning with its own icon, the technical detail of a failure in smaller text below, and
// a way to put a display that lost the score back on it), while sharing when the feed was last
// written, the score source with its selector (locked
// while sharing), the PCS Pro file's path, and "Start sharing" / "Stop sharing".
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Scoriva.App

LumoraCard {
    id: card

    required property PcsProCompanionController controller
    required property string clubName

    // The user picked a score source ("pcsPro" or "playCricketBluetooth").
    signal sourcePicked(string source)

    readonly property bool failure: card.controller.statusKindName === "failure"
    readonly property bool warning: card.controller.statusKindName === "warning"
    // The clock of the last-sent line, moved on every second while it is shown: not while the
    // window is closed to the tray or minimised (showing it again sets the clock at once).
    property date now: new Date()

    Timer {
        objectName: "lastSentClock"
        interval: 1000
        repeat: true
        running: card.controller.feed.sharing && card.visible && card.Window.visibility !== Window.Hidden
                 && card.Window.visibility !== Window.Minimized
        triggeredOnStart: true
        onTriggered: card.now = new Date()
    }

    objectName: "statusCard"

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 12

        LumoraText {
            objectName: "statusTitle"
            Layout.fillWidth: true
            text: card.clubName
            textStyle: LumoraTheme.titleLarge
            Accessible.role: Accessible.Heading
        }
        // A status that reports a failure stands out: the error colour and an icon.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            LumoraIcon {
                objectName: "statusErrorIcon"
                Layout.alignment: Qt.AlignTop
                visible: card.failure || card.warning
                name: card.failure ? "error" : "warning"
                size: 20
                color: card.failure ? LumoraTheme.colors.error : LumoraTheme.colors.tertiary
            }
            LumoraText {
                objectName: "statusText"
                Layout.fillWidth: true
                text: card.controller.status
                color: card.failure ? LumoraTheme.colors.error : LumoraTheme.colors.onSurface
                Accessible.role: Accessible.StaticText
                Accessible.name: card.failure ? "Problem: " + text : card.warning ? "Warning: " + text : text
            }
        }
        // The network's or the database's own words for a failure, after the plain sentence.
        LumoraText {
            objectName: "statusDetail"
            Layout.fillWidth: true
            visible: text !== ""
            text: card.controller.statusDetail === "" ? "" : "(" + card.controller.statusDetail + ")"
            textStyle: LumoraTheme.bodySmall
            color: LumoraTheme.colors.onSurfaceVariant
        }
        // A display that stopped showing the score while sharing: one press puts it back.
        LumoraButton {
            objectName: "showLostDisplayAgain"
            visible: card.controller.displays.lostDeviceId !== "" && card.controller.feed.sharing
            text: "Show the score on " + card.controller.displays.lostDeviceName + " again"
            enabled: card.controller.displays.assigningDeviceId === ""
            kind: LumoraButton.Tonal
            onClicked: card.controller.displays.requestShowLostAgain()
        }
        // While sharing: when the feed was last written, counting on by itself. Its line is kept
        // (empty) while not sharing, as is the sharing hint's below, so that starting or stopping
        // the feed moves no button under the pointer: a second click of a double click on "Start
        // sharing" lands on the same, now disabled, button.
        LumoraText {
            objectName: "lastSent"
            Layout.fillWidth: true
            opacity: card.controller.feed.sharing ? 1 : 0
            text: card.controller.feed.sharing ? CompanionCards.lastSentLine(card.controller.feed.lastSentAt, card.now) : " "
            textStyle: LumoraTheme.bodySmall
            Accessible.ignored: !card.controller.feed.sharing
        }
        LumoraText {
            Layout.fillWidth: true
            text: "Score source: " + card.controller.score.sourceLabel
        }

        // The segmented source selector: one segment per source, the current one selected.
        Row {
            id: selector
            objectName: "sourceSelector"
            enabled: !card.controller.feed.sharing
            Accessible.role: Accessible.Grouping
            Accessible.name: "Score source"

            Repeater {
                model: [{ source: "pcsPro", label: "PCS Pro XML" },
                        { source: "playCricketBluetooth", label: "Play-Cricket Bluetooth" }]

                delegate: AbstractButton {
                    id: segment

                    required property var modelData
                    required property int index
                    readonly property bool selected: card.controller.score.source === modelData.source
                    readonly property color contentColor: !enabled
                        ? Qt.rgba(LumoraTheme.colors.onSurface.r, LumoraTheme.colors.onSurface.g, LumoraTheme.colors.onSurface.b, 0.38)
                        : (selected ? LumoraTheme.colors.onSecondaryContainer : LumoraTheme.colors.onSurface)

                    text: modelData.label
                    checkable: false
                    focusPolicy: Qt.StrongFocus
                    hoverEnabled: true
                    leftPadding: 14
                    rightPadding: 16
                    implicitHeight: 40
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData.label
                    Accessible.checkable: true
                    Accessible.checked: selected
                    Keys.onReturnPressed: segment.clicked()
                    Keys.onEnterPressed: segment.clicked()
                    onClicked: card.sourcePicked(modelData.source)

                    contentItem: Row {
                        spacing: 8
                        LumoraIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: segment.selected
                            name: "check"
                            color: segment.contentColor
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: segment.text
                            font: LumoraTheme.strongButtonLabel.font
                            color: segment.contentColor
                        }
                    }
                    background: Rectangle {
                        // The two segments share one outline with rounded outer corners.
                        radius: LumoraTheme.radius
                        color: segment.selected && segment.enabled ? LumoraTheme.colors.secondaryContainer : "transparent"
                        border.width: segment.visualFocus ? 2 : LumoraTheme.outlineWidth
                        border.color: segment.visualFocus ? LumoraTheme.colors.primary : LumoraTheme.colors.divider

                        Rectangle {
                            anchors.fill: parent
                            radius: parent.radius
                            color: segment.contentColor
                            opacity: segment.down ? 0.12 : (segment.hovered ? 0.08 : 0)
                        }
                    }
                }
            }
        }

        LumoraText {
            objectName: "sharingHint"
            Layout.fillWidth: true
            opacity: card.controller.feed.sharing ? 1 : 0
            text: "Stop sharing to change the score source."
            textStyle: LumoraTheme.bodySmall
            Accessible.ignored: !card.controller.feed.sharing
        }
        TextEdit {
            objectName: "filePath"
            Layout.fillWidth: true
            visible: card.controller.score.source === "pcsPro"
            text: card.controller.scoreFile.path
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            activeFocusOnTab: false
            wrapMode: TextEdit.WrapAnywhere
            font: LumoraTheme.bodySmall.font
            color: LumoraTheme.colors.muted
            selectionColor: LumoraTheme.colors.primaryContainer
            selectedTextColor: LumoraTheme.colors.onSurface
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        // The scoreboard file: the user may choose it, or have it found where PCS Pro writes it.
        Flow {
            objectName: "scoreboardFileActions"
            Layout.fillWidth: true
            visible: card.controller.score.source === "pcsPro"
            spacing: 8

            ScoreboardFileChooser {
                id: fileChooser
                controller: card.controller
            }
            LumoraButton {
                kind: LumoraButton.Text
                text: "Choose file…"
                enabled: !fileChooser.choosing
                onClicked: fileChooser.choose()
            }
            LumoraButton {
                kind: LumoraButton.Text
                text: "Find automatically"
                visible: card.controller.scoreFile.chosen
                onClicked: card.controller.scoreFile.findAutomatically()
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 12

            LumoraButton {
                iconName: "play"
                text: "Start sharing"
                enabled: card.controller.score.hasSnapshot && !card.controller.feed.sharing
                onClicked: card.controller.feed.requestStart()
            }
            LumoraButton {
                kind: LumoraButton.Outlined
                iconName: "stop"
                text: "Stop sharing"
                enabled: card.controller.feed.sharing
                onClicked: card.controller.feed.requestStop()
            }
        }
    }
}
