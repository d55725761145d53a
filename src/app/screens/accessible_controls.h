// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What assistive technology reads of the screens' buttons and password fields, where Qt Quick 6.4
// tells it wrong: a disabled button is reported enabled, a button given the radio button role
// reports a push button, and a password field hands out the typed password (through its text and
// with every typed character) while hiding the name the screen gave it. installAccessibleControls
// puts an interface of the program's own in front of Qt Quick's for exactly those items:
//   - buttons (every AbstractButton): the name, description and role the screen gave them
//     (Accessible.*), disabled while not enabled (no longer focusable), checkable and checked as
//     the screen says or as the control is (a radio button, a switch), pressed while held down;
//     their actions are "Press" and "SetFocus", as Qt Quick's;
//   - password fields (a LumoraPasswordField, or a TextInput whose echoMode is not Normal): an
//     editable text with the password state, named by the screen, whose text is empty whatever
//     was typed; its Accessible object is kept off the editable text role, so that Qt Quick sends
//     no text changes for it (the typed characters never leave the process).
// Every other item keeps Qt Quick's own interface.
#pragma once

class QQmlEngine;

namespace scoriva {

// Once the engine has QtQuick loaded (the function makes sure it has): Qt Quick's interface
// factory comes in with the module, and the last installed factory is asked first. Installing
// again (another engine) keeps one factory, asked first.
void installAccessibleControls(QQmlEngine &engine);

} // namespace scoriva
