// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// `run`: the service systemd starts. Reads the configuration (refused whole, with its line and
// key, before anything is shared), then runs the bridge until SIGTERM or SIGINT.
#include "bridge/bridge_command.h"
#include "bridge/bridge_config.h"
#include "bridge/bridge_exit.h"
#include "bridge/bridge_service.h"
#include "bridge/journal_log.h"
#include "bridge/session_file_store.h"
#include "bridge/systemd_notifier.h"
#include "core/errors.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace scoriva::bridge {
namespace {

// SIGTERM and SIGINT reach the event loop through a socket pair: the handler only writes a byte.
int signalPipe[2] = {-1, -1};

// Does nothing but write one byte to the other end of the pair; the event loop does the rest.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

QCoro::Task<int> runService(QStringList args)
{
    QString configPath = BridgeConfig::defaultPath();
    // Only "--config FILE" is accepted; a trailing "--config" with no value falls through and is
    // reported as an unknown option.
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == u"--config" && i + 1 < args.size())
            configPath = args.at(++i);
        else
            co_return usageError(u"run"_s, u"unknown option "_s + args.at(i));
    }

    BridgeConfig config;
    try {
        config = BridgeConfig::load(configPath);
    } catch (const ScorivaError &error) {
        const QString line = u"Configuration refused: "_s + error.description();
        qCCritical(lcBridge, "%s", qUtf8Printable(line));
        SystemdNotifier notifier = SystemdNotifier::fromEnvironment();
        notifier.status(line);
        co_return bridge_exit::configurationRefused;
    }

    // The pair is made before the handlers are installed, so a signal never finds signalPipe still
    // at -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qCCritical(lcBridge, "Cannot watch for the stop signal");
        co_return bridge_exit::failure;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    BridgeService service({.config = config,
                           .stateDirectory = SessionFileStore::defaultDirectory(),
                           .runtimeDirectory = BridgeStatusFile::defaultDirectory()});
    // The notifier watches the read end; each activation reads one byte, so every signal that
    // arrives asks the service to stop again.
    QSocketNotifier stopSignal(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&stopSignal, &QSocketNotifier::activated, &service, [&service] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], &byte, 1);
        qCInfo(lcBridge, "Asked to stop");
        service.requestStop();
    });
    // The exit code is whatever the service returns once it has stopped.
    const int code = co_await service.run();
    co_return code;
}

const Registration registration({
    u"run"_s,
    u"[--config FILE]"_s,
    u"the service: shares the score with the configured displays until stopped (systemd runs it)"_s,
    runService,
});

} // namespace
} // namespace scoriva::bridge
