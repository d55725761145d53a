// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A root that is not a window: the program cannot show it.
import QtQuick

Item {
    property var shell
    property var services
}
