// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The runner: exit code 1 when the screens cannot be loaded (in-process), and the real program
// started as a user would: a second start hands over and ends, the first ends with code 0 through
// its exit sequence when asked to terminate.
#include "bluetooth_service.h"
#include "common/await_task.h"
#include "core/errors.h"
#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"
#include "native_platform.h"
#include "quick_backend.h"
#include "runner.h"
#include "shell/single_instance.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// Built from the build folder given at compile time, so the process tests start the freshly built
// program and not an installed one.
const QString programPath = QStringLiteral(SCORIVA_BINARY_DIR "/src/runner/scoriva_dudu");

} // namespace

// The first five tests call the runner's functions inside this process. The last two start the
// real program as a child process, with the environment that initTestCase builds once for all of
// them.
class RunnerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each child gets the offscreen platform, so no display is needed. HOME and XDG_CONFIG_HOME
    // point into a temporary folder, so the user's settings are never touched. XDG_RUNTIME_DIR is
    // a second temporary folder limited to its owner, because Qt warns about a runtime folder that
    // others can reach, and the self-test counts every warning.
    void initTestCase()
    {
        QVERIFY(_home.isValid());
        QVERIFY(_runtime.isValid());
        QFile::setPermissions(_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        _environment = QProcessEnvironment::systemEnvironment();
        _environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        _environment.insert(u"HOME"_s, _home.path());
        _environment.insert(u"XDG_CONFIG_HOME"_s, _home.filePath(u"config"_s));
        _environment.insert(u"XDG_RUNTIME_DIR"_s, _runtime.path());
    }

    // Only an exact "--self-test" after the program name turns self-test on; any other argument
    // leaves it off.
    void optionsFromTheCommandLine()
    {
        QVERIFY(!scoriva::parseRunnerOptions({u"scoriva_dudu"_s}).selfTest);
        QVERIFY(scoriva::parseRunnerOptions({u"scoriva_dudu"_s, u"--self-test"_s}).selfTest);
        QVERIFY(!scoriva::parseRunnerOptions({u"scoriva_dudu"_s, u"something"_s}).selfTest);
    }

    // Columns: the program's own override, Qt's override, the OpenGL renderer string, and the
    // expected backend. An empty backend means the choice leaves Qt's default in place.
    void theSceneGraphFollowsTheRendererAndTheOverrides_data()
    {
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("qtOverride");
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<QString>("backend");
        const QString llvmpipe = u"llvmpipe (LLVM 15.0.6, 256 bits)"_s;
        QTest::newRow("llvmpipe") << QString() << QString() << llvmpipe << u"software"_s;
        QTest::newRow("softpipe") << QString() << QString() << u"softpipe"_s << u"software"_s;
        QTest::newRow("swrast") << QString() << QString() << u"Mesa DRI swrast"_s << u"software"_s;
        QTest::newRow("Windows' software rasteriser") << QString() << QString()
                                                      << u"GDI Generic Software Rasterizer"_s << u"software"_s;
        // A hardware renderer gets no backend of its own, so Qt's default stays.
        QTest::newRow("a GPU") << QString() << QString() << u"Mesa Intel(R) UHD Graphics 620 (KBL GT2)"_s << QString();
        QTest::newRow("no OpenGL") << QString() << QString() << QString() << QString();
        QTest::newRow("own override: software on a GPU") << u"software"_s << QString() << u"NVIDIA GeForce"_s
                                                         << u"software"_s;
        QTest::newRow("own override: default on llvmpipe") << u"opengl"_s << QString() << llvmpipe << QString();
        // "Software " with a capital and a trailing space must still count as the software
        // override, and it beats Qt's "opengl".
        QTest::newRow("own override wins over Qt's") << u"Software "_s << u"opengl"_s << llvmpipe << u"software"_s;
        // With only Qt's override set, the chooser names no backend even on llvmpipe, so the
        // llvmpipe detection does not apply.
        QTest::newRow("Qt's override is left to Qt") << QString() << u"opengl"_s << llvmpipe << QString();
    }

    void theSceneGraphFollowsTheRendererAndTheOverrides()
    {
        QFETCH(QString, override);
        QFETCH(QString, qtOverride);
        QFETCH(QString, renderer);
        QFETCH(QString, backend);
        // Pure function of its three strings. Every row also needs a non-empty reason, whichever
        // backend is chosen.
        const scoriva::QuickBackendChoice choice = scoriva::chooseQuickBackend(override, qtOverride, renderer);
        QCOMPARE(choice.backend, backend);
        QVERIFY(!choice.reason.isEmpty());
    }

    void theBluetoothServiceIsTheProbesCapture_data()
    {
        QTest::addColumn<QString>("replayLog");
        QTest::newRow("platform (BlueZ)") << QString();
        QTest::newRow("recorded message log") << QStringLiteral(SCORIVA_TEST_DATA "/bluetooth_log.txt");
    }

    // Runs once with the platform service and once with the replay log. The variable must be set
    // or cleared before createBluetoothService, which reads it then; an unreadable path already
    // fails at creation.
    void theBluetoothServiceIsTheProbesCapture()
    {
        QFETCH(QString, replayLog);
        if (replayLog.isEmpty())
            qunsetenv("SCORIVA_BLUETOOTH_SCRIPT");
        else
            qputenv("SCORIVA_BLUETOOTH_SCRIPT", replayLog.toUtf8());
        auto service = scoriva::createBluetoothService();
        QVERIFY(service);
        scoriva::PlayCricketBluetoothProbe probe(service.get());
        // Initialising must finish without an exception and leave the probe stopped, not
        // capturing.
        QVERIFY_THROWS_NO_EXCEPTION(scoriva::test::awaitTask(probe.initialize()));
        QCOMPARE(probe.status(), u"stopped"_s);
        // Gone with the service: the probe then has no capture to reach.
        service.reset();
        QVERIFY_THROWS_EXCEPTION(scoriva::BluetoothCaptureUnavailableError,
                                 scoriva::test::awaitTask(probe.start()));
    }

    // An unreadable log path makes creation itself throw. The variable is then cleared so that
    // later tests get the platform service.
    void anUnreadableReplayLogIsRefused()
    {
        qputenv("SCORIVA_BLUETOOTH_SCRIPT", "/nonexistent/log.txt");
        QVERIFY_THROWS_EXCEPTION(scoriva::PlainError, (void)scoriva::createBluetoothService());
        qunsetenv("SCORIVA_BLUETOOTH_SCRIPT");
    }

    // qmlWarning marks the files the QML engine warns about while loading; a file that loads but
    // has no window as its root gives no such warning.
    void screensThatCannotBeLoadedEndWithCode1_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("qmlWarning"); // the engine warns about the file
        QTest::newRow("missing") << u"missing.qml"_s << true;
        QTest::newRow("broken") << u"broken.qml"_s << true;
        QTest::newRow("not a window") << u"not_a_window.qml"_s << false;
    }

    // Runs the runner inside this process on the test's own application object, which QTEST_MAIN
    // created; every row must end with code 1.
    void screensThatCannotBeLoadedEndWithCode1()
    {
        QFETCH(QString, file);
        QFETCH(bool, qmlWarning);
        QTemporaryDir instanceFolder;
        scoriva::NativePlatform platform;
        scoriva::RunnerOptions options;
        options.rootQml = QUrl::fromLocalFile(QStringLiteral(SCORIVA_TEST_DATA "/") + file);
        options.instanceFolder = instanceFolder.path();
        // QTest fails the test if this critical message never arrives, so the code-1 path must
        // also print it.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"The application's screens could not be loaded"_s));
        if (qmlWarning)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u".*"_s));
        QTest::failOnWarning(QRegularExpression(u"^$"_s)); // nothing else matters here
        auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
        QCOMPARE(scoriva::runApplication(*application, platform, options), 1);
    }

    // --self-test passes only when nothing printed a warning on the way, from the application
    // object's construction on: here a start-up setting Qt warns about. The clean run prints no
    // warning at all (no tray icon watching for a signal the platform does not have).
    void theSelfTestFailsOnAnyWarning_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("warning");
        QTest::newRow("clean") << QString() << 0 << QString();
        QTest::newRow("a warning at start-up") << u"QT_SCALE_FACTOR_ROUNDING_POLICY=Sideways"_s << 1
                                               << u"Unknown scale factor rounding policy: Sideways"_s;
    }

    // Stdout and stderr are merged, so the summary line and any warning text are searched in one
    // output string.
    void theSelfTestFailsOnAnyWarning()
    {
        QFETCH(QString, variable);
        QFETCH(int, exitCode);
        QFETCH(QString, warning);
        QProcessEnvironment environment = _environment;
        // The text is split at its first '=': "QT_SCALE_FACTOR_ROUNDING_POLICY=Sideways" gives the
        // name QT_SCALE_FACTOR_ROUNDING_POLICY and the value "Sideways".
        if (!variable.isEmpty())
            environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(programPath, {u"--self-test"_s});
        // Long limit: a full start of the program with offscreen rendering can be slow on a loaded
        // build machine.
        QVERIFY(program.waitForFinished(120000));
        const QString output = QString::fromUtf8(program.readAll());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(output));
        QVERIFY2(program.exitCode() == exitCode, qPrintable(output));
        QVERIFY2(!output.contains(u"No such signal"_s), qPrintable(output));
        if (warning.isEmpty())
            QVERIFY2(output.contains(u"self-test: exit code 0, 0 QML warnings or errors, 0 other warnings or errors"_s),
                     qPrintable(output));
        else
            QVERIFY2(output.contains(warning) && output.contains(u", 1 other warnings or errors"_s), qPrintable(output));
    }

    // The first instance keeps its stderr forwarded, so its messages appear in the test log. The
    // second uses separate channels, so its stderr can be read and checked.
    void aSecondStartHandsOverAndTheFirstExitsThroughItsExitSequence()
    {
        QProcess first;
        first.setProcessEnvironment(_environment);
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(programPath, {});
        QVERIFY(first.waitForStarted(10000));
        // The first start listens once its lock is taken.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(scoriva::SingleInstance::serverName(_runtime.path())), 30000);

        QProcess second;
        second.setProcessEnvironment(_environment);
        second.start(programPath, {});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The second start reports on stderr and exits with 0, while the first keeps running; the
        // hand-over does not end the first instance.
        QVERIFY(second.readAllStandardError().contains("already running"));
        QCOMPARE(first.state(), QProcess::Running);

        // Logout or shutdown: the exit sequence, then code 0.
        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        // SIGTERM must be handled and turned into a normal exit with code 0. Dying from the signal
        // would show as CrashExit instead.
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
    }

private:
    // Both folders live as long as the test object. The children therefore share one runtime
    // folder, and the single-instance server name is derived from that folder.
    QTemporaryDir _home;
    QTemporaryDir _runtime;
    QProcessEnvironment _environment;
};

QTEST_MAIN(RunnerTest)
#include "runner_test.moc"
