// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "shell/termination_requests.h"

#include <QMetaObject>

#include <windows.h>

#include <atomic>

namespace scoriva {

namespace {

std::atomic<TerminationRequests *> receiver = nullptr;

// Runs on a thread of its own that Windows starts for console events.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        // The object lives until the event loop has ended; a queued call crosses to its thread.
        if (TerminationRequests *target = receiver.load())
            QMetaObject::invokeMethod(target, &TerminationRequests::requested, Qt::QueuedConnection);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

TerminationRequests::TerminationRequests(QObject *parent) : QObject(parent)
{
    receiver = this;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TerminationRequests::~TerminationRequests()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    receiver = nullptr;
}

} // namespace scoriva
