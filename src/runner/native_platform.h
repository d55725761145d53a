// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What the runner asks of the operating system beyond Qt. On Windows: the console (attached before
// anything prints), COM initialised apartment-threaded for the main thread before the window
// exists, the title bar following the system's app theme (and its changes), and the foreground
// hand-over of a later start. On Linux there is nothing to do.
#pragma once

#include <QWindow>

#include <memory>

namespace scoriva {

class NativePlatform
{
public:
    // Made first in the process, before the QApplication; goes last.
    NativePlatform();
    ~NativePlatform();
    NativePlatform(const NativePlatform &) = delete;
    NativePlatform &operator=(const NativePlatform &) = delete;

    // The program's window exists (not yet shown).
    void windowCreated(QWindow *window);
    // This start is about to ask the running program to show its window.
    void beforeHandOver();

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace scoriva
