// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// scoriva_dudu: the platform first (console, COM), then the application object, then the runner.
#include "native_platform.h"
#include "runner.h"

int main(int argc, char **argv)
{
    scoriva::NativePlatform platform;
    QApplication application(argc, argv);
    scoriva::setApplicationIdentity();
    return scoriva::runApplication(application, platform,
                                   scoriva::parseRunnerOptions(QCoreApplication::arguments()));
}
