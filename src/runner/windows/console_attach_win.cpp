// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "windows/console_attach_win.h"

#include <io.h>
#include <iostream>
#include <windows.h>

namespace scoriva::windows {

namespace {

// Each stream is left alone only when keepRedirected holds and its handle already leads somewhere.
// Otherwise it is reopened on CONOUT$, and only when that fails is its descriptor pointed at
// standard output's descriptor. The C++ streams are resynchronised last, after both descriptors
// are settled.
void pointStreamsAtConsole(const ConsoleApi &api, bool keepRedirected)
{
    if (!(keepRedirected && api.hasOwnTarget(1)) && !api.reopenOnConsole(stdout))
        api.duplicateDescriptor(_fileno(stdout), 1);
    if (!(keepRedirected && api.hasOwnTarget(2)) && !api.reopenOnConsole(stderr))
        api.duplicateDescriptor(_fileno(stdout), 2);
    api.resynchroniseStreams();
}

// A handle counts only when it exists, is not INVALID_HANDLE_VALUE and has a known file type, such
// as the file or pipe of a redirection.
bool handleLeadsSomewhere(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

ConsoleApi systemConsoleApi()
{
    ConsoleApi api;
    api.attachToParent = [] { return ::AttachConsole(ATTACH_PARENT_PROCESS) != FALSE; };
    api.debuggerPresent = [] { return ::IsDebuggerPresent() != FALSE; };
    api.createConsole = [] { return ::AllocConsole() != FALSE; };
    api.hasOwnTarget = [](int descriptor) {
        return handleLeadsSomewhere(descriptor == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    };
    api.reopenOnConsole = [](std::FILE *stream) {
        std::FILE *reopened = nullptr;
        return ::freopen_s(&reopened, "CONOUT$", "w", stream) == 0 && reopened != nullptr;
    };
    api.duplicateDescriptor = [](int from, int to) { ::_dup2(from, to); };
    api.resynchroniseStreams = [] { std::ios::sync_with_stdio(); };
    return api;
}

ConsoleOutcome attachConsole(const ConsoleApi &api)
{
    // Attaching to the parent's console comes first; a debugger leads to a new console only when
    // there is no parent console to attach to.
    if (api.attachToParent()) {
        // A GUI program's standard streams lead nowhere even with a console attached, unless the
        // output was redirected when it was started.
        pointStreamsAtConsole(api, true);
        return ConsoleOutcome::AttachedToParent;
    }
    if (api.debuggerPresent() && api.createConsole()) {
        pointStreamsAtConsole(api, false);
        return ConsoleOutcome::CreatedForDebugger;
    }
    return ConsoleOutcome::None;
}

} // namespace scoriva::windows
