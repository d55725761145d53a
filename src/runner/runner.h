// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The runner: the program the user starts. It prepares the platform, makes the application object,
// makes sure only one program runs per user, hosts the application (the engine with the screen
// tree and the shell), creates the Bluetooth scoreboard service once the engine exists, runs the
// event loop until the exit sequence ends it, and then takes everything down in order: the
// Bluetooth service first, then the engine.
#pragma once

#include <QApplication>
#include <QString>
#include <QUrl>

namespace scoriva {

class NativePlatform;

struct RunnerOptions {
    // --self-test: load every QML file, run briefly, exit through the exit sequence; non-zero on
    // any QML warning or error.
    bool selfTest = false;
    // --opengl-renderer: print the OpenGL renderer's name on this display (nothing where there is
    // none) and exit; how the program asks without loading the driver into itself.
    bool printOpenGlRenderer = false;
    // The root of the screen tree.
    QUrl rootQml;
    // Where the single-instance lock and socket live; empty: the user's default folder.
    QString instanceFolder;

};

// Reads the command line (the program's own options; everything else is left alone, Qt's own
// options having been taken out by the QApplication).
[[nodiscard]] RunnerOptions parseRunnerOptions(const QStringList &arguments);

// The application's identity: organisation "Brenvoll", application "Scoriva Dudu", version
// "1.2.2+8", the desktop file name and the window icon. Before anything reads settings.
void setApplicationIdentity();

// Everything after the QApplication exists; returns the process's exit code: 0 after the exit
// sequence (or after handing over to the running program), 1 when the screens cannot be loaded
// or the running program does not answer.
int runApplication(QApplication &application, NativePlatform &platform, const RunnerOptions &options);

} // namespace scoriva
