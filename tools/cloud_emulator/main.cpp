// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// scoriva_cloud_emulator: the local Realtime Database for the demo and for manual tests.
#include "cloud_emulator.h"
#include "display_page.h"

#include "core/errors.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace Qt::StringLiterals;
using scoriva::emulator::CloudEmulator;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"scoriva_cloud_emulator"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"A local stand-in for the Firebase Realtime Database REST interface, with scoreboard "
        u"display pages at /display/{displayId}."_s);
    parser.addHelpOption();
    // The port's upper bound is checked below rather than by the parser, because toUInt accepts
    // any unsigned value and only a value up to 65535 survives the quint16 conversion at listen().
    const QCommandLineOption portOption(u"port"_s, u"Port to listen on (0: any free port)."_s,
                                        u"PORT"_s, u"9000"_s);
    const QCommandLineOption seedOption(u"seed"_s, u"JSON file with the initial data."_s, u"FILE"_s);
    const QCommandLineOption rulesOption(
        u"rules"_s, u"JSON file with the access rules (default: signed-in users may do anything)."_s,
        u"FILE"_s);
    const QCommandLineOption persistOption(
        u"persist"_s, u"JSON file the data is saved to after every change and loaded from at start."_s,
        u"FILE"_s);
    const QCommandLineOption offsetOption(
        u"time-offset"_s,
        u"Server clock offset in milliseconds (Date headers, server timestamps, "
        u".info/serverTimeOffset)."_s,
        u"MS"_s, u"0"_s);
    const QCommandLineOption serveInfoOption(
        u"serve-info"_s,
        u"Answer GET .info/serverTimeOffset over REST (the real service refuses .info paths)."_s);
    const QCommandLineOption projectOption(u"project"_s, u"Project id the ID tokens must name."_s,
                                           u"ID"_s, u"demo-scoriva"_s);
    const QCommandLineOption namespaceOption(
        u"namespace"_s, u"Database name (\"ns\"); default {project}-default-rtdb."_s, u"NAME"_s);
    const QCommandLineOption logOption(u"log"_s, u"Log one line per request on standard error."_s);
    parser.addOptions({portOption, seedOption, rulesOption, persistOption, offsetOption,
                       projectOption, namespaceOption, logOption, serveInfoOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    bool offsetOk = false;
    const double offset = parser.value(offsetOption).toDouble(&offsetOk);
    // A bad port, a bad offset or any positional argument prints the help on standard error and
    // exits with 2 before any file is read. For example, 70000 passes toUInt but would wrap to
    // 4464 as a quint16, so it is refused here.
    if (!portOk || port > 65535 || !offsetOk || !parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }

    CloudEmulator::Options options;
    options.projectId = parser.value(projectOption);
    // This stays empty when --namespace is not given; the name actually in use is read back from
    // the emulator for the startup line.
    options.databaseName = parser.value(namespaceOption);
    options.persistFile = parser.value(persistOption);
    options.log = parser.isSet(logOption);
    options.recordRequests = false;
    options.serveInfo = parser.isSet(serveInfoOption);
    try {
        // This is checked before the emulator is constructed, so it reports whether the persist
        // file existed when the tool started.
        const bool persisted = !options.persistFile.isEmpty() && QFile::exists(options.persistFile);
        CloudEmulator emulator(options);
        if (parser.isSet(seedOption)) {
            // When both files are present, the saved data wins and the seed is only reported as
            // skipped, so a restart keeps the changes of earlier runs.
            if (persisted) {
                std::fprintf(stderr, "Using the saved data of %s; the seed file is not loaded.\n",
                             qPrintable(options.persistFile));
            } else {
                emulator.loadDataFile(parser.value(seedOption));
            }
        }
        // Without --rules, the help text gives the default as signed-in users being allowed to do
        // anything.
        if (parser.isSet(rulesOption))
            emulator.loadRulesFile(parser.value(rulesOption));
        // The offset is set before listen(), so the very first answer already uses the shifted
        // clock.
        emulator.setServerTimeOffset(offset);
        // Display pages are added to the emulator's HTTP server before it listens, so
        // /display/{displayId} answers from the first request on.
        scoriva::emulator::addDisplayPages(emulator.http());
        emulator.listen(quint16(port));
        std::printf("scoriva_cloud_emulator listening on %s (project %s, database %s)\n",
                    qPrintable(emulator.host()), qPrintable(emulator.projectId()),
                    qPrintable(emulator.databaseName()));
        // Standard output is fully buffered when it is a pipe; without this flush, a parent
        // process waiting for the listening line could block while exec() runs.
        std::fflush(stdout);
        return QCoreApplication::exec();
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "scoriva_cloud_emulator: %s\n",
                     qPrintable(scoriva::failureDescription(failure)));
        return 1;
    }
}
