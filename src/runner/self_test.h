// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// scoriva_dudu --self-test: compiles every QML file of the application, starts the program as a
// user would (without the single-instance claim), waits for the window's first frame, switches
// to the light theme and back, and leaves through the exit sequence. The exit code is 0 only when
// all of that worked without a single warning or error printed on the way (QML's and every
// other's, from the application object's construction on).
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace scoriva {

// Whether the command line asks for the self-test, read before the application object exists.
[[nodiscard]] bool selfTestRequested(int argc, char **argv);
// Starts counting the warnings, errors and fatal messages logged from now on; every message is
// passed on as before. Called before the application object is made, so that what its
// construction prints counts too; runSelfTest starts it if it was not started.
void watchSelfTestMessages();
// Where the environment names no runtime folder (XDG_RUNTIME_DIR unset, as in an ssh or root
// shell, where Qt would warn of it), a private one for the self-test's run: made, named in the
// environment, and removed with the returned object. None where there is one already (or where
// the platform has no such folder). Called before the application object is made.
[[nodiscard]] std::unique_ptr<QTemporaryDir> provideSelfTestRuntimeFolder();
// The number of warnings, errors and fatal messages counted since watchSelfTestMessages.
[[nodiscard]] int selfTestProblems();

int runSelfTest(QApplication &application, const QUrl &rootQml);

} // namespace scoriva
