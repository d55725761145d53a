// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// scoriva_dudu --self-test: compiles every QML file of the application, starts the program as a
// user would (without the single-instance claim), waits for the window's first frame, switches
// to the light theme and back, and leaves through the exit sequence. The exit code is 0 only when
// all of that worked without a single QML warning or error.
#pragma once

#include <QApplication>
#include <QUrl>

namespace scoriva {

int runSelfTest(QApplication &application, const QUrl &rootQml);

} // namespace scoriva
