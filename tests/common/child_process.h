// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The guard every child process of a test carries: it dies with the test process, however that
// ends (a crash, CTest's kill at the time limit), so that no emulator, bus, browser or program is
// left behind. The kernel sends the child SIGKILL when its parent ends; a child whose parent ended
// before the guard was set exits at once. Linux only; elsewhere the guard is not set.
#pragma once

#include <QProcess>

#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace scoriva::test {

#ifdef Q_OS_LINUX
// In a child between fork and exec (async-signal-safe calls only): `parent` is the process that
// forked it.
inline void dieWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(1);
}
#endif

// Sets the guard on the process before it is started.
inline void dieWithThisProcess(QProcess &process)
{
#ifdef Q_OS_LINUX
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] { dieWithParent(parent); });
#else
    Q_UNUSED(process);
#endif
}

} // namespace scoriva::test
