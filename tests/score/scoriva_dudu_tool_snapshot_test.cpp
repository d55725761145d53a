// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The diagnostics tool's snapshot command, run as a real process.
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

// Starts the tool binary from the build folder as a child process and compares its exit code,
// stdout and stderr.
class ToolSnapshotTest : public QObject
{
    Q_OBJECT

    struct Run
    {
        int exitCode;
        QString out;
        QString err;
    };

    // Gives exit code -1 with empty output when the tool does not finish within 30 seconds, so the
    // comparisons fail instead of the test hanging.
    static Run run(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral(SCORIVA_BINARY_DIR "/tools/scoriva_dudu_tool/scoriva_dudu_tool"), args);
        if (!p.waitForFinished(30000))
            return {-1, {}, {}};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

private Q_SLOTS:
    void printsJsonAndSignature()
    {
        // The same snapshot twice, each ending in a newline: first as compact JSON, then as a
        // pipe-separated name=value signature with the fields in the same order.
        const Run r = run({u"snapshot"_s, QStringLiteral(SCORIVA_TEST_DATA "/prefixed.xml")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out,
                 u"{\"battingTeam\":\"Town\",\"bowlingTeam\":\"Village\",\"runs\":10,\"wickets\":1,"
                 u"\"overs\":2,\"balls\":3,\"leftStrike\":false,\"rightStrike\":false}\n"
                 u"battingTeam=Town|bowlingTeam=Village|runs=10|wickets=1|overs=2|balls=3|"
                 u"leftStrike=false|rightStrike=false\n"_s);
    }

    // File problems end with code 1 and usage errors with code 2. stderrStart only has to be a
    // prefix of stderr.
    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrStart");
        QTest::newRow("half written")
            << QStringList{u"snapshot"_s, QStringLiteral(SCORIVA_TEST_DATA "/half_written.xml")} << 1
            << u"PCS Pro is still writing the scoreboard file.\n"_s;
        QTest::newRow("missing file")
            << QStringList{u"snapshot"_s, u"/nonexistent/x.xml"_s} << 1
            << u"PCS Pro scoreboard output was not found. Open a match and score a ball., path = "
               u"'/nonexistent/x.xml'\n"_s;
        QTest::newRow("no file argument") << QStringList{u"snapshot"_s} << 2 << u"scoriva_dudu_tool snapshot"_s;
        QTest::newRow("unknown command") << QStringList{u"frobnicate"_s} << 2
                                         << u"scoriva_dudu_tool: unknown command"_s;
        QTest::newRow("nothing") << QStringList{} << 2 << u"Scoriva Dudu diagnostics"_s;
    }

    void failures()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrStart);
        const Run r = run(args);
        QCOMPARE(r.exitCode, exitCode);
        // Only the start of stderr is fixed, so any usage text after it may vary. Stdout must stay
        // empty in every failure.
        QVERIFY2(r.err.startsWith(stderrStart), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // Help goes to stdout with code 0, unlike the usage errors, which go to stderr with code 2.
    void help()
    {
        const Run r = run({u"--help"_s});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains(u"snapshot FILE"_s));
    }
};

QTEST_GUILESS_MAIN(ToolSnapshotTest)
#include "scoriva_dudu_tool_snapshot_test.moc"
