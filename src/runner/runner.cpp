// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "runner.h"

#include "bluetooth_service.h"
#include "core/build_config.h"
#include "core/errors.h"
#include "core/timer_source.h"
#include "native_platform.h"
#include "quick_backend.h"
#include "runner_logging.h"
#include "scoriva_dudu_main.h"
#include "self_test.h"
#include "shell/single_instance.h"
#include "shell/termination_requests.h"

#ifdef SCORIVA_TEST_MACHINERY
#include "automation/automation_driver.h"
#endif

#include <QQmlEngineExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Scoriva_AppPlugin)

using namespace Qt::StringLiterals;

namespace scoriva {

RunnerOptions parseRunnerOptions(const QStringList &arguments)
{
    RunnerOptions options;
    options.rootQml = ScorivaDuduMain::defaultRootQml();
    for (const QString &argument : arguments.mid(1)) {
        if (argument == u"--self-test"_s)
            options.selfTest = true;
        else if (argument == u"--opengl-renderer"_s)
            options.printOpenGlRenderer = true;
    }
    return options;
}

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(u"Brenvoll"_s);
    QCoreApplication::setApplicationName(u"Scoriva Dudu"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(SCORIVA_APP_VERSION "+" SCORIVA_APP_BUILD_NUMBER));
    QGuiApplication::setDesktopFileName(u"scoriva-dudu"_s);
    QGuiApplication::setWindowIcon(ScorivaDuduAppState::applicationIcon());
    // Closing the window hides it; only the exit sequence ends the program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

int runApplication(QApplication &application, NativePlatform &platform, const RunnerOptions &options)
{
    if (options.printOpenGlRenderer) {
        std::printf("%s\n", qUtf8Printable(probeOpenGlRenderer()));
        return 0;
    }
    const QuickBackendChoice backend = applyQuickBackend();
    qCInfo(lcRunner, "Scene graph: %s (%s)",
           backend.backend.isEmpty() ? "Qt Quick's default" : qPrintable(backend.backend),
           qUtf8Printable(backend.reason));
    if (options.selfTest)
        return runSelfTest(application, options.rootQml);

    SingleInstance instance(options.instanceFolder.isEmpty() ? SingleInstance::defaultFolder()
                                                             : options.instanceFolder);
    switch (instance.claim(std::chrono::seconds(5), [&platform] { platform.beforeHandOver(); })) {
    case SingleInstance::Claim::Primary:
        break;
    case SingleInstance::Claim::HandedOver:
        std::fprintf(stderr, "Scoriva Dudu is already running; its window was brought to the front.\n");
        return 0;
    case SingleInstance::Claim::Failed:
        std::fprintf(stderr, "Scoriva Dudu is already running but did not answer.\n");
        return 1;
    }

    TerminationRequests terminationRequests;
    ScorivaDuduMain main({options.rootQml, nullptr, [&application](int code) { application.exit(code); }});
#ifdef SCORIVA_TEST_MACHINERY
    // The automation driver, only when SCORIVA_AUTOMATION_SOCKET asks for it (the end-to-end tests
    // and benchmarks); it meets the window as soon as the engine makes it, before its first frame.
    // A build without the test machinery has none and does not read the variable.
    const std::unique_ptr<AutomationDriver> automation = AutomationDriver::fromEnvironment();
    if (automation) {
        // The end-to-end tests shorten the long periods (the displays' thirty-second renewal).
        const int longestPeriodMs = qEnvironmentVariableIntValue("SCORIVA_AUTOMATION_LONGEST_PERIOD_MS");
        if (longestPeriodMs > 0)
            TimerSource::setLongestSystemPeriod(std::chrono::milliseconds(longestPeriodMs));
        automation->setShell(&main.shell());
        QObject::connect(&main.engine(), &QQmlApplicationEngine::objectCreated, automation.get(),
                         [driver = automation.get()](QObject *object) {
                             if (auto *window = qobject_cast<QQuickWindow *>(object))
                                 driver->setWindow(window);
                         });
    }
#endif
    // The engine exists: the Bluetooth scoreboard service comes next, before the screens that
    // use it as their Bluetooth capture, and goes before the engine.
    std::unique_ptr<BluetoothScoreboardReceiver> bluetooth;
    try {
        bluetooth = createBluetoothService();
    } catch (const ScorivaError &error) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error.description()));
        return 1;
    }
    main.services().setBluetoothCapture(bluetooth.get());
    if (!main.start())
        return 1;
    platform.windowCreated(main.window());

    QObject::connect(&instance, &SingleInstance::showRequested, &main.shell(), &ScorivaDuduAppState::showWindow);
    QObject::connect(&terminationRequests, &TerminationRequests::requested, &main.shell(), &ScorivaDuduAppState::exit);

    const int exitCode = application.exec();
    bluetooth.reset();
    return exitCode;
}

} // namespace scoriva
