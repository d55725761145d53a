// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The status card: the club's name, the companion's status (a failure in the error colour with an
// icon, a warning with its own icon, the technical detail of a failure in smaller text below),
// beside it the notice of a display that lost the score (with a way to put the score back on it
// where the companion may), while sharing when the feed was last written, "Start sharing" /
// "Stop sharing", then the score source with its selector (locked while sharing) and the PCS Pro
// file's path.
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

    readonly property bool failure: card.controller.statusKind === CompanionStatusKind.Failure
    readonly property bool warning: card.controller.statusKind === CompanionStatusKind.Warning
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

    // The button that takes the keyboard focus once it is enabled, after the other was pressed.
    property Item focusNext: null
    property int nextFocusReason: Qt.OtherFocusReason
    function focusIfNext(button: Item) {
        if (card.focusNext !== button || !button.enabled)
            return;
        card.focusNext = null;
        button.forceActiveFocus(card.nextFocusReason);
    }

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
        // The status, the technical detail of a failure, and the notice of a display that lost
        // the score with the way back, in room kept for two lines of status and a detail, or for a
        // line of status, a line of notice and the way back: a status that changes or a notice
        // that comes or goes moves nothing below it.
        ColumnLayout {
            objectName: "statusArea"
            Layout.fillWidth: true
            Layout.minimumHeight: Math.max(2 * LumoraTheme.bodyMedium.lineHeight + spacing + LumoraTheme.bodySmall.lineHeight,
                                           2 * (LumoraTheme.bodyMedium.lineHeight + spacing) + lostAgain.implicitHeight)
            spacing: 4

            // A status that reports a failure stands out: the error colour and an icon. For
            // assistive technology the row is the status bar, named by the state alone (and the
            // failure's detail as its description): its name changes, and is announced, only
            // when the state does, never with the last-sent clock below.
            RowLayout {
                objectName: "statusRegion"
                Layout.fillWidth: true
                spacing: 8
                Accessible.role: Accessible.StatusBar
                Accessible.name: card.failure ? "Problem: " + card.controller.status
                                 : card.warning ? "Warning: " + card.controller.status : card.controller.status
                Accessible.description: card.controller.statusDetail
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
                    Accessible.ignored: true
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
                Accessible.ignored: true // the status bar's description
            }
            // A display that stopped showing the score while sharing, told beside the status: one
            // press puts the score back where this companion may claim the display.
            RowLayout {
                id: lostNotice
                Layout.fillWidth: true
                spacing: 8
                visible: card.controller.displays.lostNotice !== "" && card.controller.feed.sharing
                LumoraIcon {
                    Layout.alignment: Qt.AlignTop
                    name: "warning"
                    size: 20
                    color: LumoraTheme.colors.tertiary
                }
                LumoraText {
                    objectName: "displayNotice"
                    Layout.fillWidth: true
                    text: card.controller.displays.lostNotice
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Warning: " + text
                }
            }
            LumoraButton {
                id: lostAgain
                objectName: "showLostDisplayAgain"
                visible: card.controller.displays.lostCanShowAgain && card.controller.feed.sharing
                text: "Show the score on " + card.controller.displays.lostDeviceName + " again"
                enabled: card.controller.displays.assigningDeviceId === ""
                kind: LumoraButton.Tonal
                onClicked: card.controller.displays.requestShowLostAgain()
            }
        }
        // While sharing: when the feed was last written, counting on by itself. Its line is kept
        // (empty) while not sharing, as is the sharing hint's below, so that starting or stopping
        // the feed moves no button under the pointer: a second click of a double click on "Start
        // sharing" lands on the same, now disabled, button.
        LumoraText {
            objectName: "lastSent"
            Layout.fillWidth: true
            opacity: card.controller.feed.sharing ? 1 : 0
            text: card.controller.feed.sharing ? CompanionCards.lastSentLine(card.controller.feed.lastSentAt, card.now, card.controller.feed.lastSentScore) : " "
            textStyle: LumoraTheme.bodySmall
            // Named by the moment itself, which moves only when the feed is written: the line's
            // own words count on every second and would be a name change each time.
            readonly property string sentAt: Qt.formatTime(card.controller.feed.lastSentAt, "HH:mm:ss")
            Accessible.name: card.controller.feed.sharing && sentAt !== "" ? "Last sent at " + sentAt : ""
            Accessible.ignored: !card.controller.feed.sharing
        }
        // Sharing starts and stops above the source's own part, which changes with the source.
        Flow {
            Layout.fillWidth: true
            spacing: 12

            // The pressed one is disabled at once; the keyboard focus goes on to the other, the
            // next action, as soon as it can take it (shown as keyboard focus after a key).
            LumoraButton {
                id: startButton
                objectName: "startSharing"
                iconName: "play"
                text: "Start sharing"
                enabled: card.controller.score.hasSnapshot && !card.controller.feed.sharing
                onEnabledChanged: card.focusIfNext(startButton)
                onClicked: {
                    card.focusNext = stopButton;
                    card.nextFocusReason = startButton.visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason;
                    card.controller.feed.requestStart();
                }
            }
            LumoraButton {
                id: stopButton
                objectName: "stopSharing"
                kind: LumoraButton.Outlined
                iconName: "stop"
                text: "Stop sharing"
                enabled: card.controller.feed.sharing
                onEnabledChanged: card.focusIfNext(stopButton)
                onClicked: {
                    card.focusNext = startButton;
                    card.nextFocusReason = stopButton.visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason;
                    card.controller.feed.requestStop();
                }
            }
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

                // Radio buttons for assistive technology, the current source checked; pressing
                // one asks for its source (the card's owner decides, as for every control).
                delegate: RadioButton {
                    id: segment

                    required property var modelData
                    required property int index
                    readonly property bool selected: card.controller.score.source === modelData.source
                    readonly property color contentColor: !enabled
                        ? Qt.rgba(LumoraTheme.colors.onSurface.r, LumoraTheme.colors.onSurface.g, LumoraTheme.colors.onSurface.b, 0.38)
                        : (selected ? LumoraTheme.colors.onSecondaryContainer : LumoraTheme.colors.onSurface)

                    text: modelData.label
                    checkable: false
                    checked: selected
                    indicator: null
                    focusPolicy: Qt.StrongFocus
                    hoverEnabled: true
                    leftPadding: 14
                    rightPadding: 16
                    implicitHeight: 40
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    Accessible.name: modelData.label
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
    }
}
