// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A line icon of the program's own small set, drawn as vector shapes in `color` at `size` pixels
// (designed on a 24-pixel grid): "bluetooth", "bluetooth-connected", "bluetooth-searching",
// "stop", "play", "delete", "copy", "image", "logout", "refresh", "expand", "update", "tv", "check",
// "error".
import QtQuick
import QtQuick.Shapes
import Scoriva.App

Item {
    id: icon

    property string name
    property color color: LumoraTheme.colors.onSurface
    property real size: 24

    // name: [stroked outline, filled shapes], both as path data on the 24-pixel grid.
    readonly property var paths: ({
        "bluetooth": ["M7 7 L17 17 L12 22 L12 2 L17 7 L7 17", ""],
        "bluetooth-connected": ["M7 7 L17 17 L12 22 L12 2 L17 7 L7 17",
                                "M2.5 12 a1.5 1.5 0 1 0 3 0 a1.5 1.5 0 1 0 -3 0 Z M18.5 12 a1.5 1.5 0 1 0 3 0 a1.5 1.5 0 1 0 -3 0 Z"],
        "bluetooth-searching": ["M4 7 L14 17 L9 22 L9 2 L14 7 L4 17 M17 9 Q19 12 17 15 M20 6 Q24 12 20 18", ""],
        "stop": ["", "M6 6 H18 V18 H6 Z"],
        "play": ["", "M8 5 V19 L19 12 Z"],
        "delete": ["M4 7 H20 M9 7 V4 H15 V7 M6 7 L7 20 H17 L18 7 M10 11 V17 M14 11 V17", ""],
        "copy": ["M9 9 H20 V20 H9 Z M5 15 H4 V4 H15 V5", ""],
        "image": ["M3 4 H21 V20 H3 Z M3 17 L8 12 L12 16 L15 13 L21 19",
                  "M14.5 8.5 a1.5 1.5 0 1 0 3 0 a1.5 1.5 0 1 0 -3 0 Z"],
        "logout": ["M10 4 H4 V20 H10 M14 8 L18 12 L14 16 M18 12 H9", ""],
        "refresh": ["M20 12 A8 8 0 1 1 17.66 6.34 M20 4 V9 H15", ""],
        "expand": ["M6 9 L12 15 L18 9", ""],
        "update": ["M7 2.5 H17 V21.5 H7 Z M12 7 V15 M8.5 11.5 L12 15 L15.5 11.5", ""],
        "tv": ["M3 5 H21 V17 H3 Z M8 21 H16", ""],
        "check": ["M5 12.5 L10 17.5 L19 7", ""],
        "error": ["M12 3 A9 9 0 1 0 12.01 3 Z M12 7.5 V13", "M11 15.5 H13 V17.5 H11 Z"],
        "warning": ["M12 3 L22 20 H2 Z M12 9 V14", "M11 16 H13 V18 H11 Z"]
    })
    readonly property var shape: paths[name] !== undefined ? paths[name] : ["", ""]

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    // The shapes are drawn into a picture of the icon's own, which the window then places like
    // any image, clipped as images are. Drawn straight into the window, a Shape is a render node,
    // and the software scene graph (Qt 6.4) paints a render node whose item has moved even when
    // a clipping parent leaves none of it in view, and then without any clip: scrolling the home
    // screen left copies of the check mark and the drop-down arrows over the app bar.
    layer.enabled: true
    layer.smooth: true

    Shape {
        width: 24
        height: 24
        scale: icon.size / 24
        transformOrigin: Item.TopLeft

        ShapePath {
            strokeColor: icon.color
            strokeWidth: 2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.shape[0] }
        }
        ShapePath {
            strokeWidth: -1
            fillColor: icon.color
            PathSvg { path: icon.shape[1] }
        }
    }
}
