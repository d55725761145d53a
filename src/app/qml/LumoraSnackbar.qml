// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A floating snackbar at the foot of the window that inverts the page: show(message, durationMs)
// puts it up for that long (durationMs 0: for `timeout` milliseconds).
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Scoriva.App

Popup {
    id: popup

    property int timeout: 4000
    property string text

    function show(message: string, durationMs: int) {
        popup.text = message;
        hideTimer.interval = durationMs > 0 ? durationMs : popup.timeout;
        popup.open();
        hideTimer.restart();
    }

    parent: Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 24 : 0
    width: parent ? Math.min(parent.width - 48, 560) : 560
    leftPadding: 16
    rightPadding: 16
    topPadding: 14
    bottomPadding: 14
    closePolicy: Popup.CloseOnEscape
    Material.elevation: 0

    contentItem: Text {
        text: popup.text
        font: LumoraTheme.snackbarText.font
        color: LumoraTheme.colors.onSnackbar
        wrapMode: Text.Wrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: popup.text
    }

    background: Rectangle {
        radius: LumoraTheme.radius
        color: LumoraTheme.colors.snackbar
    }

    Timer {
        id: hideTimer
        onTriggered: popup.close()
    }
}
