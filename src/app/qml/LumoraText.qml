// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Text in one of the theme's text styles: its font, its line height and its colour (the text
// colour, or the muted one for the styles that name it).
import QtQuick
import QtQuick.Controls
import Scoriva.App

Label {
    property lumoraTextStyle textStyle: LumoraTheme.bodyMedium

    font: textStyle.font
    lineHeightMode: textStyle.lineHeight > 0 ? Text.FixedHeight : Text.ProportionalHeight
    lineHeight: textStyle.lineHeight > 0 ? textStyle.lineHeight : 1.0
    color: textStyle.muted ? LumoraTheme.colors.muted : LumoraTheme.colors.onSurface
    wrapMode: Text.Wrap
}
