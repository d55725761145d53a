// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "shell/termination_requests.h"

#include "app_logging.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace scoriva {

namespace {

constexpr std::array handledSignals{SIGTERM, SIGINT, SIGHUP};
// The signal handler only writes a byte into this pair; the notifier reads it on the UI thread.
int signalPipe[2] = {-1, -1};
QSocketNotifier *notifier = nullptr;

// Runs in signal context, so it only makes one async-signal-safe write of a single byte. The
// socket is non-blocking, so a full buffer makes the write fail instead of blocking the handler,
// and that result is ignored.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

TerminationRequests::TerminationRequests(QObject *parent) : QObject(parent)
{
    Q_ASSERT_X(!notifier, "TerminationRequests", "one per process");
    // If this fails, notifier stays null: no handler is installed and the destructor returns at
    // once.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        qCWarning(lcApp, "Termination requests are not followed: no socket pair");
        return;
    }
    notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Reads until the non-blocking socket is empty, so signals that arrived before this ran
        // are taken together, followed by one requested().
        while (::read(signalPipe[1], bytes, sizeof bytes) > 0) {
        }
        Q_EMIT requested();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that the signal interrupts resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : handledSignals)
        ::sigaction(signal, &action, nullptr);
}

TerminationRequests::~TerminationRequests()
{
    if (!notifier)
        return;
    // The default handlers come back before the notifier and sockets go, so a late signal never
    // writes to a closed descriptor; the reset globals let a later object be made.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : handledSignals)
        ::sigaction(signal, &action, nullptr);
    delete notifier;
    notifier = nullptr;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

} // namespace scoriva
