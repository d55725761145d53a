// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Every kind of text item the screens use, for the font test.
import QtQuick
import QtQuick.Controls.Material
import Scoriva.App
ApplicationWindow {
    font: LumoraTheme.bodyMedium.font
    Column {
        Text { objectName: "text"; text: "Łódź" }
        Label { objectName: "label"; text: "Label" }
        Button { objectName: "button"; text: "Button" }
        TextField { objectName: "field"; text: "Field" }
        LumoraText { objectName: "lumoraText"; text: "Text"; textStyle: LumoraTheme.headlineLarge }
        LumoraButton { objectName: "lumoraButton"; text: "Start sharing"; kind: LumoraButton.Outlined }
        LumoraTextField { objectName: "lumoraField"; placeholderText: "E-mail" }
        LumoraChip { objectName: "chip"; text: "listening" }
    }
}
