// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// scoriva_dudu: the platform first (console, COM), then the application object, then the runner.
#include "native_platform.h"
#include "runner.h"
#include "self_test.h"

int main(int argc, char **argv)
{
    scoriva::NativePlatform platform;
    // The self-test fails on any warning printed, also on those of the application object's
    // construction (the platform plug-in, the scaling settings). Run from a shell without a
    // runtime folder, it makes itself one (removed after the application object).
    std::unique_ptr<QTemporaryDir> runtimeFolder;
    if (scoriva::selfTestRequested(argc, argv)) {
        scoriva::watchSelfTestMessages();
        runtimeFolder = scoriva::provideSelfTestRuntimeFolder();
    }
    QApplication application(argc, argv);
    scoriva::setApplicationIdentity();
    return scoriva::runApplication(application, platform,
                                   scoriva::parseRunnerOptions(QCoreApplication::arguments()));
}
