// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A text field whose text is hidden behind "•" characters. Its type tells the program's
// accessibility (src/app/screens/accessible_controls.h) that it holds a password from the moment
// it is made, before its echo mode is set: assistive technology gets its name, never its text.
import QtQuick
import Scoriva.App

LumoraTextField {
    echoMode: TextInput.Password
    passwordCharacter: "•"
}
