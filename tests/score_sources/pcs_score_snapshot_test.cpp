// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "features/score_sources/domain/pcs_score_snapshot.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {
// Builds the smallest snapshot the other tests start from: both team names and the four score
// numbers are set, every optional field is left unset, and both strike flags keep their default of
// false.
PcsScoreSnapshot minimal()
{
    PcsScoreSnapshot s;
    s.battingTeam = u"Town"_s;
    s.bowlingTeam = u"Village"_s;
    s.runs = 10;
    s.wickets = 1;
    s.overs = 2;
    s.balls = 3;
    return s;
}

// Collects the keys in iteration order. A QJsonObject sorts its keys, so only the ordered object
// can show the field order that these tests check.
QStringList keys(const OrderedJsonObject &object)
{
    QStringList out;
    for (const auto &entry : object)
        out << entry.first;
    return out;
}
} // namespace

class PcsScoreSnapshotTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void minimalSnapshot()
    {
        const PcsScoreSnapshot s = minimal();
        // Unset optional fields are left out. The two strike flags are written even though both
        // are false.
        QCOMPARE(keys(s.toJson()), (QStringList{u"battingTeam"_s, u"bowlingTeam"_s, u"runs"_s,
                                                u"wickets"_s, u"overs"_s, u"balls"_s,
                                                u"leftStrike"_s, u"rightStrike"_s}));
        // The signature joins key=value pairs with '|', in the same order as the JSON keys, and
        // writes booleans as "true" or "false".
        QCOMPARE(s.signature(), u"battingTeam=Town|bowlingTeam=Village|runs=10|wickets=1|overs=2|"
                                u"balls=3|leftStrike=false|rightStrike=false"_s);
        // The text form is compact, with no spaces, and follows the same key order as toJson().
        QCOMPARE(s.toJsonText(),
                 QByteArray("{\"battingTeam\":\"Town\",\"bowlingTeam\":\"Village\",\"runs\":10,"
                            "\"wickets\":1,\"overs\":2,\"balls\":3,\"leftStrike\":false,"
                            "\"rightStrike\":false}"));
    }

    void fullSnapshotKeepsFieldOrder()
    {
        PcsScoreSnapshot s = minimal();
        s.target = 181;
        s.runsRequired = 54;
        s.leftName = u"A"_s;
        s.leftRuns = 0;
        s.leftBalls = 1;
        s.leftStrike = true;
        s.rightName = u"B"_s;
        s.rightRuns = 2;
        s.rightBalls = 3;
        s.bowlerName = u"C"_s;
        s.bowlerRuns = 4;
        s.bowlerWickets = 5;
        s.bowlerOvers = u"3.3"_s;
        s.runRate = u"6.90"_s;
        s.requiredRate = u"8.18"_s;
        // Each optional field has a fixed slot. The target and runs required follow the balls,
        // then each batter's name, runs, balls and strike, then the bowler's figures, and the two
        // rates come last.
        QCOMPARE(keys(s.toJson()),
                 (QStringList{u"battingTeam"_s, u"bowlingTeam"_s, u"runs"_s, u"wickets"_s,
                              u"overs"_s, u"balls"_s, u"target"_s, u"runsRequired"_s,
                              u"leftName"_s, u"leftRuns"_s, u"leftBalls"_s, u"leftStrike"_s,
                              u"rightName"_s, u"rightRuns"_s, u"rightBalls"_s, u"rightStrike"_s,
                              u"bowlerName"_s, u"bowlerRuns"_s, u"bowlerWickets"_s,
                              u"bowlerOvers"_s, u"runRate"_s, u"requiredRate"_s}));
        // A zero is written like any other set value, so an optional set to 0 still appears in the
        // signature.
        QVERIFY(s.signature().contains(u"|leftRuns=0|"_s));
        QVERIFY(s.signature().endsWith(u"|runRate=6.90|requiredRate=8.18"_s));
        // The ordered text is valid JSON that holds the same values as the object form.
        const QJsonDocument doc = QJsonDocument::fromJson(s.toJsonText());
        // Comparing two QJsonObjects ignores key order, so this checks only that the hand-ordered
        // text parses back to the same values.
        QCOMPARE(doc.object(), s.toJsonObject());
        // toInteger() reads the number as a 64-bit integer rather than as a double.
        QCOMPARE(doc.object().value(u"target"_s).toInteger(), 181);
    }

    // Each row's number picks one case of the switch in signatureChanges().
    void signatureChanges_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("optional set to zero") << 0;
        QTest::newRow("letter case") << 1;
        QTest::newRow("strike") << 2;
        QTest::newRow("empty text set") << 3;
    }

    void signatureChanges()
    {
        QFETCH(int, change);
        const PcsScoreSnapshot before = minimal();
        PcsScoreSnapshot after = before;
        switch (change) {
        // leftRuns goes from unset to 0. The signature must tell "absent" apart from zero.
        case 0: after.leftRuns = 0; break;
        // Only the letter case differs, so the signature compares text case-sensitively.
        case 1: after.battingTeam = u"town"_s; break;
        case 2: after.rightStrike = true; break;
        // bowlerName was an empty text in the minimal snapshot; setting it to "X" must show up in
        // the signature.
        case 3: after.bowlerName = u"X"_s; break;
        }
        QVERIFY(before.signature() != after.signature());
    }

    // The signature inserts values as they are, so '|', '=' and quotes inside a team name are not
    // escaped there. The JSON text escapes the quotes.
    void specialCharactersAndNumbers()
    {
        PcsScoreSnapshot s = minimal();
        s.battingTeam = u"A|B=C \"quoted\""_s;
        s.runs = -5;
        // 9000000000 is larger than a 32-bit int can hold. The JSON text must still write it as a
        // plain integer, with no exponent or rounding.
        s.overs = 9000000000LL;
        QVERIFY(s.signature().startsWith(
            u"battingTeam=A|B=C \"quoted\"|bowlingTeam=Village|runs=-5|wickets=1|overs=9000000000|"_s));
        QVERIFY(s.toJsonText().contains("\"battingTeam\":\"A|B=C \\\"quoted\\\"\""));
        QVERIFY(s.toJsonText().contains("\"overs\":9000000000"));
    }

    void labels_data()
    {
        QTest::addColumn<qint64>("runs");
        QTest::addColumn<qint64>("wickets");
        QTest::addColumn<qint64>("overs");
        QTest::addColumn<qint64>("balls");
        QTest::addColumn<QString>("score");
        QTest::addColumn<QString>("oversLabel");
        // score() is "runs/wickets" and oversLabel() is "overs.balls". For example, 18 overs and 3
        // balls give "18.3", and zeros give "0.0".
        QTest::newRow("zero") << 0LL << 0LL << 0LL << 0LL << u"0/0"_s << u"0.0"_s;
        QTest::newRow("typical") << 127LL << 4LL << 18LL << 3LL << u"127/4"_s << u"18.3"_s;
        QTest::newRow("twelve five") << 5LL << 0LL << 12LL << 5LL << u"5/0"_s << u"12.5"_s;
    }

    void labels()
    {
        QFETCH(qint64, runs);
        QFETCH(qint64, wickets);
        QFETCH(qint64, overs);
        QFETCH(qint64, balls);
        PcsScoreSnapshot s = minimal();
        s.runs = runs;
        s.wickets = wickets;
        s.overs = overs;
        s.balls = balls;
        // QTEST compares against the current row's column of that name.
        QTEST(s.score(), "score");
        QTEST(s.oversLabel(), "oversLabel");
    }
};

// The test runs without a GUI application object.
QTEST_GUILESS_MAIN(PcsScoreSnapshotTest)
#include "pcs_score_snapshot_test.moc"
