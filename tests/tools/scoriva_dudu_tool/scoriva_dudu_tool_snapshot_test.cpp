// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The diagnostics tool's snapshot command, run as a real process.
#include "common/tool_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using scoriva::test::runTool;
using scoriva::test::ToolRun;

// Runs the snapshot command on scoreboard files, both given by path and found with --find, and
// checks its output and errors.
class ToolSnapshotTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void printsJsonAndSignature()
    {
        // Prints two lines: the JSON, then the same fields as key=value pairs joined by '|', in
        // the same order.
        const ToolRun r = runTool({u"snapshot"_s, QStringLiteral(SCORIVA_TEST_DATA "/prefixed.xml")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out,
                 u"{\"battingTeam\":\"Town\",\"bowlingTeam\":\"Village\",\"runs\":10,\"wickets\":1,"
                 u"\"overs\":2,\"balls\":3,\"leftStrike\":false,\"rightStrike\":false}\n"
                 u"battingTeam=Town|bowlingTeam=Village|runs=10|wickets=1|overs=2|balls=3|"
                 u"leftStrike=false|rightStrike=false\n"_s);
    }

    // Files as PCS Pro writes them: padded values, CRLF line ends, and the "LED fields only"
    // output without team names.
    void printsRealFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("json");
        // Team names absent from the file come out as empty strings in the JSON rather than being
        // left out.
        QTest::newRow("LED fields only")
            << u"led_fields_only.xml"_s
            << u"{\"battingTeam\":\"\",\"bowlingTeam\":\"\",\"runs\":189,\"wickets\":6,\"overs\":8,"
               u"\"balls\":2,\"leftRuns\":74,\"leftBalls\":41,\"leftStrike\":true,\"rightRuns\":9,"
               u"\"rightBalls\":6,\"rightStrike\":false}"_s;
        // Padding around values is trimmed and CRLF line ends are read like LF, so the names and
        // totals come out clean.
        QTest::newRow("padded, CRLF")
            << u"padded_crlf.xml"_s
            << u"{\"battingTeam\":\"Aston On Trent\",\"bowlingTeam\":\"Sutton CC\",\"runs\":123,"
               u"\"wickets\":4,\"overs\":20,\"balls\":1,\"leftName\":\"J. Smith\",\"leftRuns\":57,"
               u"\"leftStrike\":false,\"rightName\":\"P. Jones\",\"rightRuns\":3,"
               u"\"rightStrike\":true,\"bowlerName\":\"K. Ali\",\"runRate\":\"6.09\"}"_s;
    }

    void printsRealFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, json);
        const ToolRun r = runTool({u"snapshot"_s, QStringLiteral(SCORIVA_TEST_DATA "/") + file});
        QCOMPARE(r.exitCode, 0);
        // Only the first line is compared; a size of 3 means two lines plus the empty element
        // after the final newline.
        const QStringList lines = r.out.split(u'\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), json);
    }

    // --find looks where the program looks: here in LOCALAPPDATA, where only the NV edition's
    // file is (one file with backslashes in its name, off Windows).
    void findsTheFile()
    {
        QTemporaryDir local;
        QVERIFY(local.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LOCALAPPDATA points at a fresh temporary folder, and USERPROFILE is removed so no other
        // location can be searched.
        environment.insert(u"LOCALAPPDATA"_s, local.path());
        environment.remove(u"USERPROFILE"_s);
        // Joined with backslashes even off Windows, so each candidate is a single file whose name
        // contains backslashes, directly inside the temporary folder.
        const QString ecb = local.path() + u"\\NV_Play\\ECB\\_Scoreboards\\Output\\nvplay-scoreboard1.xml"_s;
        const QString nv = local.path() + u"\\NV_Play\\NV\\_Scoreboards\\Output\\nvplay-scoreboard1.xml"_s;

        // With neither candidate present, the tool lists both in order, reads only the first, and
        // fails with exit code 1 naming that path.
        ToolRun r = runTool({u"snapshot"_s, u"--find"_s}, {.environment = environment});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, u"Looking for PCS Pro's scoreboard file in this order:\n  "_s + ecb +
                            u"\n  "_s + nv + u"\nReading "_s + ecb +
                            u"\nPCS Pro scoreboard output was not found. Open a match and score a "
                            u"ball., path = '"_s + ecb + u"'\n"_s);

        // Once the second candidate exists, the tool moves past the missing first one and reads
        // the second; the last stderr line names it.
        QVERIFY(QFile::copy(QStringLiteral(SCORIVA_TEST_DATA "/prefixed.xml"), nv));
        r = runTool({u"snapshot"_s, u"--find"_s}, {.environment = environment});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.endsWith(u"Reading "_s + nv + u'\n'), qPrintable(r.err));
        QVERIFY(r.out.startsWith(u"{\"battingTeam\":\"Town\""_s));
    }

    // Off Windows without LOCALAPPDATA, --find looks in the Wine prefix's user folder, named by
    // the system's account when the environment has no USER or LOGNAME (a service, `env -i`).
    void findsTheFileInWineWithoutUser()
    {
        // Checks that with USER and LOGNAME both gone, the tool still finds the file under the
        // folder named for the account of the effective user id.
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        // The test's own account is looked up from the system, which is where the tool must take
        // the folder name from.
        const passwd *account = ::getpwuid(::geteuid());
        QVERIFY(account && account->pw_name && *account->pw_name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removing these four variables leaves WINEPREFIX as the only way to the file.
        for (const QString &name : {u"LOCALAPPDATA"_s, u"USERPROFILE"_s, u"USER"_s, u"LOGNAME"_s})
            environment.remove(name);
        environment.insert(u"WINEPREFIX"_s, prefix.path());
        // The expected layout is the prefix, then drive_c/users/<account>/AppData/Local, then the
        // scoreboard path. Only the first candidate is created here, and the listing must start
        // with it.
        const QString user = prefix.path() + u"/drive_c/users/"_s + QString::fromLocal8Bit(account->pw_name);
        const QString ecb = user + u"/AppData/Local/NV_Play/ECB/_Scoreboards/Output/nvplay-scoreboard1.xml"_s;
        QVERIFY(QDir().mkpath(QFileInfo(ecb).path()));
        QVERIFY(QFile::copy(QStringLiteral(SCORIVA_TEST_DATA "/prefixed.xml"), ecb));

        const ToolRun r = runTool({u"snapshot"_s, u"--find"_s}, {.environment = environment});
        QVERIFY2(r.err.startsWith(u"Looking for PCS Pro's scoreboard file in this order:\n  "_s + ecb + u'\n'),
                 qPrintable(r.err));
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.endsWith(u"Reading "_s + ecb + u'\n'), qPrintable(r.err));
        QVERIFY(r.out.startsWith(u"{\"battingTeam\":\"Town\""_s));
    }

    // Bad content exits with 1 and usage mistakes exit with 2; stdout stays empty and only the
    // start of stderr is compared.
    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrStart");
        // A file caught mid-write gets its own message, distinct from a missing file.
        QTest::newRow("half written")
            << QStringList{u"snapshot"_s, QStringLiteral(SCORIVA_TEST_DATA "/half_written.xml")} << 1
            << u"PCS Pro is still writing the scoreboard file.\n"_s;
        QTest::newRow("missing file")
            << QStringList{u"snapshot"_s, u"/nonexistent/x.xml"_s} << 1
            << u"PCS Pro scoreboard output was not found. Open a match and score a ball., path = "
               u"'/nonexistent/x.xml'\n"_s;
        QTest::newRow("no file argument") << QStringList{u"snapshot"_s} << 2 << u"scoriva_dudu_tool snapshot"_s;
        QTest::newRow("an unknown option")
            << QStringList{u"snapshot"_s, u"--found"_s} << 2 << u"scoriva_dudu_tool snapshot"_s;
        // --find and a file path cannot be given together.
        QTest::newRow("--find with a file")
            << QStringList{u"snapshot"_s, u"--find"_s, u"x.xml"_s} << 2 << u"scoriva_dudu_tool snapshot"_s;
        QTest::newRow("unknown command") << QStringList{u"frobnicate"_s} << 2
                                         << u"scoriva_dudu_tool: unknown command"_s;
        // With no arguments at all, the general diagnostics banner is printed to stderr with exit
        // code 2.
        QTest::newRow("nothing") << QStringList{} << 2 << u"Scoriva Dudu diagnostics"_s;
    }

    void failures()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrStart);
        const ToolRun r = runTool(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.startsWith(stderrStart), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // --help writes to stdout and exits with 0, unlike the usage errors above.
    void help()
    {
        const ToolRun r = runTool({u"--help"_s});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains(u"snapshot FILE"_s));
    }
};

QTEST_GUILESS_MAIN(ToolSnapshotTest)
#include "scoriva_dudu_tool_snapshot_test.moc"
