// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The commands of scoriva_dudu_bridge. Each command_*.cpp registers one with a `Registration`;
// main() picks it by its name and runs it in the event loop.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>

namespace scoriva::bridge {

struct Command
{
    QString name;
    QString usage;   // the arguments, for example "[--json]"
    QString summary; // one line for --help
    // Runs with the arguments after the command's name; returns the exit status (bridge_exit.h).
    std::function<QCoro::Task<int>(QStringList)> run;
};

QList<Command> &commands();

struct Registration
{
    explicit Registration(Command command) { commands().append(std::move(command)); }
};

QTextStream &out();
QTextStream &err();

// Prints "scoriva_dudu_bridge {name}: {problem}" and the command's usage to standard error and
// returns bridge_exit::usage.
int usageError(const QString &commandName, const QString &problem = QString());

} // namespace scoriva::bridge
