// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The commands of scoriva_dudu_tool. Each command_*.cpp registers one with SCORIVA_TOOL_COMMAND.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>

namespace scoriva::tool {

// Exit codes: 0 success, 1 the operation failed (the reason on standard error), 2 wrong usage.
enum ExitCode { Success = 0, Failure = 1, Usage = 2 };

struct Command
{
    QString name;
    QString usage;   // arguments, for example "FILE"
    QString summary; // one line for --help
    // Runs with the arguments after the command name; returns the exit code.
    std::function<QCoro::Task<int>(QStringList)> run;
};

QList<Command> &commands();

struct Registration
{
    explicit Registration(Command command) { commands().append(std::move(command)); }
};

QTextStream &out();
QTextStream &err();

// Prints the problem and "usage: scoriva_dudu_tool {name} {usage}" to standard error and
// returns Usage.
int usageError(const QString &commandName, const QString &problem = QString());

} // namespace scoriva::tool
