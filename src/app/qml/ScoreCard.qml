// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The score card: how the club's scoreboard displays look (colour theme, layout, text size), the
// two display logos, and a preview of the current score in that look. The card changes nothing
// itself: it calls the companion controller's setters and the logo chooser.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Scoriva.App

LumoraCard {
    id: card

    required property PcsProCompanionController controller

    // A message for the home screen's snackbar.
    signal snackbar(string text, int durationMs)

    readonly property var scorePalette: CompanionCards.scorePalette(controller.appearance.theme)
    readonly property var snapshot: controller.score.snapshot
    readonly property bool large: controller.appearance.scale === "large"
    readonly property bool anyLogo: controller.appearance.teamLogoDataUrl !== "" || controller.appearance.sponsorLogoDataUrl !== ""
    // How far the drop-downs' lists keep from the window's top: below the home screen's app bar.
    property real popupTopMargin: 12

    // One appearance choice: "{label}: " and a drop-down of the choice's labels.
    component AppearanceChoice: RowLayout {
        id: choice

        required property string label
        required property string value
        // Maps with "value" (stored) and "label" (shown), in their order.
        required property var options

        // The user picked the entry with this stored value.
        signal picked(string value)

        spacing: 8

        LumoraText {
            text: choice.label + ": "
            wrapMode: Text.NoWrap
        }
        ComboBox {
            id: dropDown

            Layout.preferredWidth: 170
            model: choice.options
            textRole: "label"
            valueRole: "value"
            currentIndex: CompanionCards.optionIndex(choice.options, choice.value)
            font: LumoraTheme.bodyMedium.font
            focusPolicy: Qt.StrongFocus
            Accessible.name: choice.label
            Keys.onReturnPressed: dropDown.popup.open()
            Keys.onEnterPressed: dropDown.popup.open()
            onActivated: index => choice.picked(choice.options[index].value)

            // The field and its list drawn flat, as the rest of the app: Material's own draw
            // their shadow and themselves through a shader, which Qt Quick's software scene graph
            // cannot run (it would leave the field and the list without a background).
            background: Rectangle {
                implicitWidth: 120
                implicitHeight: dropDown.Material.buttonHeight
                radius: 2
                color: dropDown.Material.dialogColor

                Ripple {
                    width: parent.width
                    height: parent.height
                    clipRadius: 2
                    pressed: dropDown.pressed
                    anchor: dropDown
                    active: dropDown.enabled && (dropDown.pressed || dropDown.visualFocus || dropDown.hovered)
                    color: dropDown.Material.rippleColor
                }
            }
            popup.topMargin: card.popupTopMargin
            // The list appears and goes at once: Material's grow and fade draw the list scaled,
            // which the software scene graph leaves behind in parts of the window it does not
            // repaint.
            popup.enter: Transition {}
            popup.exit: Transition {}
            popup.background: Rectangle {
                radius: 2
                color: dropDown.Material.dialogColor
                border.width: LumoraTheme.outlineWidth
                border.color: LumoraTheme.colors.divider
            }

            indicator: LumoraIcon {
                x: dropDown.width - width - 12
                y: (dropDown.height - height) / 2
                name: "expand"
                size: 20
                color: dropDown.enabled ? LumoraTheme.colors.onSurface : LumoraTheme.colors.muted
            }

            Rectangle {
                anchors.fill: parent
                anchors.topMargin: dropDown.topInset
                anchors.bottomMargin: dropDown.bottomInset
                visible: dropDown.visualFocus
                color: "transparent"
                radius: LumoraTheme.radius
                border.width: 2
                border.color: LumoraTheme.colors.primary
            }
        }
    }

    // One display logo: its picture, its label, and the buttons to choose, replace or remove it.
    component LogoEditor: Rectangle {
        id: editor

        required property string label
        required property string dataUrl
        required property bool busy

        signal choose()
        signal remove()

        implicitWidth: 260
        implicitHeight: editorRow.implicitHeight + 24
        radius: LumoraTheme.radius
        color: "transparent"
        border.width: LumoraTheme.outlineWidth
        border.color: LumoraTheme.colors.divider

        RowLayout {
            id: editorRow
            anchors.fill: parent
            anchors.margins: 12
            spacing: 12

            Item {
                Layout.preferredWidth: 58
                Layout.preferredHeight: 58
                clip: true

                LumoraIcon {
                    anchors.centerIn: parent
                    visible: editor.dataUrl === ""
                    name: "image"
                    size: 40
                    color: LumoraTheme.colors.muted
                }
                DataUrlImage {
                    objectName: "logoPreview"
                    anchors.centerIn: parent
                    visible: editor.dataUrl !== ""
                    dataUrl: editor.dataUrl
                    size: 58
                    width: 58
                    height: 58
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                LumoraText {
                    Layout.fillWidth: true
                    text: editor.label
                    textStyle: LumoraTheme.titleSmall
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 4

                    LumoraButton {
                        kind: LumoraButton.Text
                        text: editor.dataUrl === "" ? "Choose" : "Replace"
                        Accessible.name: text + " " + editor.label.toLowerCase()
                        enabled: !editor.busy
                        onClicked: editor.choose()
                    }
                    LumoraButton {
                        kind: LumoraButton.Text
                        text: "Remove"
                        Accessible.name: text + " " + editor.label.toLowerCase()
                        visible: editor.dataUrl !== ""
                        enabled: !editor.busy
                        onClicked: editor.remove()
                    }
                }
            }
        }
    }

    // One tile under the preview's score.
    component MetricTile: Rectangle {
        id: tile

        required property string label
        required property string value

        objectName: "previewTile"
        width: 112
        implicitHeight: tileColumn.implicitHeight + 20
        radius: LumoraTheme.radius
        color: card.scorePalette.tileBackground

        Column {
            id: tileColumn
            anchors.centerIn: parent
            width: parent.width - 16
            spacing: 2

            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: tile.label
                font.family: LumoraTheme.fontFamily
                font.pixelSize: 13
                color: card.scorePalette.secondaryText
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: tile.value
                font.family: LumoraTheme.fontFamily
                font.pixelSize: 20
                font.weight: 700
                color: card.scorePalette.mainText
                elide: Text.ElideRight
            }
        }
    }

    LogoChooser {
        id: logoChooser
        controller: card.controller
        onMessage: text => card.snackbar(text, 4000)
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 16

        LumoraText {
            Layout.fillWidth: true
            text: "Scoreboard appearance"
            textStyle: LumoraTheme.titleLarge
            Accessible.role: Accessible.Heading
        }
        Flow {
            Layout.fillWidth: true
            spacing: 16

            AppearanceChoice {
                label: "Colour"
                value: card.controller.appearance.theme
                options: CompanionCards.themeOptions
                onPicked: value => card.controller.appearance.setTheme(value)
            }
            AppearanceChoice {
                label: "Layout"
                value: card.controller.appearance.layout
                options: CompanionCards.layoutOptions
                onPicked: value => card.controller.appearance.setLayout(value)
            }
            AppearanceChoice {
                label: "Text size"
                value: card.controller.appearance.scale
                options: CompanionCards.scaleOptions
                onPicked: value => card.controller.appearance.setScale(value)
            }
        }
        LumoraText {
            Layout.fillWidth: true
            text: "Display logos"
            textStyle: LumoraTheme.titleMedium
            Accessible.role: Accessible.Heading
        }
        Flow {
            Layout.fillWidth: true
            spacing: 12

            LogoEditor {
                objectName: "teamLogoEditor"
                label: "Team logo"
                dataUrl: card.controller.appearance.teamLogoDataUrl
                busy: card.controller.appearance.savingBranding
                onChoose: logoChooser.choose(true)
                onRemove: logoChooser.remove(true)
            }
            LogoEditor {
                objectName: "sponsorLogoEditor"
                label: "Sponsor logo"
                dataUrl: card.controller.appearance.sponsorLogoDataUrl
                busy: card.controller.appearance.savingBranding
                onChoose: logoChooser.choose(false)
                onRemove: logoChooser.remove(false)
            }
        }
        Rectangle {
            objectName: "scorePreview"
            Layout.fillWidth: true
            implicitHeight: (card.controller.score.hasSnapshot ? previewColumn.implicitHeight
                                                         : waitingText.implicitHeight) + 48
            radius: LumoraTheme.radius
            color: card.scorePalette.panelBackground
            border.width: 1
            border.color: Qt.rgba(card.scorePalette.secondaryText.r, card.scorePalette.secondaryText.g,
                                  card.scorePalette.secondaryText.b, 0.25)

            Text {
                id: waitingText
                objectName: "previewWaiting"
                anchors.centerIn: parent
                width: parent.width - 48
                horizontalAlignment: Text.AlignHCenter
                visible: !card.controller.score.hasSnapshot
                text: "Waiting for a complete scoreboard score."
                wrapMode: Text.Wrap
                font: LumoraTheme.bodyMedium.font
                color: card.scorePalette.mainText
            }
            ColumnLayout {
                id: previewColumn
                anchors.centerIn: parent
                width: parent.width - 48
                visible: card.controller.score.hasSnapshot
                spacing: 8

                Row {
                    objectName: "previewLogos"
                    Layout.alignment: Qt.AlignHCenter
                    visible: card.anyLogo
                    spacing: 24

                    // Each 1.6 × 54 wide with its picture, an empty 54 by 54 box without.
                    DataUrlImage {
                        objectName: "previewLogo"
                        dataUrl: card.controller.appearance.teamLogoDataUrl
                        size: 54
                    }
                    DataUrlImage {
                        objectName: "previewLogo"
                        dataUrl: card.controller.appearance.sponsorLogoDataUrl
                        size: 54
                    }
                }
                // "{batting} v {bowling}" when both teams are named; PCS Pro's "LED fields only"
                // file names no team, and then the line is left out (no lone "v"), as is the
                // batting side's.
                Text {
                    readonly property string batting: (card.snapshot.battingTeam ?? "").trim()
                    readonly property string bowling: (card.snapshot.bowlingTeam ?? "").trim()
                    objectName: "previewMatch"
                    Layout.fillWidth: true
                    visible: text !== ""
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: batting !== "" && bowling !== "" ? batting + " v " + bowling : ""
                    font: LumoraTheme.bodyMedium.font
                    color: card.scorePalette.secondaryText
                }
                Text {
                    objectName: "previewBattingSide"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    visible: text !== ""
                    text: card.snapshot.battingTeam ?? ""
                    font.family: LumoraTheme.fontFamily
                    font.pixelSize: card.large ? 24 : 20
                    font.weight: 600
                    color: card.scorePalette.mainText
                }
                Text {
                    objectName: "previewScore"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: card.snapshot.score ?? ""
                    font.family: LumoraTheme.fontFamily
                    font.pixelSize: card.large ? 72 : 58
                    font.weight: 800
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.05
                    color: card.scorePalette.scoreFigures
                }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: tiles.implicitHeight

                    Flow {
                        id: tiles
                        objectName: "previewTiles"
                        readonly property var metrics: CompanionCards.previewMetrics(card.snapshot, card.controller.appearance.layout)
                        readonly property int perRow: Math.max(1, Math.floor((parent.width + 8) / 120))
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(metrics.length, perRow) * 120 - 8
                        spacing: 8

                        // By count: a new score changes the tiles' texts, and makes new tiles
                        // only when their number changes.
                        Repeater {
                            model: tiles.metrics.length
                            delegate: MetricTile {
                                required property int index
                                label: tiles.metrics[index]?.label ?? ""
                                value: tiles.metrics[index]?.value ?? ""
                            }
                        }
                    }
                }
                // The "detailed" layout's batters and bowler, as the displays draw them (in a
                // Column: its lines come and go with every new score; by count, as the tiles).
                Column {
                    id: previewDetails
                    readonly property var lines: CompanionCards.previewDetails(card.snapshot, card.controller.appearance.layout)
                    Layout.fillWidth: true
                    spacing: 2

                    Repeater {
                        model: previewDetails.lines.length
                        delegate: Text {
                            required property int index
                            objectName: "previewDetail"
                            width: previewDetails.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: previewDetails.lines[index] ?? ""
                            font: LumoraTheme.bodyMedium.font
                            color: index === 0 ? card.scorePalette.mainText : card.scorePalette.secondaryText
                        }
                    }
                }
            }
        }
        // Its room is kept while not sharing: starting or stopping moves nothing below.
        Item {
            Layout.fillWidth: true
            implicitHeight: sharingNote.implicitHeight
            LumoraText {
                id: sharingNote
                objectName: "sharingNote"
                width: parent.width
                visible: card.controller.feed.sharing
                text: "Appearance changes are sent to the display immediately."
            }
        }
    }
}
