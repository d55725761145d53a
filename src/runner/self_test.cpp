// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "self_test.h"

#include "scoriva_dudu_main.h"
#include "theme/lumora_theme.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// File-scope counters shared by the message handler and the engine's warnings slot. Nothing resets
// them, so they sum over the whole process.
int qmlProblems = 0;
int otherProblems = 0;
// Guards against a second install, which would make countProblems its own previous handler and
// recurse. main and runSelfTest both call watchSelfTestMessages.
bool watching = false;
QtMessageHandler previousHandler = nullptr;

// A message counts as QML by its category, its source file, or text naming a .qml location. For
// example, "Main.qml:12: TypeError" counts as QML even under the default category.
bool isQmlMessage(const QMessageLogContext &context, const QString &message)
{
    // A null category or file becomes an empty array, so the comparisons below need no null
    // checks.
    const QByteArray category(context.category ? context.category : "");
    const QByteArray file(context.file ? context.file : "");
    return category == "qml" || category == "js" || category.startsWith("qt.qml")
           || category.startsWith("qt.quick") || file.endsWith(".qml") || message.contains(u".qml:"_s);
}

void countProblems(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Warnings, criticals and fatals are counted; debug and info messages pass without being
    // counted.
    if (type != QtDebugMsg && type != QtInfoMsg)
        ++(isQmlMessage(context, message) ? qmlProblems : otherProblems);
    // The message still reaches the handler that was installed before, or stderr in Qt's format
    // when there was none.
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
}

void report(const QString &text)
{
    std::fprintf(stderr, "self-test: %s\n", qUtf8Printable(text));
}

} // namespace

// Reads raw argv before the QApplication exists, so the handler can be installed in time for the
// application object's own warnings; argv[0] is skipped.
bool selfTestRequested(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--self-test") == 0)
            return true;
    }
    return false;
}

void watchSelfTestMessages()
{
    if (watching)
        return;
    watching = true;
    previousHandler = qInstallMessageHandler(countProblems);
}

std::unique_ptr<QTemporaryDir> provideSelfTestRuntimeFolder()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // A set, non-empty XDG_RUNTIME_DIR is left alone and nothing is made.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return nullptr;
    // Made readable by its owner alone, as Qt asks of a runtime folder.
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/scoriva-dudu-runtime-XXXXXX"_s);
    if (!folder->isValid())
        return nullptr; // Qt's own warning then tells the self-test's failure
    // Put into the environment before the QApplication is made, so Qt finds the folder there.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder->path()));
    return folder;
#else
    return nullptr;
#endif
}

int selfTestProblems()
{
    return qmlProblems + otherProblems;
}

int runSelfTest(QApplication &application, const QUrl &rootQml)
{
    watchSelfTestMessages();
    ScorivaDuduMain main({rootQml, nullptr, [&application](int code) { application.exit(code); }});
    // The engine's warnings go to the message handler as well (they are counted there) unless
    // the engine keeps them; then they are counted here.
    QObject::connect(&main.engine(), &QQmlEngine::warnings, &main.engine(), [&main](const QList<QQmlError> &warnings) {
        // Counted here only when the engine keeps its warnings to itself; otherwise they reach the
        // message handler, and counting them here too would count each twice.
        if (!main.engine().outputWarningsToStandardError())
            qmlProblems += static_cast<int>(warnings.size());
    });

    const QList<QUrl> files = ScorivaDuduMain::moduleQmlFiles();
    if (files.isEmpty()) {
        report(u"the application carries no QML files"_s);
        return 1;
    }
    for (const QUrl &file : files) {
        // Each component asks to be compiled before it returns, so isError can be read at once;
        // the component is discarded at the end of the iteration.
        QQmlComponent component(&main.engine(), file, QQmlComponent::PreferSynchronous);
        if (component.isError()) {
            report(u"%1 does not compile: %2"_s.arg(file.toString(), component.errorString()));
            // A compile error is counted and the loop goes on, so every broken file is reported in
            // one run.
            ++qmlProblems;
        }
    }
    report(u"compiled %1 QML files"_s.arg(files.size()));

    if (!main.start()) {
        report(u"the screens could not be loaded"_s);
        return 1;
    }

    // After the first frame: the light theme, back to the dark one, then the exit sequence.
    auto *theme = main.engine().singletonInstance<LumoraTheme *>(
        qmlTypeId("Scoriva.App", 1, 0, "LumoraTheme"));
    // frameSwapped fires for every frame; framed makes the theme sequence start only once.
    // runSelfTest's result also requires it.
    bool framed = false;
    QObject::connect(main.window(), &QQuickWindow::frameSwapped, &main.shell(), [&] {
        if (framed)
            return;
        framed = true;
        report(u"the window drew its first frame"_s);
        if (theme)
            theme->setDark(false);
        // Light for 300 ms, then dark, then the exit sequence 300 ms later: the shell exits about
        // 0.6 s after the first frame.
        QTimer::singleShot(300, &main.shell(), [&] {
            if (theme)
                theme->setDark(true);
            QTimer::singleShot(300, &main.shell(), [&] { main.shell().exit(); });
        });
    });
    // A watchdog that ends the run with exit code 1 when no frame has been drawn within 30
    // seconds.
    QTimer::singleShot(30000, &main.shell(), [&] {
        report(u"no frame was drawn within 30 seconds"_s);
        application.exit(1);
    });

    const int exitCode = application.exec();
    if (!theme)
        report(u"the theme singleton was not found"_s);
    report(u"exit code %1, %2 QML warnings or errors, %3 other warnings or errors"_s.arg(exitCode)
               .arg(qmlProblems)
               .arg(otherProblems));
    // Passing needs all four: exit code 0, no counted problem, a found theme and a drawn frame.
    // For example, exit code 0 with one QML warning still returns 1.
    return exitCode == 0 && selfTestProblems() == 0 && theme && framed ? 0 : 1;
}

} // namespace scoriva
