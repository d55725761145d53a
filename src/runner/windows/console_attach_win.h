// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The console of the runner (a GUI program): output goes to the console it was started from, and
// under a debugger without one to a new console. Written against the Windows API alone; the
// operations are a table so that tests can play each path.
#pragma once

#include <cstdio>
#include <functional>

namespace scoriva::windows {

struct ConsoleApi {
    std::function<bool()> attachToParent;      // AttachConsole(ATTACH_PARENT_PROCESS)
    std::function<bool()> debuggerPresent;     // IsDebuggerPresent()
    std::function<bool()> createConsole;       // AllocConsole()
    std::function<bool(int descriptor)> hasOwnTarget; // the standard handle (1 or 2) goes somewhere already
    std::function<bool(std::FILE *stream)> reopenOnConsole; // freopen_s(…, "CONOUT$", "w", stream)
    std::function<void(int from, int to)> duplicateDescriptor; // _dup2(from, to)
    std::function<void()> resynchroniseStreams; // std::ios::sync_with_stdio()
};

// The real operations.
[[nodiscard]] ConsoleApi systemConsoleApi();

enum class ConsoleOutcome {
    AttachedToParent, // started from a console: output goes there
    CreatedForDebugger, // no console, a debugger: a new console
    None, // started from Explorer, no debugger: no console at all
};

// Start-up step 1 of the runner: attach to the parent's console; failing that, with a debugger
// attached, create a console. With a console, standard output and standard error are reopened onto
// it (unless they already lead somewhere, such as a file the output was redirected to); a stream
// that cannot be reopened is pointed at standard output's descriptor; the C++ streams are
// resynchronised.
ConsoleOutcome attachConsole(const ConsoleApi &api);

} // namespace scoriva::windows
