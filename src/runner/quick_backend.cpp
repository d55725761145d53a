// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "quick_backend.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>

using namespace Qt::StringLiterals;

namespace scoriva {

// The match is a case-insensitive substring test: "LLVMPIPE" becomes "llvmpipe" and matches, while
// an empty name matches nothing.
bool isSoftwareOpenGlRenderer(const QString &renderer)
{
    const QString name = renderer.toLower();
    return name.contains(u"llvmpipe"_s) || name.contains(u"softpipe"_s) || name.contains(u"swrast"_s)
           || name.contains(u"software rasterizer"_s);
}

// The program's own variable wins, then Qt's, then the renderer's name. Any non-empty
// SCORIVA_QUICK_BACKEND other than "software" (trimmed, lowercased) selects Qt's default: "
// Software " gives "software", "opengl" gives an empty backend.
QuickBackendChoice chooseQuickBackend(const QString &override, const QString &qtOverride, const QString &renderer)
{
    const QString own = override.trimmed().toLower();
    if (!own.isEmpty()) {
        if (own == u"software"_s)
            return {u"software"_s, u"SCORIVA_QUICK_BACKEND asks for the software scene graph"_s};
        return {QString(), u"SCORIVA_QUICK_BACKEND asks for Qt Quick's default scene graph"_s};
    }
    // The backend stays empty, so this code does not call setGraphicsApi and Qt applies its own
    // variable.
    if (!qtOverride.trimmed().isEmpty())
        return {QString(), u"QT_QUICK_BACKEND chooses the scene graph"_s};
    if (isSoftwareOpenGlRenderer(renderer))
        return {u"software"_s, u"OpenGL is a software rasteriser (%1)"_s.arg(renderer)};
    // Tested after the software check; an empty name cannot match it, so it falls to Qt's default
    // with a reason saying no renderer answered.
    if (renderer.isEmpty())
        return {QString(), u"no OpenGL renderer could be asked"_s};
    return {QString(), u"OpenGL renderer %1"_s.arg(renderer)};
}

// This runs inside the child started with --opengl-renderer. Every failure along the way returns
// empty, which the parent takes as no answer.
QString probeOpenGlRenderer()
{
    // Platforms without OpenGL (offscreen, minimal) give Qt Quick's own fallback.
    const QString platform = QGuiApplication::platformName();
    if (platform == u"offscreen"_s || platform == u"minimal"_s)
        return {};
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    // The surface takes the context's format so that makeCurrent can pair the two.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    // A null name gives an empty string rather than a conversion of a null pointer.
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name ? QString::fromUtf8(name) : QString();
    // The context is released before returning; the context and surface themselves go at the end
    // of the scope.
    context.doneCurrent();
    return renderer;
}

// The wait blocks the calling thread: up to limitMs to start, up to limitMs more to finish, and up
// to one second after a kill.
QString askOpenGlRenderer(const QString &program, int limitMs)
{
    // Platforms without OpenGL (offscreen, minimal) give Qt Quick's own fallback.
    const QString platform = QGuiApplication::platformName();
    if (platform == u"offscreen"_s || platform == u"minimal"_s)
        return {};
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // The child's warnings are discarded and do not appear on this process's output.
    child.setStandardErrorFile(QProcess::nullDevice());
    // The child is to use the platform this process uses.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The platform may have come from a command-line option rather than the environment, so it is
    // passed on explicitly. That way the child asks the same display's OpenGL.
    environment.insert(u"QT_QPA_PLATFORM"_s, platform);
    child.setProcessEnvironment(environment);
    child.start(program, {u"--opengl-renderer"_s});
    if (!child.waitForStarted(limitMs))
        return {};
    // On timeout the child is killed and given up to one second to end, and the answer is empty.
    if (!child.waitForFinished(limitMs)) {
        child.kill();
        child.waitForFinished(1000);
        return {};
    }
    // A crash or a non-zero exit code counts as no answer.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    // Only standard output is read; trimming drops the newline that the child's printf writes.
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

QuickBackendChoice applyQuickBackend()
{
    const QString own = qEnvironmentVariable("SCORIVA_QUICK_BACKEND");
    const QString qt = qEnvironmentVariable("QT_QUICK_BACKEND");
    // Asked only when the answer can matter.
    const QString renderer = own.trimmed().isEmpty() && qt.trimmed().isEmpty()
                                 ? askOpenGlRenderer(QCoreApplication::applicationFilePath())
                                 : QString();
    // Computed after the renderer question, which is skipped when either variable is set, because
    // chooseQuickBackend then returns before looking at the renderer.
    QuickBackendChoice choice = chooseQuickBackend(own, qt, renderer);
    // Only "software" acts here; an empty backend leaves Qt Quick's own defaults, and any
    // QT_QUICK_BACKEND, untouched.
    if (choice.backend == u"software"_s)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return choice;
}

} // namespace scoriva
