// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The diagnostics tool's Bluetooth commands, run as real processes: ble-replay on message logs,
// ble-listen with a recorded log, and ble-listen with BlueZ against the fake bluetoothd on a
// private bus, written to as a phone would.
#include "common/tool_run.h"
#include "runner/bluetooth/fake_bluez.h"
#include "runner/bluetooth/private_system_bus.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

using scoriva::test::runTool;
using scoriva::test::ToolRun;

// The tool's path, used by the tests that start it with QProcess themselves rather than through
// runTool.
const QString tool = scoriva::test::toolProgram();

QString data(const char *name)
{
    // The name is read as Latin-1 and joined to the compiled-in test data folder, so
    // data("pairs.log") gives SCORIVA_TEST_DATA followed by "/pairs.log".
    return QStringLiteral(SCORIVA_TEST_DATA "/") + QString::fromLatin1(name);
}

// The text after the time stamp of each output line.
QStringList events(const QString &output)
{
    QStringList lines;
    // Each non-empty line keeps what follows its first double space; a line without one loses only
    // its first character, because indexOf gives -1 and mid then starts at 1.
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts))
        lines << line.mid(line.indexOf(u"  "_s) + 2);
    return lines;
}

} // namespace

// Runs the ble-replay and ble-listen commands as child processes and checks their exit codes and
// printed lines; the tests that need BlueZ each create a FakeBluez on the one private bus that
// initTestCase starts.
class ToolBleTest : public QObject
{
    Q_OBJECT

    // Ctrl+C (SIGINT) ends a running ble-listen with code 0, its last line saying that the
    // capture is off; `output` gets what it printed last.
    static void endsOnCtrlC(QProcess &process, QString &output)
    {
        ::kill(pid_t(process.processId()), SIGINT);
        // Ten seconds for the tool to stop after SIGINT. A process still running after that is
        // killed so it cannot outlive the test. A failing check here returns only from this
        // helper, and both callers call it last, so nothing of theirs is skipped.
        const bool ended = process.waitForFinished(10000);
        if (!ended)
            process.kill();
        QVERIFY2(ended, "ble-listen did not end on Ctrl+C");
        // Output still in the pipe at exit, such as the final stopped status, may not have reached
        // the readyRead handler, so it is read here before the last line is checked.
        output += QString::fromUtf8(process.readAllStandardOutput());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(events(output).last(), u"status stopped: Bluetooth capture is off."_s);
    }

    // Shared by every test and started once; each FakeBluez joins it through bus.address(), so it
    // must be running before any test creates one.
    scoriva::test::PrivateSystemBus bus;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        // If the bus cannot start, the run stops here with the bus's own error text instead of
        // failing in every BlueZ test.
        QVERIFY2(bus.start(&error), qPrintable(error));
    }

    void replay_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("json");
        // Read from the sample assets in the source tree, not the test data folder; the expected
        // names include a non-ASCII letter and an ampersand, which must come out unchanged in the
        // JSON.
        QTest::newRow("recorded innings")
            << QStringLiteral(SCORIVA_SOURCE_DIR "/assets/samples/play_cricket_innings.log")
            << u"{\"battingTeam\":\"Eastfield\",\"bowlingTeam\":\"Northgate CC\",\"runs\":39,"
               u"\"wickets\":2,\"overs\":5,\"balls\":5,\"target\":181,\"runsRequired\":142,"
               u"\"leftName\":\"M Zo\u00eb\",\"leftRuns\":9,\"leftBalls\":12,\"leftStrike\":false,"
               u"\"rightName\":\"T Smith & Sons\",\"rightRuns\":8,\"rightBalls\":5,"
               u"\"rightStrike\":true,\"bowlerName\":\"S Clarke\",\"bowlerRuns\":20,"
               u"\"bowlerWickets\":2,\"bowlerOvers\":\"2.5\",\"runRate\":\"6.69\","
               u"\"requiredRate\":\"10.02\"}"_s;
        QTest::newRow("Windows line ends")
            << data("windows_line_ends.log")
            << u"{\"battingTeam\":\"Town\",\"bowlingTeam\":\"Village\",\"runs\":120,\"wickets\":3,"
               u"\"overs\":20,\"balls\":0,\"leftName\":\"O'Brien\",\"leftRuns\":45,\"leftBalls\":30,"
               u"\"leftStrike\":true,\"rightStrike\":false,\"runRate\":\"6.00\"}"_s;
        // Bytes that are not valid UTF-8 in a name are expected as the replacement character
        // U+FFFD, and the rest of the name stays readable.
        QTest::newRow("bytes that are not UTF-8")
            << data("invalid_utf8.log")
            << u"{\"battingTeam\":\"Town\",\"bowlingTeam\":\"Village\",\"runs\":10,\"wickets\":1,"
               u"\"overs\":2,\"balls\":3,\"leftName\":\"\ufffdSmith\",\"leftStrike\":false,"
               u"\"rightStrike\":false,\"runRate\":\"4.00\"}"_s;
        // After the change of innings only the new sides, a target of 151 and zeroed totals are
        // expected, with no batsmen carried over from the first innings.
        QTest::newRow("change of innings")
            << data("innings_change.log")
            << u"{\"battingTeam\":\"Village\",\"bowlingTeam\":\"Town\",\"runs\":0,\"wickets\":0,"
               u"\"overs\":0,\"balls\":0,\"target\":151,\"leftStrike\":false,\"rightStrike\":false}"_s;

        // What the phone really sends: totals wickets first with the other innings, a renamed
        // batting side, bare totals in pairs cricket.
        QTest::newRow("wickets first, names after the totals")
            << data("wickets_first.log")
            << u"{\"battingTeam\":\"Aston Test\",\"bowlingTeam\":\"Sutton CC\",\"runs\":245,"
               u"\"wickets\":5,\"overs\":38,\"balls\":2,\"leftName\":\"J Smith\",\"leftRuns\":88,"
               u"\"leftBalls\":61,\"leftStrike\":true,\"rightStrike\":false,\"runRate\":\"6.39\"}"_s;
        QTest::newRow("batting side renamed")
            << data("renamed_side.log")
            << u"{\"battingTeam\":\"Aston On Trent\",\"bowlingTeam\":\"Sutton CC\",\"runs\":123,"
               u"\"wickets\":4,\"overs\":20,\"balls\":2,\"leftName\":\"P Jones\",\"leftRuns\":57,"
               u"\"leftStrike\":false,\"rightStrike\":false,\"runRate\":\"6.05\"}"_s;
        QTest::newRow("pairs cricket")
            << data("pairs.log")
            << u"{\"battingTeam\":\"Reds\",\"bowlingTeam\":\"Blues\",\"runs\":9,\"wickets\":1,"
               u"\"overs\":2,\"balls\":0,\"leftStrike\":false,\"rightStrike\":false,"
               u"\"runRate\":\"4.50\"}"_s;
    }

    // A good log prints exactly two lines: the JSON snapshot, then the key=value form starting
    // "battingTeam=". The trailing newline makes split yield a third, empty element, so a size of
    // 3 also rules out any extra line.
    void replay()
    {
        QFETCH(QString, file);
        QFETCH(QString, json);
        const ToolRun r = runTool({u"ble-replay"_s, file});
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.out.split(u'\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), json);
        QVERIFY(lines.at(1).startsWith(u"battingTeam="_s));
        QCOMPARE(lines.at(2), QString());
    }

    // Bad or unreadable input exits with 1 and usage mistakes exit with 2; in every row stdout
    // stays empty and only the start of stderr is compared.
    void replayFailures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrStart");
        QTest::newRow("incomplete") << QStringList{u"ble-replay"_s, data("incomplete.log")} << 1
                                    << u"incomplete\n"_s;
        QTest::newRow("missing file") << QStringList{u"ble-replay"_s, u"/nonexistent/log"_s} << 1
                                      << u"Cannot read /nonexistent/log: "_s;
        QTest::newRow("no file") << QStringList{u"ble-replay"_s} << 2 << u"scoriva_dudu_tool ble-replay"_s;
        QTest::newRow("listen with a stray argument")
            << QStringList{u"ble-listen"_s, u"now"_s} << 2 << u"scoriva_dudu_tool ble-listen"_s;
    }

    void replayFailures()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrStart);
        const ToolRun r = runTool(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.startsWith(stderrStart), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // With --script, ble-listen plays a recorded log instead of using BlueZ and ends by itself
    // once the log is done, so runTool can wait for it to finish.
    void listenToARecordedLog()
    {
        const ToolRun r = runTool({u"ble-listen"_s, u"--script"_s, data("windows_line_ends.log"),
                           u"--interval"_s, u"1"_s});
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = events(r.out);
        QVERIFY2(lines.contains(u"status listening: Waiting for Play-Cricket Scorer."_s), qPrintable(r.out));
        QVERIFY(lines.contains(u"data btn Town "_s));
        QVERIFY(lines.contains(u"status listening: Receiving score updates from Play-Cricket Scorer."_s));
        // One data line for each of the eight writes in the log.
        QCOMPARE(lines.filter(u"data "_s).size(), 8);
        // The final snapshot equals the ble-replay result for the same file in the "Windows line
        // ends" row, so listening and replaying agree.
        QCOMPARE(lines.filter(u"snapshot {"_s).last(),
                 u"snapshot {\"battingTeam\":\"Town\",\"bowlingTeam\":\"Village\",\"runs\":120,"
                 u"\"wickets\":3,\"overs\":20,\"balls\":0,\"leftName\":\"O'Brien\",\"leftRuns\":45,"
                 u"\"leftBalls\":30,\"leftStrike\":true,\"rightStrike\":false,\"runRate\":\"6.00\"}"_s);
        QCOMPARE(lines.last(), u"status stopped: Bluetooth capture is off."_s);
    }

    void listenToAnEmptyLog()
    {
        QTemporaryDir directory;
        // The file is created with nothing in it inside a temporary folder, which is removed when
        // the test ends.
        const QString empty = directory.filePath(u"empty.log"_s);
        QFile file(empty);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Ends by itself once the service listened: nothing more is to come.
        const ToolRun r = runTool({u"ble-listen"_s, u"--script"_s, empty, u"--interval"_s, u"1"_s},
                                  {.timeoutMs = 20000});
        // An empty script still has the service reach its listening state first; the longer 20000
        // ms timeout gives it time to start up and stop.
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = events(r.out);
        QVERIFY2(lines.contains(u"status listening: Waiting for Play-Cricket Scorer."_s), qPrintable(r.out));
        QVERIFY(lines.filter(u"data "_s).isEmpty());
        QCOMPARE(lines.last(), u"status stopped: Bluetooth capture is off."_s);
    }

    // A start that fails before the service ever listened ends the field test, with the cause.
    void failedStartEnds()
    {
        // The fake answers the tool's adapter queries with an access-denied D-Bus error, which the
        // tool must turn into the permission message below and exit code 1.
        scoriva::test::FakeBluez bluez(bus.address());
        QVERIFY(bluez.isReady());
        bluez.refuseAdapterQueries = u"org.freedesktop.DBus.Error.AccessDenied"_s;
        // The fake answers from this process's event loop: wait with it running.
        QProcess process;
        process.start(tool, {u"ble-listen"_s});
        // QTRY keeps this process's event loop running while it polls, which lets the fake answer
        // the tool's D-Bus calls; a blocking waitForFinished would leave them unanswered.
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 20000);
        // Built by hand with stderr left empty, so the checks read like those on runTool results.
        const ToolRun r{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()), {}};
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(events(r.out).contains(
                     u"status error: The system's D-Bus policy does not let this program use "
                     u"Bluetooth. On Debian and Raspberry Pi OS the \"bluetooth\" group grants "
                     u"it: run \"sudo adduser $USER bluetooth\", then log out and in again."_s),
                 qPrintable(r.out));
        QCOMPARE(events(r.out).last(), u"status stopped: Bluetooth capture is off."_s);
    }

    // Started while bluetoothd is not running, ble-listen says so and keeps waiting; once
    // bluetoothd runs it listens, until Ctrl+C.
    void waitsForBluetoothd()
    {
        // No FakeBluez exists yet, so the bus has no bluetoothd when the tool starts.
        QProcess process;
        QString output;
        // Appends output as it arrives. The handler runs on this event loop, which the QTRY macros
        // spin, so each wait sees the tool's progress while it is still running.
        connect(&process, &QProcess::readyReadStandardOutput, this,
                [&] { output += QString::fromUtf8(process.readAllStandardOutput()); });
        process.start(tool, {u"ble-listen"_s});
        QTRY_VERIFY2_WITH_TIMEOUT(
            output.contains(u"status error: Bluetooth is not running on this computer (the "
                            u"bluetoothd service is stopped). Start it with \"sudo systemctl start "
                            u"bluetooth\"; listening begins as soon as it runs."_s),
            qPrintable(output), 20000);

        // Creating the fake now brings bluetoothd onto the bus, which the waiting tool must notice
        // without being restarted.
        scoriva::test::FakeBluez bluez(bus.address());
        QVERIFY(bluez.isReady());
        QTRY_VERIFY2_WITH_TIMEOUT(
            output.contains(u"status listening: Waiting for Play-Cricket Scorer."_s),
            qPrintable(output), 20000);
        // The fake must hold an application from the tool before phoneWrite has anything to write
        // to.
        QVERIFY(bluez.application);
        bluez.phoneWrite("BTNTown");
        QTRY_VERIFY2_WITH_TIMEOUT(output.contains(u"data BTNTown"_s), qPrintable(output), 20000);

        endsOnCtrlC(process, output);
    }

    // Ctrl+C (SIGINT) ends ble-listen whatever the service is doing.
    void interrupted_data()
    {
        // state picks the setup used in interrupted(); shown is the line to wait for before
        // sending Ctrl+C.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("shown");
        QTest::newRow("starting") << u"starting"_s
                                  << u"status starting: Starting the Bluetooth scoreboard service."_s;
        QTest::newRow("listening") << u"listening"_s
                                   << u"status listening: Waiting for Play-Cricket Scorer."_s;
        // Waits for listening first; interrupted() then takes the fake off the bus and waits for
        // the error line.
        QTest::newRow("waiting for bluetoothd to come back")
            << u"bluetoothd gone"_s << u"status listening: Waiting for Play-Cricket Scorer."_s;
        // A very large interval keeps the recorded log from reaching its end before Ctrl+C
        // arrives.
        QTest::newRow("playing a recorded log")
            << u"script"_s << u"status listening: Waiting for Play-Cricket Scorer."_s;
    }

    void interrupted()
    {
        QFETCH(QString, state);
        QFETCH(QString, shown);
        scoriva::test::FakeBluez bluez(bus.address());
        QVERIFY(bluez.isReady());
        // Only the starting row holds adapter queries, so the tool is still on its starting status
        // when Ctrl+C comes.
        bluez.holdAdapterQueries = state == u"starting";
        QStringList args{u"ble-listen"_s};
        if (state == u"script")
            args << u"--script"_s << data("windows_line_ends.log") << u"--interval"_s << u"600000"_s;
        QProcess process;
        QString output;
        connect(&process, &QProcess::readyReadStandardOutput, this,
                [&] { output += QString::fromUtf8(process.readAllStandardOutput()); });
        process.start(tool, args);
        QTRY_VERIFY2_WITH_TIMEOUT(output.contains(shown), qPrintable(output), 20000);
        if (state == u"bluetoothd gone") {
            // The fake leaves the bus while the tool is listening, so the tool must report the
            // loss and wait for bluetoothd to come back.
            bluez.leaveBus(false);
            shown = u"status error: Bluetooth stopped on this computer. Listening again as soon "
                    u"as it is back."_s;
            QTRY_VERIFY2_WITH_TIMEOUT(output.contains(shown), qPrintable(output), 20000);
        }
        endsOnCtrlC(process, output);
    }

    // Six phone writes through the fake. The last one carries a 0x01 control byte, which the tool
    // prints escaped as \x01.
    void listenWithBluez()
    {
        scoriva::test::FakeBluez bluez(bus.address());
        QVERIFY(bluez.isReady());
        QProcess process;
        QString output;
        connect(&process, &QProcess::readyReadStandardOutput, this,
                [&] { output += QString::fromUtf8(process.readAllStandardOutput()); });
        process.start(tool, {u"ble-listen"_s});
        QTRY_VERIFY_WITH_TIMEOUT(output.contains(u"status listening: Waiting for Play-Cricket Scorer."_s),
                                 20000);
        QVERIFY(bluez.application);
        QVERIFY(bluez.advertisement);
        // From these writes the snapshot below follows: Town batting, Village bowling, 10 runs, 1
        // wicket, and 2 overs 3 balls from OVB2.3. Its run rate of 4.00 is 10 runs in 15 balls,
        // times 6.
        for (const char *payload : {"BTNTown", "FTNVillage", "BTR10", "BTW1", "OVB2.3", "B1N\x01x"})
            bluez.phoneWrite(payload);
        // Only the last payload's line is awaited; the full list check further down shows that all
        // six arrived, in the order they were written.
        QTRY_VERIFY_WITH_TIMEOUT(output.contains(u"data B1N\\x01x"_s), 20000);
        // On Unix terminate sends SIGTERM, and the tool must stop for it just as it does for
        // Ctrl+C: exit code 0 and the stopped status last.
        process.terminate();
        QVERIFY(process.waitForFinished(20000));
        output += QString::fromUtf8(process.readAllStandardOutput());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QStringList lines = events(output);
        QCOMPARE(lines.filter(u"data "_s),
                 (QStringList{u"data BTNTown"_s, u"data FTNVillage"_s, u"data BTR10"_s,
                              u"data BTW1"_s, u"data OVB2.3"_s, u"data B1N\\x01x"_s}));
        QVERIFY(lines.contains(
            u"snapshot {\"battingTeam\":\"Town\",\"bowlingTeam\":\"Village\",\"runs\":10,\"wickets\":1,"
            u"\"overs\":2,\"balls\":3,\"leftStrike\":false,\"rightStrike\":false,\"runRate\":\"4.00\"}"_s));
        QCOMPARE(lines.last(), u"status stopped: Bluetooth capture is off."_s);
        // The service was taken down when the tool ended.
        QTRY_VERIFY(!bluez.application.has_value());
    }
};

// A guiless main still gives the tests a QCoreApplication event loop, which QProcess signals and
// the fake's D-Bus answers need.
QTEST_GUILESS_MAIN(ToolBleTest)
#include "scoriva_dudu_tool_ble_test.moc"
