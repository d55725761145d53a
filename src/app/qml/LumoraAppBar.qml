// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The app bar: flat, on the page background, with a left-aligned title in the text colour at 19
// pixels, weight 800; the items given to it (actions) sit at its right end.
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Scoriva.App

ToolBar {
    id: bar

    property string title
    default property alias actions: actionRow.data

    Material.elevation: 0
    Material.background: LumoraTheme.colors.background
    Material.foreground: LumoraTheme.colors.onSurface

    background: Rectangle {
        implicitHeight: 56
        color: LumoraTheme.colors.background
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 8

        LumoraText {
            Layout.fillWidth: true
            text: bar.title
            textStyle: LumoraTheme.appBarTitle
            elide: Text.ElideRight
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.Heading
        }
        RowLayout {
            id: actionRow
            spacing: 4
        }
    }
}
