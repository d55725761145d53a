// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The match simulator: every ball it writes reads back through the program's own reader as the
// simulated score, the score moves forward as cricket does, and a file caught half-written
// reads only as "still writing" or as the parser's nesting error.
#include "core/errors.h"
#include "features/score_sources/data/pcs_pro_file_reader.h"
#include "match_simulator/match_simulation.h"
#include "match_simulator/scoreboard_file_writer.h"

#include "common/await_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using simulator::MatchSimulation;
using simulator::ScoreboardFileWriter;

namespace {

// The exact message a FormatError must carry for isHalfWrittenFailure to accept it as an
// unfinished file; any other FormatError text counts as a real failure.
const QString stillWriting = u"PCS Pro is still writing the scoreboard file."_s;

// How a read of a file caught mid-write may fail: only as a syntax error ("still writing") or
// as the parser's own nesting error.
bool isHalfWrittenFailure(const std::exception &failure)
{
    // Goes by the exception's dynamic type: a FormatError passes only with the still-writing
    // message, a PlainError only when its description starts with the nesting error, and every
    // other exception type fails.
    if (const auto *format = dynamic_cast<const FormatError *>(&failure))
        return format->message() == stillWriting;
    if (const auto *plain = dynamic_cast<const PlainError *>(&failure))
        return plain->description().startsWith(u"XML nesting error"_s);
    return false;
}

// Legal balls bowled in the innings, from the overs.balls pair: 18 overs and 3 balls give 18 * 6 +
// 3 = 111.
qint64 ballsOf(const PcsScoreSnapshot &s)
{
    return s.overs * 6 + s.balls;
}

// Checks that `next` can follow `previous` when exactly one step of the match lies between
// them; returns the problem or an empty text.
QString oneStepProblem(const PcsScoreSnapshot &previous, const PcsScoreSnapshot &next)
{
    // The innings counts as the same only when the batting side is unchanged and the target is
    // present in both snapshots or absent from both; any other pair is checked as the start of a
    // new innings.
    const bool sameInnings = previous.battingTeam == next.battingTeam &&
                             previous.target.has_value() == next.target.has_value();
    if (!sameInnings) {
        // A new innings (or match) opens at nought for nought.
        if (next.runs != 0 || next.wickets != 0 || ballsOf(next) != 0)
            return u"a new innings does not start at 0/0 after 0.0 overs"_s;
        // With no target, next is a first innings, which may only follow a second innings (a new
        // match), never another first innings.
        if (!next.target)
            return previous.target ? QString() : u"a first innings followed a first innings"_s;
        // The second innings: the sides swap and chase the first innings' total plus one.
        if (next.battingTeam != previous.bowlingTeam || next.bowlingTeam != previous.battingTeam)
            return u"the sides did not swap"_s;
        // Example: a first innings closing on 142 must give the chase a target of 143.
        if (*next.target != previous.runs + 1)
            return u"the target is not the first innings' total plus one"_s;
        return QString();
    }
    // Each difference is taken separately, so a single step may add at most one legal ball, six
    // runs and one wicket.
    const qint64 ballStep = ballsOf(next) - ballsOf(previous);
    const qint64 runStep = next.runs - previous.runs;
    const qint64 wicketStep = next.wickets - previous.wickets;
    if (ballStep < 0 || ballStep > 1)
        return u"the legal balls moved by "_s + QString::number(ballStep);
    if (runStep < 0 || runStep > 6)
        return u"the runs moved by "_s + QString::number(runStep);
    if (wicketStep < 0 || wicketStep > 1)
        return u"the wickets moved by "_s + QString::number(wicketStep);
    // A step that bowls no legal ball must be an extra: at least one run and no wicket.
    if (ballStep == 0 && (runStep < 1 || wicketStep != 0))
        return u"an extra ball scored no extra run"_s;
    return QString();
}

// Checks one snapshot on its own.
QString stateProblem(const PcsScoreSnapshot &s, int oversLimit)
{
    // The balls field is the part-over, so 6 or more means the over was not rolled into the overs
    // count.
    if (s.balls < 0 || s.balls > 5)
        return u"balls of the over out of range"_s;
    if (ballsOf(s) > oversLimit * 6)
        return u"more overs than the innings has"_s;
    if (s.wickets < 0 || s.wickets > 10)
        return u"wickets out of range"_s;
    // The text must equal the simulator's own formatting exactly, so 127 off 111 balls must read
    // "6.86".
    if (s.runRate != MatchSimulation::rate(s.runs, ballsOf(s)))
        return u"run rate "_s + s.runRate + u" does not match the score"_s;
    // Once 10 wickets have fallen, the strike and crease checks are skipped.
    if (s.wickets < 10 && int(s.leftStrike) + int(s.rightStrike) != 1)
        return u"not exactly one batter on strike"_s;
    if (s.wickets < 10 && (s.leftName.isEmpty() || s.rightName.isEmpty() || s.leftName == s.rightName))
        return u"not two different batters at the crease"_s;
    // Bowler runs and wickets are optionals and must both be present, not merely non-zero.
    if (s.bowlerName.isEmpty() || !s.bowlerRuns || !s.bowlerWickets || s.bowlerOvers.isEmpty())
        return u"no bowler figures"_s;
    if (*s.bowlerWickets > s.wickets)
        return u"the bowler took more wickets than fell"_s;
    if (s.target) {
        // Runs required never goes below zero: a target of 143 and 150 scored require 0.
        if (!s.runsRequired || *s.runsRequired != std::max<qint64>(0, *s.target - s.runs))
            return u"runs required does not match the target"_s;
        // Balls left in the chase: 20 overs with 111 bowled leave 120 - 111 = 9.
        const qint64 left = oversLimit * 6 - ballsOf(s);
        // The required rate is empty once no balls are left or the target is reached; otherwise it
        // is the remaining runs over the remaining balls, formatted like the run rate.
        const QString required =
            left > 0 && s.runs < *s.target ? MatchSimulation::rate(*s.target - s.runs, left) : QString();
        if (s.requiredRate != required)
            return u"required rate "_s + s.requiredRate + u" does not match"_s;
    } else if (s.runsRequired || !s.requiredRate.isEmpty()) {
        // A first-innings snapshot must carry neither chase figure.
        return u"a chase figure without a target"_s;
    }
    return QString();
}

} // namespace

class MatchSimulatorTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Removes whatever an earlier test or data row left in the folder before recreating it, so
    // each caller starts from an empty folder.
    [[nodiscard]] QString freshFolder(const QString &name) const
    {
        const QString folder = _dir.filePath(name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        return folder;
    }

    // Path to the built tool, made from the build directory the build passes in as a macro.
    static QString tool() { return QStringLiteral(SCORIVA_BINARY_DIR "/tools/scoriva_dudu_tool/scoriva_dudu_tool"); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void writesWhereTheProgramReads()
    {
        const QString folder = freshFolder(u"where"_s);
        // Points LOCALAPPDATA at the folder so the reader's default path is resolved inside it,
        // then removes it again so later tests do not inherit it.
        qputenv("LOCALAPPDATA", folder.toUtf8());
        QCOMPARE(ScoreboardFileWriter::pathFor(folder), PcsProFileReader::defaultPath());
        qunsetenv("LOCALAPPDATA");
    }

    void everyBallReadsBack_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("overs");
        QTest::newRow("seed 1, 20 overs") << 1U << 20;
        QTest::newRow("seed 2, 5 overs") << 2U << 5;
        QTest::newRow("seed 42, 10 overs") << 42U << 10;
        QTest::newRow("seed 7, 1 over") << 7U << 1;
        QTest::newRow("seed 3, 50 overs") << 3U << 50;
    }

    // Two whole matches, written ball by ball, read back by the program's reader after every
    // write; in-place writes are also read at a few points half-way.
    void everyBallReadsBack()
    {
        QFETCH(quint32, seed);
        QFETCH(int, overs);
        // The path comes from pathFor, as the tool and the program would resolve it, so writer and
        // reader meet at the same file.
        ScoreboardFileWriter writer(ScoreboardFileWriter::pathFor(freshFolder(u"balls"_s)));
        const PcsProFileReader reader(writer.path());
        MatchSimulation match({seed, overs});
        writer.replace(match.document());
        // The opening document is read once, so the first step has a previous snapshot to be
        // compared against.
        PcsScoreSnapshotPtr previous = reader.readNow();
        QVERIFY(!previous->target);

        int deliveries = 0;
        int inningsBreaks = 0;
        int newMatches = 0;
        int allOut = 0;
        int chased = 0;
        int halfWrittenReads = 0;
        // Runs until the simulation moves on to a third match, so two whole matches are played;
        // the step counter chooses in-place writes and guards against a match that never ends.
        for (int step = 0; match.matchNumber() <= 2; ++step) {
            const MatchSimulation::Step what = match.advance();
            // A waiting step writes nothing and is allowed only after a match is over.
            if (what == MatchSimulation::Step::Waiting) {
                QVERIFY(match.matchOver());
                QVERIFY(!match.result().isEmpty());
                continue;
            }
            deliveries += what == MatchSimulation::Step::Delivery;
            inningsBreaks += what == MatchSimulation::Step::InningsBreak;
            newMatches += what == MatchSimulation::Step::NewMatch;
            const QByteArray document = match.document();
            // Every third step is written in place; each cut (0, 1, a third, a half, two bytes
            // short) lies before the document's end, so the reader must refuse it.
            if (step % 3 == 0) {
                // Written in place: every read before the end sees an unfinished document.
                for (const qsizetype part : {qsizetype(0), qsizetype(1), document.size() / 3,
                                             document.size() / 2, document.size() - 2}) {
                    writer.beginInPlace(document, part);
                    try {
                        (void)reader.readNow();
                        QFAIL(qPrintable(u"a half-written file read as a score at byte "_s + QString::number(part)));
                    } catch (const std::exception &failure) {
                        QVERIFY2(isHalfWrittenFailure(failure), qPrintable(failureDescription(failure)));
                        ++halfWrittenReads;
                    }
                }
                // Completes the in-place write, after which the full read below must succeed.
                writer.finishInPlace();
            } else {
                writer.replace(document);
            }

            const PcsScoreSnapshotPtr read = reader.readNow();
            // The file says exactly what the simulation holds.
            QCOMPARE(read->battingTeam, match.battingTeam());
            QCOMPARE(read->bowlingTeam, match.bowlingTeam());
            QCOMPARE(read->runs, match.runs());
            QCOMPARE(read->wickets, match.wickets());
            QCOMPARE(ballsOf(*read), match.legalBalls());
            QCOMPARE(read->target.has_value(), match.target().has_value());
            if (match.target())
                QCOMPARE(*read->target, *match.target());
            QHash<QString, QString> fields;
            for (const auto &[key, value] : match.fields())
                fields.insert(key, value);
            // The reader's snapshot and one built straight from the simulation's fields must agree
            // on the whole signature, beyond the few fields compared above.
            QCOMPARE(read->signature(), PcsScoreSnapshot::fromFields(fields)->signature());

            // Every snapshot must be consistent on its own and also one legal step on from the
            // previous read.
            const QString state = stateProblem(*read, overs);
            QVERIFY2(state.isEmpty(), qPrintable(state + u" at "_s + match.summary()));
            const QString progress = oneStepProblem(*previous, *read);
            QVERIFY2(progress.isEmpty(), qPrintable(progress + u" at "_s + match.summary()));
            // A match ends on a delivery either all out or with the target reached; those counts
            // are only reported, and the innings must be over in both cases.
            if (match.matchOver() && what == MatchSimulation::Step::Delivery) {
                allOut += match.wickets() == 10;
                chased += match.runs() >= *match.target();
                QVERIFY(match.inningsOver());
            }
            previous = read;
            QVERIFY2(step < 100000, "the matches never end");
        }
        // Two matches give two innings breaks and two new-match steps: from match 1 to 2 and from
        // match 2 to 3, the step that ends the loop.
        QCOMPARE(inningsBreaks, 2);
        QCOMPARE(newMatches, 2);
        // At least 6 balls per innings, two innings per match and two matches, as in the one-over
        // row.
        QVERIFY(deliveries >= 2 * 2 * 6);
        QVERIFY(halfWrittenReads > 0);
        qInfo("%d deliveries, %d all out, %d chased, %d half-written reads", deliveries, allOut,
              chased, halfWrittenReads);
    }

    // A file caught at any byte of an in-place write reads only as unfinished.
    void everyCutIsStillWriting()
    {
        ScoreboardFileWriter writer(ScoreboardFileWriter::pathFor(freshFolder(u"cut"_s)));
        MatchSimulation match({9, 20});
        for (int i = 0; i < 40; ++i)
            match.advance();
        const QByteArray document = match.document();
        // Every cut short of the root's end tag.
        const qsizetype complete = document.lastIndexOf("</nvplay>") + 9;
        QVERIFY(complete > 9);
        // Every prefix up to, but not including, the last byte of the closing tag must fail as
        // unfinished.
        for (qsizetype part = 0; part < complete; ++part) {
            const QString text = QString::fromUtf8(document.left(part));
            try {
                (void)PcsScoreSnapshot::parse(text);
                QFAIL(qPrintable(u"a cut at byte "_s + QString::number(part) + u" read as a score"_s));
            } catch (const std::exception &failure) {
                QVERIFY2(isHalfWrittenFailure(failure),
                         qPrintable(u"byte "_s + QString::number(part) + u": "_s + failureDescription(failure)));
            }
        }
        // After this cut check, a real in-place write of half the document is started and
        // finished; the asynchronous read must then see the full score.
        writer.beginInPlace(document, document.size() / 2);
        QVERIFY(writer.writingInPlace());
        writer.finishInPlace();
        QCOMPARE(test::awaitTask(PcsProFileReader(writer.path()).read(), 10000)->runs, match.runs());
    }

    void sameSeedSameMatch()
    {
        // The same seed must give byte-identical documents at every one of 600 steps, and another
        // seed must differ at least once.
        MatchSimulation a({5, 20});
        MatchSimulation b({5, 20});
        MatchSimulation c({6, 20});
        bool differs = false;
        for (int i = 0; i < 600; ++i) {
            a.advance();
            b.advance();
            c.advance();
            QCOMPARE(a.document(), b.document());
            differs = differs || a.document() != c.document();
        }
        QVERIFY(differs);
    }

    void rates_data()
    {
        QTest::addColumn<qint64>("runs");
        QTest::addColumn<qint64>("balls");
        QTest::addColumn<QString>("rate");
        // Rate is runs * 6 / balls to two places, with "0.00" for no balls; 1 off 48 gives 0.125
        // and 1 off 16 gives 0.375, both rounding half up.
        QTest::newRow("no balls") << qint64(0) << qint64(0) << u"0.00"_s;
        QTest::newRow("one run in eight overs") << qint64(1) << qint64(48) << u"0.13"_s;
        QTest::newRow("45 off 7.3") << qint64(45) << qint64(45) << u"6.00"_s;
        QTest::newRow("127 off 18.3") << qint64(127) << qint64(111) << u"6.86"_s;
        QTest::newRow("half rounds up") << qint64(1) << qint64(16) << u"0.38"_s; // 0.375
    }

    void rates()
    {
        QFETCH(qint64, runs);
        QFETCH(qint64, balls);
        QFETCH(QString, rate);
        QCOMPARE(MatchSimulation::rate(runs, balls), rate);
    }

    // The command, as the demo runs it: the file after the last ball is the simulation's.
    void commandWritesTheMatch()
    {
        const QString folder = freshFolder(u"command"_s);
        QProcess process;
        // Sixty deliveries of a 5-over match with seed 11, with no interval or pause, and 0.3
        // given as the in-place option.
        process.start(tool(), {u"simulate-match"_s, u"--localappdata"_s, folder, u"--interval"_s,
                               u"0"_s, u"--balls"_s, u"60"_s, u"--seed"_s, u"11"_s, u"--overs"_s,
                               u"5"_s, u"--in-place"_s, u"0.3"_s, u"--pause-ms"_s, u"0"_s});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(output.contains(u"seed 11"_s), qPrintable(output));

        // Replays the same seed and over count in process, counting only delivery steps up to 60,
        // so the expected document matches the one the tool wrote last.
        MatchSimulation expected({11, 5});
        int bowled = 0;
        while (bowled < 60)
            bowled += expected.advance() == MatchSimulation::Step::Delivery;
        QFile file(ScoreboardFileWriter::pathFor(folder));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected.document());
        // No temporary file is left beside it. (The path is joined as the program joins it, with
        // backslashes, so on Linux the file lies beside the folder, named after it.)
        const QFileInfo written(ScoreboardFileWriter::pathFor(folder));
        // The written file must sit in the folder's parent directory, next to the folder.
        QCOMPARE(written.absolutePath(), QFileInfo(folder).absolutePath());
        // Matches every file, hidden ones included, whose name is the folder's name plus at least
        // one more character; only the scoreboard file itself may match.
        QCOMPARE(written.dir().entryList({QFileInfo(folder).fileName() + u"?*"_s},
                                         QDir::Files | QDir::Hidden),
                 QStringList{written.fileName()});
    }

    // While the command writes quickly, a reader polling the file sees either a complete score
    // that never goes backwards within an innings, or a file it calls unfinished.
    void readerNeverSeesNonsense()
    {
        const QString folder = freshFolder(u"race"_s);
        const PcsProFileReader reader(ScoreboardFileWriter::pathFor(folder));
        QProcess process;
        process.start(tool(), {u"simulate-match"_s, u"--localappdata"_s, folder, u"--interval"_s,
                               u"0.002"_s, u"--balls"_s, u"150"_s, u"--seed"_s, u"3"_s, u"--overs"_s,
                               u"20"_s, u"--in-place"_s, u"0.5"_s, u"--pause-ms"_s, u"2"_s,
                               u"--quiet"_s});
        // Polls while the tool writes a 20-over match with short pauses; no run of it is waited
        // for in full before reading.
        QVERIFY(process.waitForStarted(10000));
        PcsScoreSnapshotPtr last;
        int scores = 0;
        int unfinished = 0;
        while (process.state() != QProcess::NotRunning) {
            try {
                const PcsScoreSnapshotPtr read = reader.readNow();
                ++scores;
                QVERIFY2(stateProblem(*read, 20).isEmpty(), qPrintable(read->signature()));
                // Scores may reset between innings and matches, so values must only not go down
                // while the same side bats.
                if (last && last->battingTeam == read->battingTeam) {
                    QVERIFY(read->runs >= last->runs);
                    QVERIFY(read->wickets >= last->wickets);
                    QVERIFY(ballsOf(*read) >= ballsOf(*last));
                }
                last = read;
            } catch (const FileSystemError &missing) {
                // Only before the first write.
                QVERIFY2(!last, qPrintable(missing.description()));
            } catch (const std::exception &failure) {
                QVERIFY2(isHalfWrittenFailure(failure), qPrintable(failureDescription(failure)));
                ++unfinished;
            }
            // Waits at most a millisecond, so the loop keeps polling the file almost continuously.
            process.waitForFinished(1);
        }
        QCOMPARE(process.exitCode(), 0);
        // The finished file read after the tool exits must not show fewer runs than the last score
        // read while it ran.
        QVERIFY(reader.readNow()->runs >= (last ? last->runs : 0));
        QVERIFY(scores > 0);
        qInfo("%d scores read, %d reads found the file unfinished", scores, unfinished);
    }

    void badUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown option") << QStringList{u"--fast"_s, u"1"_s};
        QTest::newRow("negative interval") << QStringList{u"--interval"_s, u"-1"_s};
        QTest::newRow("too many overs") << QStringList{u"--overs"_s, u"51"_s};
        QTest::newRow("fraction above one") << QStringList{u"--in-place"_s, u"1.5"_s};
        QTest::newRow("missing value") << QStringList{u"--balls"_s};
        QTest::newRow("stray argument") << QStringList{u"match"_s};
    }

    void badUsage()
    {
        QFETCH(QStringList, args);
        QProcess process;
        process.start(tool(), QStringList{u"simulate-match"_s} + args);
        QVERIFY(process.waitForFinished(30000));
        // Every bad-usage row must exit with code 2 and print the usage line to standard error.
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(u"usage: scoriva_dudu_tool simulate-match"_s));
    }

    void withoutLocalAppData()
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"LOCALAPPDATA"_s);
        process.setProcessEnvironment(environment);
        process.start(tool(), {u"simulate-match"_s, u"--balls"_s, u"1"_s, u"--interval"_s, u"0"_s});
        QVERIFY(process.waitForFinished(30000));
        // A missing LOCALAPPDATA is a run-time failure with exit code 1, not a usage error.
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(u"Windows LOCALAPPDATA is unavailable."_s));
    }
};

QTEST_GUILESS_MAIN(MatchSimulatorTest)
#include "match_simulator_test.moc"
