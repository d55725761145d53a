// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// simulate-match: plays a match ball by ball and writes PCS Pro's scoreboard file after every
// ball, where the program looks for it, so that the companion can be watched without PCS Pro.
#include "tool_command.h"

#include "core/errors.h"
#include "features/score_sources/data/pcs_pro_file_reader.h"
#include "match_simulator/match_simulation.h"
#include "match_simulator/scoreboard_file_writer.h"

#include <QCoroTimer>
#include <QDateTime>

#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;

namespace scoriva::tool {
namespace {

// Parses the options into Settings, picks the scoreboard file path and a seed, and writes the
// starting document. It then loops: sleep for the interval, advance the MatchSimulation, and write
// its document through ScoreboardFileWriter, either as a whole replacement or as an in-place write
// split by a pause. Waiting steps write nothing, and only Delivery steps count toward --balls. Any
// exception ends the run with one error line and Failure.
QCoro::Task<int> runSimulateMatch(QStringList args);

const Registration registration({
    u"simulate-match"_s,
    u"[--localappdata DIR] [--interval SECONDS] [--balls N] [--seed N] [--overs N] "
    u"[--in-place FRACTION] [--pause-ms MS] [--quiet]"_s,
    u"play a match, writing PCS Pro's scoreboard file after every ball"_s,
    runSimulateMatch,
});

// The defaults below apply to each option that is not given.
struct Settings
{
    QString localAppData;
    double intervalSeconds = 3;
    qint64 balls = 0; // 0: until stopped
    // Left unset, the seed is taken from the clock.
    std::optional<quint32> seed;
    int overs = 20;
    double inPlaceFraction = 0.1;
    int pauseMs = 400;
    bool quiet = false;
};

// Reads the options; returns the problem, or empty.
QString parse(const QStringList &args, Settings &settings)
{
    // Every option except --quiet takes the next argument as its value.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &option = args[i];
        if (option == u"--quiet"_s) {
            settings.quiet = true;
            continue;
        }
        // A trailing "--overs" gives "--overs needs a value" and a trailing "foo" gives
        // "unexpected argument foo"; a bare word with something after it reaches the
        // unknown-option branch.
        if (i + 1 >= args.size())
            return option.startsWith(u"--"_s) ? option + u" needs a value"_s
                                              : u"unexpected argument "_s + option;
        const QString value = args[++i];
        bool ok = false;
        if (option == u"--localappdata"_s) {
            // An empty folder is refused, because an empty value here means the default path.
            ok = !value.isEmpty();
            settings.localAppData = value;
        } else if (option == u"--interval"_s) {
            settings.intervalSeconds = value.toDouble(&ok);
            // Allowed values run from 0 to 3600; 0 means no wait between steps.
            ok = ok && std::isfinite(settings.intervalSeconds) && settings.intervalSeconds >= 0 &&
                 settings.intervalSeconds <= 3600;
        } else if (option == u"--balls"_s) {
            settings.balls = value.toLongLong(&ok);
            ok = ok && settings.balls >= 0;
        } else if (option == u"--seed"_s) {
            // Any value that toUInt accepts is allowed, 0 included.
            settings.seed = value.toUInt(&ok);
        } else if (option == u"--overs"_s) {
            settings.overs = value.toInt(&ok);
            ok = ok && settings.overs >= 1 && settings.overs <= 50;
        } else if (option == u"--in-place"_s) {
            settings.inPlaceFraction = value.toDouble(&ok);
            // 0 never writes in place and 1 writes in place every time.
            ok = ok && settings.inPlaceFraction >= 0 && settings.inPlaceFraction <= 1;
        } else if (option == u"--pause-ms"_s) {
            settings.pauseMs = value.toInt(&ok);
            ok = ok && settings.pauseMs >= 0 && settings.pauseMs <= 60000;
        } else {
            return u"unknown option "_s + option;
        }
        if (!ok)
            return u"bad value for "_s + option + u": "_s + value;
    }
    return QString();
}

QCoro::Task<int> runSimulateMatch(QStringList args)
{
    Settings settings;
    if (const QString problem = parse(args, settings); !problem.isEmpty())
        co_return usageError(u"simulate-match"_s, problem);

    try {
        // Where the program will look: LOCALAPPDATA's scoreboard file unless a folder is given.
        const QString path = settings.localAppData.isEmpty()
                                 ? PcsProFileReader::defaultPath()
                                 : simulator::ScoreboardFileWriter::pathFor(settings.localAppData);
        // The clock's milliseconds modulo 1000000 give a seed from 0 to 999999, which is short to
        // print and to give back with --seed.
        const quint32 seed =
            settings.seed.value_or(quint32(QDateTime::currentMSecsSinceEpoch() % 1000000));
        simulator::MatchSimulation match({seed, settings.overs});
        simulator::ScoreboardFileWriter writer(path);
        // How the file is written is drawn apart from the match, so that the same seed plays the
        // same match whatever the share of in-place writes.
        QRandomGenerator writing(seed ^ 0x5eedf11eU);
        // Seconds become whole milliseconds, with the rest cut off: 2.5 gives 2500 ms.
        const auto interval = std::chrono::milliseconds(qint64(settings.intervalSeconds * 1000));

        if (!settings.quiet) {
            out() << "Writing " << path << "\nseed " << seed << ", " << settings.overs
                  << " overs a side, a ball every " << settings.intervalSeconds << " s\n";
            out().flush();
        }
        // The starting document is written before the first sleep, so the file exists before any
        // ball is played.
        writer.replace(match.document());
        qint64 bowled = 0;
        // With --balls 0 the loop never ends by itself.
        while (settings.balls == 0 || bowled < settings.balls) {
            co_await QCoro::sleepFor(interval);
            const simulator::MatchSimulation::Step step = match.advance();
            // A waiting step still costs one interval but writes nothing and is not counted.
            if (step == simulator::MatchSimulation::Step::Waiting)
                continue;
            // Steps other than Delivery and Waiting are written but do not count toward --balls.
            if (step == simulator::MatchSimulation::Step::Delivery)
                ++bowled;
            const QByteArray document = match.document();
            // One draw per written step, taken from the separate generator.
            const bool inPlace = writing.generateDouble() < settings.inPlaceFraction;
            if (inPlace) {
                // The split offset runs from 0 to one less than the document's size, and the pause
                // of pauseMs lies between the two halves of the write.
                writer.beginInPlace(document, qsizetype(writing.bounded(int(document.size()))));
                co_await QCoro::sleepFor(std::chrono::milliseconds(settings.pauseMs));
                writer.finishInPlace();
            } else {
                writer.replace(document);
            }
            if (!settings.quiet) {
                out() << match.summary() << (inPlace ? " [written in place]" : "") << "\n";
                out().flush();
            }
        }
        co_return Success;
    } catch (const std::exception &failure) {
        // The message names the command so it can be told apart from other output.
        err() << "scoriva_dudu_tool simulate-match: " << failureDescription(failure) << "\n";
        err().flush();
        co_return Failure;
    }
}

} // namespace
} // namespace scoriva::tool
