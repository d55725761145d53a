// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The displays card: the club's paired scoreboard displays, each with what it shows and a button
// that puts this computer's feed on it or takes it off. The displays that show the feed stand
// first, above the rest and never scrolled away; the rest follow in a list that scrolls in the
// card, by name, and from more than ten displays on a field finds one by name. A display that
// shows another match says where it is released and offers no button, since taking it could only
// fail. All row buttons wait while one assignment or release runs.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Scoriva.App

LumoraCard {
    id: card

    required property PcsProCompanionController controller

    // The user pressed the button of the display with this id.
    signal displayPressed(string deviceId)

    // The display whose button takes the keyboard focus once it can (its row's next action,
    // after the assignment or release that disabled every button), with the reason it was
    // pressed with: shown as keyboard focus after a key.
    property string focusDeviceId
    property int nextFocusReason: Qt.OtherFocusReason

    // The list's height at most: about six rows, then it scrolls.
    readonly property real listHeightLimit: 360
    readonly property var devices: controller.displays.devices
    // What the filter field holds, while it is shown.
    readonly property string filterText: filterField.visible ? filterField.text.trim() : ""
    readonly property var showingFeed: CompanionCards.displayGroup(devices, true, "")
    readonly property var otherDisplays: CompanionCards.displayGroup(devices, false, filterText)

    objectName: "displaysCard"

    // One display: its icon, its name, what it shows, and its button; a row of the list or of
    // the displays showing the feed above it.
    Component {
        id: displayRow

        RowLayout {
            id: row

            required property var modelData
            readonly property bool showsThisFeed: modelData.showsThisFeed
            // Another match holds the display: only what put it there can release it.
            readonly property bool heldElsewhere: !showsThisFeed && modelData.currentMatchId !== ""
            readonly property string label: card.controller.score.sourceLabel
            readonly property ListView view: ListView.view as ListView

            objectName: "displayRow"
            // In the list, as wide as the list (in the card's column, the layout sets it).
            width: view ? view.width : implicitWidth
            height: implicitHeight
            Layout.fillWidth: true
            spacing: 16

            LumoraIcon {
                Layout.topMargin: 4
                name: "tv"
                size: 24
                color: row.showsThisFeed ? LumoraTheme.colors.primary : LumoraTheme.colors.muted
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 2
                LumoraText {
                    Layout.fillWidth: true
                    text: row.modelData.name
                    textStyle: LumoraTheme.titleMedium
                }
                LumoraText {
                    objectName: "displayState"
                    Layout.fillWidth: true
                    text: row.showsThisFeed ? "Showing " + row.label
                          : (row.heldElsewhere ? CompanionCards.displayHeldText() : "Available")
                    textStyle: LumoraTheme.bodySmall
                }
            }
            LumoraButton {
                id: displayButton

                // The row's button after it was pressed: its next action.
                readonly property bool takesFocus: card.focusDeviceId !== "" && card.focusDeviceId === row.modelData.id
                                                   && enabled && visible
                function takeFocus() {
                    if (!takesFocus)
                        return;
                    card.focusDeviceId = "";
                    displayButton.forceActiveFocus(card.nextFocusReason);
                }

                objectName: "displayButton"
                Layout.topMargin: 4
                Layout.rightMargin: row.view && row.view.contentHeight > row.view.height ? 12 : 0 // clear of the scroll bar
                kind: LumoraButton.Tonal
                visible: !row.heldElsewhere
                text: row.showsThisFeed ? "Release" : "Show " + row.label
                enabled: card.controller.displays.assigningDeviceId === ""
                // Unique among the rows: what it does and to which display.
                Accessible.name: row.showsThisFeed ? "Release " + row.modelData.name
                                                   : "Show the score on " + row.modelData.name
                Accessible.description: row.modelData.name
                // Once the change is told everywhere: taking the focus clears what it depends on.
                onTakesFocusChanged: focusSoon.start()
                Component.onCompleted: takeFocus()
                onClicked: {
                    const reason = displayButton.visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason;
                    const deviceId = row.modelData.id;
                    // Pressed first: the assignment it starts disables the buttons at once.
                    card.displayPressed(deviceId);
                    card.nextFocusReason = reason;
                    card.focusDeviceId = deviceId;
                }

                Timer {
                    id: focusSoon

                    interval: 0
                    onTriggered: displayButton.takeFocus()
                }
            }
        }
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            LumoraText {
                Layout.fillWidth: true
                text: "Paired displays"
                textStyle: LumoraTheme.titleLarge
                Accessible.role: Accessible.Heading
            }
            LumoraTextField {
                id: filterField

                objectName: "displayFilter"
                Layout.preferredWidth: 240
                visible: card.devices.length > 10
                placeholderText: "Find a display by name"
                inputMethodHints: Qt.ImhNoPredictiveText
                Accessible.name: "Find a display by name"
            }
            LumoraIconButton {
                iconName: "refresh"
                toolTip: "Refresh displays"
                enabled: !card.controller.displays.loading
                onClicked: card.controller.displays.requestRefresh()
            }
        }
        LumoraText {
            objectName: "noDisplays"
            Layout.fillWidth: true
            visible: card.devices.length === 0
            text: "No paired displays found for this club."
            textStyle: LumoraTheme.bodySmall
        }
        // The displays that show this computer's score: always in view with the card. Rows stand
        // as far apart here as in the list below, so that a display that moves between the two
        // moves no other.
        Repeater {
            model: card.showingFeed
            delegate: displayRow
        }
        LumoraText {
            objectName: "noMatchingDisplays"
            Layout.fillWidth: true
            visible: card.filterText !== "" && card.otherDisplays.length === 0
            text: "No other display's name holds \u201C" + card.filterText + "\u201D."
            textStyle: LumoraTheme.bodySmall
        }
        // The rows are made as they come into view, so a club with hundreds of displays costs
        // what the visible rows cost; beyond a handful of rows the list scrolls in the card, and
        // once it has scrolled to an end the wheel goes on to scroll the page.
        ListView {
            id: list

            objectName: "displayList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, card.listHeightLimit)
            // The same size at once, not only at the card's next layout pass: the rows of a new
            // list are made in a list of the right size (and are there before the next frame).
            width: parent.width
            height: Layout.preferredHeight
            visible: card.otherDisplays.length > 0
            clip: true
            // Rows are made this far beyond the view: a new list shows its first rows at once,
            // before the card has grown to them.
            cacheBuffer: card.listHeightLimit
            // The wheel is the list's own (below); dragging the rows is left to the scroll bar.
            // A flicked list stops short of its end by a fraction of a pixel and then keeps the
            // wheel without moving, so that the page could never go on.
            readonly property bool scrolls: contentHeight > height
            interactive: false
            spacing: 8
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            model: card.otherDisplays
            // The rows of a new list are there as soon as the list is.
            onModelChanged: forceLayout()
            ScrollBar.vertical: ScrollBar {
                policy: list.scrolls ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            }
            // The wheel moves the list while it can, by about a row a notch; at its ends the wheel
            // goes on to the page.
            MouseArea {
                parent: list
                anchors.fill: parent
                z: 1
                acceptedButtons: Qt.NoButton
                onWheel: wheel => {
                    const step = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y
                                                          : wheel.angleDelta.y / 120 * Qt.styleHints.wheelScrollLines * 20;
                    const top = list.originY;
                    const end = Math.max(top, list.originY + list.contentHeight - list.height);
                    const to = Math.min(end, Math.max(top, list.contentY - step));
                    wheel.accepted = list.scrolls && to !== list.contentY;
                    if (wheel.accepted)
                        list.contentY = to;
                }
            }

            delegate: displayRow
        }
    }
}
