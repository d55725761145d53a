// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The diagnostics tool run as a real process from a test, to its end: its exit code and what it
// printed. The wait turns the event loop (common/wait_until.h), so that an emulator in the test
// process keeps answering the tool.
#pragma once

#include "common/child_process.h"
#include "common/wait_until.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace scoriva::test {

// The tool this build made.
inline QString toolProgram()
{
    return QStringLiteral(SCORIVA_BINARY_DIR "/tools/scoriva_dudu_tool/scoriva_dudu_tool");
}

struct ToolRun
{
    int exitCode = -1; // -1: it did not start, or did not end in time
    QString out;
    QString err;
};

struct ToolRunOptions
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QByteArray input; // its standard input, closed after this
    int timeoutMs = 60000;
};

// Runs the tool with `args`; one that has not ended within the time limit is killed.
inline ToolRun runTool(const QStringList &args, const ToolRunOptions &options = {})
{
    QProcess process;
    process.setProcessEnvironment(options.environment);
    dieWithThisProcess(process);
    process.start(toolProgram(), args);
    if (!process.waitForStarted(30000))
        return {};
    process.write(options.input);
    process.closeWriteChannel();
    if (!pollUntil([&process] { return process.state() == QProcess::NotRunning; },
                   options.timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace scoriva::test
