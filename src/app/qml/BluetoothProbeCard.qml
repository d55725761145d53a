// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The Bluetooth card: runs the capture through which Play-Cricket Scorer sends its score, shows
// what the phone has sent and, in debugger mode, the raw scoreboard messages with the tools to
// clear and copy them. Everything shown is the probe's state; the card keeps none of its own.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Scoriva.App

LumoraCard {
    id: card

    required property PlayCricketBluetoothProbe probe
    property bool debuggerMode: false

    // A message for the home screen's snackbar.
    signal snackbar(string text, int durationMs)

    readonly property bool listening: probe.status === "listening"
    readonly property int messageCount: probe.messageCount

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            LumoraText {
                Layout.fillWidth: true
                text: "Play-Cricket Scorer Bluetooth"
                textStyle: LumoraTheme.titleLarge
                Accessible.role: Accessible.Heading
            }
            LumoraChip {
                objectName: "bluetoothStatusChip"
                iconName: card.listening ? "bluetooth-connected" : "bluetooth"
                text: card.listening ? "Listening" : card.probe.status
                // The capture's trouble in the error colour, as the status card shows it.
                tint: card.listening ? LumoraTheme.colors.primary
                                     : card.probe.status === "error" || card.probe.status === "unavailable"
                                       ? LumoraTheme.colors.error : LumoraTheme.colors.onSurface
            }
        }
        // The detail's line is kept while the probe has none, so that a detail that comes moves
        // nothing below it.
        Item {
            Layout.fillWidth: true
            implicitHeight: detail.implicitHeight
            LumoraText {
                id: detail
                objectName: "bluetoothDetail"
                width: parent.width
                visible: text !== ""
                text: card.probe.detail
            }
        }
        LumoraText {
            objectName: "bluetoothScoreLine"
            Layout.fillWidth: true
            text: CompanionCards.bluetoothScoreLine(card.probe.snapshot, card.listening)
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8

            LumoraButton {
                kind: LumoraButton.Filled
                iconName: "bluetooth-searching"
                text: "Start listening"
                enabled: !card.probe.busy && !card.listening
                onClicked: card.probe.requestStart()
            }
            LumoraButton {
                kind: LumoraButton.Outlined
                iconName: "stop"
                text: "Stop"
                enabled: card.listening
                onClicked: card.probe.requestStop()
            }
            LumoraButton {
                kind: LumoraButton.Text
                iconName: "delete"
                text: "Clear log"
                visible: card.debuggerMode
                enabled: card.messageCount > 0
                onClicked: card.probe.clear()
            }
            LumoraButton {
                kind: LumoraButton.Text
                iconName: "copy"
                text: "Copy log"
                visible: card.debuggerMode
                enabled: card.messageCount > 0
                onClicked: {
                    // Nothing is said when the clipboard did not take the text.
                    if (CompanionCards.copyText(card.probe.logText()))
                        card.snackbar("Bluetooth log copied.", 4000);
                }
            }
        }
        // Their room is kept while not listening: starting or stopping moves nothing below.
        Item {
            Layout.fillWidth: true
            implicitHeight: instructions.implicitHeight
            LumoraText {
                id: instructions
                objectName: "phoneInstructions"
                width: parent.width
                visible: card.listening
                text: CompanionCards.phoneInstructions
            }
        }
        LumoraText {
            objectName: "bluetoothLogTitle"
            Layout.fillWidth: true
            visible: card.debuggerMode
            text: CompanionCards.logTitle(card.messageCount, card.probe.messageLimit)
            textStyle: LumoraTheme.titleMedium
            Accessible.role: Accessible.Heading
        }
        Rectangle {
            objectName: "bluetoothLogBox"
            Layout.fillWidth: true
            Layout.preferredHeight: card.messageCount === 0
                                    ? emptyNote.implicitHeight + 24
                                    : Math.min(260, logList.contentHeight + 16)
            visible: card.debuggerMode
            radius: LumoraTheme.radius
            color: LumoraTheme.colors.surfaceContainerHighest
            clip: true

            LumoraText {
                id: emptyNote
                objectName: "bluetoothLogEmpty"
                anchors.fill: parent
                anchors.margins: 12
                visible: card.messageCount === 0
                text: "No Bluetooth score messages received yet."
                textStyle: LumoraTheme.bodySmall
            }
            ListView {
                id: logList
                objectName: "bluetoothLogList"
                anchors.fill: parent
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                visible: card.messageCount > 0
                model: card.probe.log
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                activeFocusOnTab: visible
                keyNavigationEnabled: true
                Accessible.role: Accessible.List
                Accessible.name: "Raw messages"
                ScrollBar.vertical: ScrollBar {}

                delegate: Column {
                    id: logLine

                    required property int index
                    required property string line

                    width: ListView.view.width
                    Accessible.role: Accessible.ListItem
                    Accessible.name: logLine.line

                    TextEdit {
                        objectName: "bluetoothLogLine"
                        x: 12
                        width: parent.width - 24
                        topPadding: 4
                        bottomPadding: 4
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        text: logLine.line
                        font: LumoraTheme.bodySmall.font
                        color: LumoraTheme.colors.onSurface
                        selectionColor: LumoraTheme.colors.primaryContainer
                        selectedTextColor: LumoraTheme.colors.onSurface
                    }
                    Rectangle {
                        width: parent.width
                        height: 1
                        visible: logLine.index < card.messageCount - 1
                        color: LumoraTheme.colors.divider
                    }
                }
            }
        }
    }
}
