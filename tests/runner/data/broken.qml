// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A root that does not compile.
import QtQuick

Window {
    this is not QML
}
