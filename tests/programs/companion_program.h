// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The real scoriva_dudu executable for end-to-end tests: started offscreen (or on a given X
// server) with its own private home, configuration, runtime and LOCALAPPDATA folders (so that
// neither the user's preferences nor a running program of the user are touched), pointed at the
// test's Auth emulator and cloud, driven through its automation socket, and ended through the
// tray menu's "Exit". It dies with the test process whatever ends the test.
//
//     CompanionProgram program({.authHost = auth.host(), .cloudHost = cloudHost, ...});
//     QVERIFY2(program.start(), qPrintable(program.log()));
//     program.ui().click(u"Sign in"_s);
//     QCOMPARE(program.exitThroughTray(), 0);
#pragma once

#include "common/wait_until.h"
#include "common/automation_client.h"
#include "common/child_process.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#ifdef Q_OS_LINUX
#include <csignal>
#include <unistd.h>
#endif

namespace scoriva::test {

class CompanionProgram
{
public:
    struct Options {
        QString authHost;  // FIREBASE_AUTH_EMULATOR_HOST
        QString cloudHost; // FIREBASE_DATABASE_EMULATOR_HOST
        // Where PCS Pro's scoreboard file is (LOCALAPPDATA); empty: a folder of this program's.
        QString localAppData;
        // The configuration folder (XDG_CONFIG_HOME); give the same one to a later start to keep
        // the preferences; empty: a folder of this program's.
        QString configFolder;
        // The simulated phone's message log (SCORIVA_BLUETOOTH_SCRIPT) and its pace.
        QString bluetoothScript;
        int bluetoothIntervalMs = 20;
        // The longest period of the program's timers (the displays' renewal), in milliseconds.
        int longestPeriodMs = 2000;
        // The platform plug-in: "offscreen", or "xcb" on the X server `display` (":99") with the
        // session bus `sessionBus` (a D-Bus address, where a desktop's tray host may be).
        QString platform = QStringLiteral("offscreen");
        QString display;
        QString sessionBus;
        // More environment variables, set last.
        QMap<QString, QString> environment;
        // A program that runs the program, with its arguments before the program's path (a
        // profiler: {"valgrind", "--tool=callgrind"}); empty: none.
        QStringList wrapper;
    };

    static QString executable() { return QStringLiteral(SCORIVA_BINARY_DIR "/src/runner/scoriva_dudu"); }

    explicit CompanionProgram(Options options) : _options(std::move(options)) {}
    ~CompanionProgram() { kill(); }
    CompanionProgram(const CompanionProgram &) = delete;
    CompanionProgram &operator=(const CompanionProgram &) = delete;

    // Starts the program and connects to its automation socket. False when it did not come up;
    // log() tells why.
    bool start(int timeoutMs = 60000)
    {
        if (!_dir.isValid())
            return false;
        QDir root(_dir.path());
        for (const char *folder : {"home", "config", "data", "cache", "localappdata", "runtime"})
            root.mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(folder(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "SCORIVA_BLUETOOTH_SCRIPT", "CI"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), _options.platform);
        if (!_options.display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), _options.display);
        environment.insert(QStringLiteral("HOME"), folder(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           _options.configFolder.isEmpty() ? folder(QStringLiteral("config")) : _options.configFolder);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("LOCALAPPDATA"), _options.localAppData.isEmpty()
                                                               ? folder(QStringLiteral("localappdata"))
                                                               : _options.localAppData);
        // No session bus: this machine's credential store (if any) is not reached, so nothing
        // of the tests' sign-ins is kept there; the program then signs in for the run only.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           !_options.sessionBus.isEmpty()
                               ? _options.sessionBus
                               : QStringLiteral("unix:path=") + folder(QStringLiteral("runtime")) + QStringLiteral("/no-bus"));
        environment.insert(QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST"), _options.authHost);
        environment.insert(QStringLiteral("FIREBASE_DATABASE_EMULATOR_HOST"), _options.cloudHost);
        environment.insert(QStringLiteral("SCORIVA_AUTOMATION_SOCKET"), socketPath());
        environment.insert(QStringLiteral("SCORIVA_AUTOMATION_LONGEST_PERIOD_MS"),
                           QString::number(_options.longestPeriodMs));
        if (!_options.bluetoothScript.isEmpty()) {
            environment.insert(QStringLiteral("SCORIVA_BLUETOOTH_SCRIPT"), _options.bluetoothScript);
            environment.insert(QStringLiteral("SCORIVA_BLUETOOTH_SCRIPT_INTERVAL_MS"),
                               QString::number(_options.bluetoothIntervalMs));
        }

        for (auto it = _options.environment.cbegin(); it != _options.environment.cend(); ++it)
            environment.insert(it.key(), it.value());

        _process = std::make_unique<QProcess>();
        _process->setProcessEnvironment(environment);
        _process->setWorkingDirectory(folder(QStringLiteral("home")));
        _process->setProcessChannelMode(QProcess::MergedChannels);
        _process->setStandardOutputFile(logFile(), QIODevice::Append);
        dieWithThisProcess(*_process);
        if (_options.wrapper.isEmpty())
            _process->start(executable(), QStringList());
        else
            _process->start(_options.wrapper.constFirst(), _options.wrapper.mid(1) << executable());
        if (!_process->waitForStarted(30000))
            return false;
        return _client.connectTo(socketPath(), timeoutMs);
    }

    [[nodiscard]] AutomationClient &ui() { return _client; }
    [[nodiscard]] bool isRunning() const { return _process && _process->state() != QProcess::NotRunning; }
    [[nodiscard]] qint64 processId() const { return _process ? _process->processId() : 0; }

    // "Exit" in the tray menu; waits for the program to end and returns its exit code (-1 when
    // it did not end in time, or crashed).
    int exitThroughTray(int timeoutMs = 60000)
    {
        if (!isRunning())
            return -1;
        if (!_client.exitThroughTray())
            return -1;
        // While sharing the program asks first ("Exit" ends a live feed): confirmed as a scorer
        // would.
        const QString confirm = QStringLiteral("Stop sharing and exit");
        (void)scoriva::test::pollUntil([&] { return !isRunning() || _client.exists(confirm); }, 10000);
        if (isRunning() && _client.exists(confirm) && !_client.click(confirm))
            return -1;
        // Waited for with the event loop running: the exit sequence still talks to the cloud,
        // which may be served by this very process.
        const bool ended = scoriva::test::pollUntil([this] { return _process->state() == QProcess::NotRunning; }, timeoutMs);
        _client.disconnect();
        if (!ended || _process->exitStatus() != QProcess::NormalExit)
            return -1;
        return _process->exitCode();
    }

    void kill()
    {
        _client.disconnect();
        if (isRunning()) {
            _process->kill();
            _process->waitForFinished(10000);
        }
    }

    // What the program printed, over all its starts.
    [[nodiscard]] QString log() const
    {
        QFile file(logFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    [[nodiscard]] QString folder(const QString &name) const { return _dir.filePath(name); }
    [[nodiscard]] QString socketPath() const { return _dir.filePath(QStringLiteral("runtime/automation")); }

private:
    [[nodiscard]] QString logFile() const { return _dir.filePath(QStringLiteral("program.log")); }

    Options _options;
    QTemporaryDir _dir;
    std::unique_ptr<QProcess> _process;
    AutomationClient _client;
};

} // namespace scoriva::test
