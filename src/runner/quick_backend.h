// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Which scene graph the screens draw with. Qt Quick's default draws through OpenGL; where OpenGL
// itself is a software rasteriser (Mesa's llvmpipe, softpipe or swrast: virtual machines, laptops
// without a working GPU driver) every frame is rasterised twice over, and Qt Quick's own software
// scene graph draws the same screens for a fraction of the processor time and memory. The choice
// is made once, before the first window.
#pragma once

#include <QString>

namespace scoriva {

struct QuickBackendChoice
{
    // "software", or empty for Qt Quick's default.
    QString backend;
    // Why, in words, for the log.
    QString reason;
};

// The decision alone: `override` is SCORIVA_QUICK_BACKEND's value (empty: unset), `qtOverride`
// QT_QUICK_BACKEND's (Qt applies it itself), `renderer` the OpenGL renderer's name (empty: none
// could be asked).
[[nodiscard]] QuickBackendChoice chooseQuickBackend(const QString &override, const QString &qtOverride,
                                                    const QString &renderer);

// Whether an OpenGL renderer name is a software rasteriser.
[[nodiscard]] bool isSoftwareOpenGlRenderer(const QString &renderer);

// The OpenGL renderer's name on this display (a short-lived context on an offscreen surface), or
// empty where the platform has no OpenGL. Needs the application object. Asking loads the OpenGL
// driver into the process for good (Mesa's software rasteriser alone holds some 50 MiB), so the
// program asks in a child process of its own: `scoriva_dudu --opengl-renderer` prints the answer.
[[nodiscard]] QString probeOpenGlRenderer();

// The answer of `program --opengl-renderer` run as a child with this process's environment, or
// empty when it cannot start, fails or takes longer than `limit`.
[[nodiscard]] QString askOpenGlRenderer(const QString &program, int limitMs = 5000);

// Makes the choice for this process from its environment and the renderer's name (asked of a child
// process, this program run with --opengl-renderer), and applies it to Qt Quick. Before any Qt
// Quick window exists.
QuickBackendChoice applyQuickBackend();

} // namespace scoriva
