// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// scoriva_dudu_bridge: Scoriva Dudu as a headless service. `run` is what systemd starts; the other
// commands set the box up and tell what it does.
#include "bridge/bridge_command.h"
#include "bridge/bridge_exit.h"
#include "bridge/certificate_trust.h"
#include "bridge/journal_log.h"
#include "core/build_config.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace scoriva::bridge {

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

int usageError(const QString &commandName, const QString &problem)
{
    if (!problem.isEmpty())
        err() << "scoriva_dudu_bridge " << commandName << ": " << problem << "\n";
    for (const Command &command : commands()) {
        if (command.name == commandName)
            err() << "usage: scoriva_dudu_bridge " << command.name << ' ' << command.usage << "\n";
    }
    err().flush();
    return bridge_exit::usage;
}

namespace {

void printHelp(QTextStream &stream)
{
    QList<Command> sorted = commands();
    std::sort(sorted.begin(), sorted.end(),
              [](const Command &a, const Command &b) { return a.name < b.name; });
    stream << "Scoriva Dudu bridge: shares the live score with the club's displays, without a "
              "screen\n\nusage: scoriva_dudu_bridge COMMAND [OPTIONS]\n\ncommands:\n";
    for (const Command &c : sorted)
        stream << "  " << QString(c.name + u' ' + c.usage).leftJustified(44) << ' ' << c.summary
               << "\n";
    stream << "\nFiles: " << "$CONFIGURATION_DIRECTORY/bridge.conf (/etc/scoriva-dudu-bridge), "
           << "$STATE_DIRECTORY/session (/var/lib/scoriva-dudu-bridge), "
           << "$RUNTIME_DIRECTORY/status.json (/run/scoriva-dudu-bridge).\n"
           << "Exit status: 0 done (status: sharing live), 1 failed (status: not live), 2 wrong "
              "usage, 3 (status) the service is not running, 77 not signed in, 78 configuration "
              "refused."
           << Qt::endl;
}

} // namespace

} // namespace scoriva::bridge

int main(int argc, char *argv[])
{
    using namespace scoriva;
    using namespace scoriva::bridge;
    installJournalLog();
    // The event loop of Qt's own, not GLib's: nothing here needs GLib's main context, and Qt's
    // loop costs a box that waits for the next ball the least processor time.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // The system's time zone, named: without TZ the C library looks at /etc/localtime again at
    // every conversion of a time, and the service converts some every second. (A change of the
    // box's time zone is seen at the service's next start.)
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"Brenvoll"_s);
    QCoreApplication::setApplicationName(u"Scoriva Dudu Bridge"_s);
    QCoreApplication::setApplicationVersion(
        QStringLiteral(SCORIVA_APP_VERSION "+" SCORIVA_APP_BUILD_NUMBER));
    trustCertificatesFromEnvironment();

    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        printHelp(err());
        return bridge_exit::usage;
    }
    if (args.first() == u"--help" || args.first() == u"-h" || args.first() == u"help") {
        printHelp(out());
        return bridge_exit::ok;
    }
    if (args.first() == u"--version") {
        out() << "scoriva_dudu_bridge " << QCoreApplication::applicationVersion() << Qt::endl;
        return bridge_exit::ok;
    }
    const QString name = args.takeFirst();
    const QList<Command> &all = commands();
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const Command &c) { return c.name == name; });
    if (it == all.end()) {
        err() << "scoriva_dudu_bridge: unknown command '" << name
              << "'; scoriva_dudu_bridge --help lists them\n";
        err().flush();
        return bridge_exit::usage;
    }
    if (args.contains(u"--help"_s)) {
        out() << "usage: scoriva_dudu_bridge " << it->name << ' ' << it->usage << "\n"
              << it->summary << Qt::endl;
        return bridge_exit::ok;
    }

    int exitCode = bridge_exit::failure;
    QTimer::singleShot(0, &app, [&] {
        [](const Command &command, QStringList arguments, int &code) -> QCoro::Task<> {
            try {
                code = co_await command.run(std::move(arguments));
            } catch (const std::exception &error) {
                qCCritical(lcBridge, "%s", error.what());
                code = bridge_exit::failure;
            }
            QCoreApplication::exit(code);
        }(*it, args, exitCode);
    });
    app.exec();
    out().flush();
    err().flush();
    return exitCode;
}
