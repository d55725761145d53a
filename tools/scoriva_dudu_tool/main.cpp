// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// scoriva_dudu_tool: diagnostics for scorers and support, using the program's own readers.
#include "tool_command.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace scoriva::tool {

// Function-local static, so each Registration built during static initialization in other files
// appends to a list that already exists, whatever the files' initialization order.
QList<Command> &commands()
{
    static QList<Command> all;
    return all;
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// The problem line is skipped when empty, and the usage line is printed only when the name matches
// a registered command.
int usageError(const QString &commandName, const QString &problem)
{
    if (!problem.isEmpty())
        err() << "scoriva_dudu_tool " << commandName << ": " << problem << "\n";
    for (const Command &command : commands()) {
        if (command.name == commandName)
            err() << "usage: scoriva_dudu_tool " << command.name << ' ' << command.usage << "\n";
    }
    err().flush();
    return Usage;
}

namespace {
void printHelp(QTextStream &stream)
{
    // Sorts a copy, so the help lists commands by name while commands() keeps registration order.
    auto sorted = commands();
    std::sort(sorted.begin(), sorted.end(),
              [](const Command &a, const Command &b) { return a.name < b.name; });
    stream << "Scoriva Dudu diagnostics\n\n"
           << "usage: scoriva_dudu_tool COMMAND [ARGUMENTS]\n\ncommands:\n";
    // leftJustified(34) pads "name usage" so summaries line up; longer entries run past without
    // truncation.
    for (const Command &c : sorted)
        stream << "  " << QString(c.name + u' ' + c.usage).leftJustified(34) << ' ' << c.summary << "\n";
    stream << "\nExit status: 0 done, 1 the operation failed, 2 wrong usage." << Qt::endl;
}
} // namespace

} // namespace scoriva::tool

int main(int argc, char *argv[])
{
    using namespace scoriva::tool;
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"Brenvoll"_s);
    QCoreApplication::setApplicationName(u"Scoriva Dudu"_s);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        // No arguments is wrong usage, so help goes to standard error with exit code 2; an
        // explicit help request goes to standard output with 0.
        printHelp(err());
        return Usage;
    }
    if (args.first() == u"--help" || args.first() == u"-h" || args.first() == u"help") {
        printHelp(out());
        return Success;
    }
    const QString name = args.takeFirst();
    const auto &all = commands();
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const Command &c) { return c.name == name; });
    if (it == all.end()) {
        err() << "scoriva_dudu_tool: unknown command '" << name << "'\n";
        printHelp(err());
        return Usage;
    }
    // A -h or --help anywhere after the command name prints its usage, and the command never runs.
    if (args.contains(u"--help"_s) || args.contains(u"-h"_s)) {
        out() << "usage: scoriva_dudu_tool " << it->name << ' ' << it->usage << "\n"
              << it->summary << Qt::endl;
        return Success;
    }
    int exitCode = Failure;
    // The zero-delay timer starts the command inside app.exec(), so the later
    // QCoreApplication::exit call ends a running loop.
    QTimer::singleShot(0, &app, [&] {
        QCoro::connect(it->run(args), &app, [&](int code) {
            exitCode = code;
            out().flush();
            err().flush();
            QCoreApplication::exit(code);
        });
    });
    app.exec();
    return exitCode;
}
