// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The Bluetooth scoreboard accumulator: acceptance, decoding, innings change and every reader.
#include "features/score_sources/domain/play_cricket_bluetooth_score.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

// The fewest payloads that make a snapshot: batting and fielding team names, runs, wickets and
// overs. Each payload is a three-character code followed by its value.
const QStringList complete = {u"BTNTown"_s, u"FTNVillage"_s, u"BTR10"_s, u"BTW1"_s, u"OVB2.3"_s};

// Uses a fresh accumulator for each call and feeds the payloads in order. The result is null while
// the score is incomplete.
PcsScoreSnapshotPtr snapshotOf(const QStringList &payloads)
{
    PlayCricketBluetoothScore score;
    for (const QString &payload : payloads)
        score.add(payload);
    return score.snapshot();
}

// A short text of the snapshot's content for table comparisons.
QString describe(const PcsScoreSnapshotPtr &snapshot)
{
    // The signature when there is a snapshot, otherwise "none".
    return snapshot ? snapshot->signature() : u"none"_s;
}

} // namespace

class PlayCricketBluetoothScoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void completeScore()
    {
        PlayCricketBluetoothScore score;
        for (qsizetype i = 0; i < complete.size() - 1; ++i) {
            score.add(complete.at(i));
            // No snapshot exists until the last of the five payloads has arrived.
            QVERIFY(!score.snapshot());
        }
        score.add(complete.last());
        const PcsScoreSnapshotPtr s = score.snapshot();
        QVERIFY(s);
        QCOMPARE(s->battingTeam, u"Town"_s);
        QCOMPARE(s->bowlingTeam, u"Village"_s);
        QCOMPARE(s->runs, 10);
        QCOMPARE(s->wickets, 1);
        QCOMPARE(s->overs, 2);
        QCOMPARE(s->balls, 3);
        // The run rate is computed from the score: 2.3 overs is 15 balls, and 10 runs × 6 / 15 =
        // 4.00.
        QCOMPARE(s->runRate, u"4.00"_s);
        QVERIFY(!s->target);
        QCOMPARE(s->bowlerOvers, QString());
        // Computed afresh on every read: a new object each time.
        QVERIFY(score.snapshot() != s);
    }

    void fullScore()
    {
        // B1K1 and B2K0 set the strike flags. F1S splits the figures "34/2 (7.3)" into the
        // bowler's runs, wickets and overs text.
        const auto s = snapshotOf(complete + QStringList{
            u"BTT181"_s, u"RRQ171"_s, u"RRR9.55"_s, u"B1NA Batter"_s, u"B1S5"_s, u"B1B6"_s,
            u"B1K1"_s, u"B2NB Batter"_s, u"B2S2"_s, u"B2B4"_s, u"B2K0"_s, u"F1NC Bowler"_s,
            u"F1S34/2 (7.3)"_s, u"COV. 1 2 . 4 wd ."_s});
        QVERIFY(s);
        QCOMPARE(s->target, 181);
        QCOMPARE(s->runsRequired, 171);
        QCOMPARE(s->requiredRate, u"9.55"_s);
        QCOMPARE(s->leftName, u"A Batter"_s);
        QCOMPARE(s->leftRuns, 5);
        QCOMPARE(s->leftBalls, 6);
        QVERIFY(s->leftStrike);
        QCOMPARE(s->rightName, u"B Batter"_s);
        QCOMPARE(s->rightRuns, 2);
        QCOMPARE(s->rightBalls, 4);
        QVERIFY(!s->rightStrike);
        QCOMPARE(s->bowlerName, u"C Bowler"_s);
        QCOMPARE(s->bowlerRuns, 34);
        QCOMPARE(s->bowlerWickets, 2);
        QCOMPARE(s->bowlerOvers, u"7.3"_s);
    }

    // Payloads added after the complete score, and what the snapshot then holds.
    void rules_data()
    {
        QTest::addColumn<QStringList>("payloads");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");

        // Codes are accepted in any letter case, and the value is trimmed.
        QTest::newRow("lower-case code, value trimmed")
            << QStringList{u"btn Town "_s} << u"battingTeam"_s << u"Town"_s;
        // A payload of fewer than three characters is ignored, so the earlier "Town" stays.
        QTest::newRow("two characters ignored") << QStringList{u"BT"_s} << u"battingTeam"_s << u"Town"_s;
        // 3 + 510 = 513 characters is over the 512-character limit, so the payload is ignored and
        // leftName stays unset.
        QTest::newRow("513 characters ignored")
            << QStringList{u"B1N"_s + QString(510, u'x')} << u"leftName"_s << QString();
        QTest::newRow("512 characters accepted")
            << QStringList{u"B1N"_s + QString(509, u'x')} << u"leftName"_s << QString(509, u'x');
        // A code containing a hyphen or a non-ASCII letter is rejected.
        QTest::newRow("code with a hyphen ignored")
            << QStringList{u"B-1Smith"_s} << u"leftName"_s << QString();
        QTest::newRow("code with a non-ASCII letter ignored")
            << QStringList{u"B\u00c91Smith"_s} << u"leftName"_s << QString();
        // A later empty value replaces the earlier "X".
        QTest::newRow("empty value stored") << QStringList{u"B1NX"_s, u"B1N"_s} << u"leftName"_s << QString();
        // An unknown code is kept among the values, but no snapshot field reads it.
        QTest::newRow("unknown code stored, nothing reads it")
            << QStringList{u"ZZ9hello"_s} << u"battingTeam"_s << u"Town"_s;

        // Entity decoding, in five passes.
        QTest::newRow("hex reference") << QStringList{u"B1NO&#x27;Brien"_s} << u"leftName"_s << u"O'Brien"_s;
        // Only a lowercase "x" marks a hex reference. The hex digits may be in either case.
        QTest::newRow("hex reference upper-case digits")
            << QStringList{u"B1N&#x4A;&#x4a;"_s} << u"leftName"_s << u"JJ"_s;
        QTest::newRow("capital X not decoded")
            << QStringList{u"B1N&#X41;"_s} << u"leftName"_s << u"&#X41;"_s;
        QTest::newRow("decimal reference") << QStringList{u"B1N&#65;B"_s} << u"leftName"_s << u"AB"_s;
        QTest::newRow("amp") << QStringList{u"B1NSmith &amp; Sons"_s} << u"leftName"_s << u"Smith & Sons"_s;
        QTest::newRow("lt gt") << QStringList{u"B1N&lt;b&gt;"_s} << u"leftName"_s << u"<b>"_s;
        // &amp; is decoded before &lt;, so "&amp;lt;" becomes "<".
        QTest::newRow("amp then lt") << QStringList{u"B1N&amp;lt;"_s} << u"leftName"_s << u"<"_s;
        // The hex pass runs before the decimal pass: "&#x26;" gives "&", which forms "&#65;", and
        // that is then decoded to "A".
        QTest::newRow("hex makes a decimal reference")
            << QStringList{u"B1N&#x26;#65;"_s} << u"leftName"_s << u"A"_s;
        // The &amp; pass comes after both numeric passes, so the "&#65;" it produces stays as it
        // is.
        QTest::newRow("amp does not make a reference")
            << QStringList{u"B1N&amp;#65;"_s} << u"leftName"_s << u"&#65;"_s;
        // &quot; and &apos; are not among the decoded names.
        QTest::newRow("quot stays") << QStringList{u"B1N&quot;&apos;"_s} << u"leftName"_s << u"&quot;&apos;"_s;
        // 1114112 is one past U+10FFFF, so the reference decodes to nothing.
        QTest::newRow("above U+10FFFF is empty")
            << QStringList{u"B1NA&#1114112;B"_s} << u"leftName"_s << u"AB"_s;
        QTest::newRow("hex above U+10FFFF is empty")
            << QStringList{u"B1NA&#x110000;B"_s} << u"leftName"_s << u"AB"_s;
        // Numbers that overflow 64 bits also decode to nothing.
        QTest::newRow("beyond 64 bits is empty")
            << QStringList{u"B1NA&#99999999999999999999;B&#x10000000000000000;C"_s} << u"leftName"_s
            << u"ABC"_s;
        // Leading zeros do not count toward the overflow.
        QTest::newRow("leading zeros fit") << QStringList{u"B1N&#x0000000000000000000041;"_s}
                                           << u"leftName"_s << u"A"_s;
        // A code point above U+FFFF becomes a surrogate pair.
        QTest::newRow("astral code point") << QStringList{u"B1N&#x1F3CF;"_s} << u"leftName"_s
                                           << u"\U0001F3CF"_s;
        // A reference with no closing ';' or with no digits is kept as literal text.
        QTest::newRow("unterminated reference kept")
            << QStringList{u"B1N&#65 &#x;&#;"_s} << u"leftName"_s << u"&#65 &#x;&#;"_s;
        // Trimming happens after decoding, so decoded spaces at either end are removed.
        QTest::newRow("decoded white space is trimmed")
            << QStringList{u"B1N&#32;Ann&#x20;"_s} << u"leftName"_s << u"Ann"_s;

        // Totals.
        QTest::newRow("BTR over BTS") << QStringList{u"BTS120/3"_s} << u"runs"_s << u"10"_s;
        // BTR is limited to six digits. A seven-digit value is rejected, and the runs come from
        // BTS.
        QTest::newRow("seven-digit BTR falls back to BTS")
            << QStringList{u"BTR1234567"_s, u"BTS120/3"_s} << u"runs"_s << u"120"_s;
        // A non-numeric BTW is rejected, and the wickets come from BTS.
        QTest::newRow("BTW not a number falls back to BTS")
            << QStringList{u"BTWx"_s, u"BTS120/3"_s} << u"wickets"_s << u"3"_s;
        // Each BTS part is trimmed and may carry a '+' sign.
        QTest::newRow("BTS part with sign and spaces")
            << QStringList{u"BTRx"_s, u"BTS +120 / 3"_s} << u"runs"_s << u"120"_s;
        // Only the first two '/' parts are read.
        QTest::newRow("BTS third part ignored")
            << QStringList{u"BTWx"_s, u"BTS187/6/2"_s} << u"wickets"_s << u"6"_s;

        // Overs.
        QTest::newRow("whole overs") << QStringList{u"OVB20"_s} << u"overs"_s << u"20.0"_s;
        // A sixth ball completes the over: 19.6 becomes 20.0.
        QTest::newRow("sixth ball carried") << QStringList{u"OVB19.6"_s} << u"overs"_s << u"20.0"_s;
        // Four-digit overs are accepted. The completeness rows show that five digits are rejected.
        QTest::newRow("four-digit overs") << QStringList{u"OVB9999.5"_s} << u"overs"_s << u"9999.5"_s;

        // Bowler figures.
        QTest::newRow("figures") << QStringList{u"F1S12/3 (4)"_s} << u"bowler"_s << u"12/3 (4)"_s;
        // Any other layout leaves all three parts unset, which prints as "-/- ()".
        QTest::newRow("figures without the space")
            << QStringList{u"F1S34/2(7.3)"_s} << u"bowler"_s << u"-/- ()"_s;
        QTest::newRow("figures with a hyphen") << QStringList{u"F1S12-3 (4)"_s} << u"bowler"_s << u"-/- ()"_s;
        QTest::newRow("figures with two decimals")
            << QStringList{u"F1S12/3 (4.12)"_s} << u"bowler"_s << u"-/- ()"_s;
        QTest::newRow("figures beyond 64 bits")
            << QStringList{u"F1S99999999999999999999/3 (4)"_s} << u"bowler"_s << u"-/- ()"_s;
        // Figures accept seven-digit runs, unlike BTR.
        QTest::newRow("figures, large numbers that fit")
            << QStringList{u"F1S1234567/0 (0.0)"_s} << u"bowler"_s << u"1234567/0 (0.0)"_s;

        // Required rate.
        QTest::newRow("rate") << QStringList{u"RRR7.5"_s} << u"requiredRate"_s << u"7.5"_s;
        QTest::newRow("rate whole") << QStringList{u"RRR12"_s} << u"requiredRate"_s << u"12"_s;
        // A rate must have digits after its decimal point, so "7." and "-" leave it empty.
        QTest::newRow("rate with trailing point") << QStringList{u"RRR7."_s} << u"requiredRate"_s << QString();
        QTest::newRow("rate dash") << QStringList{u"RRR-"_s} << u"requiredRate"_s << QString();

        // Optional numbers and strike flags.
        QTest::newRow("batter runs six digits")
            << QStringList{u"B1S999999"_s} << u"leftRuns"_s << u"999999"_s;
        QTest::newRow("batter runs seven digits absent")
            << QStringList{u"B1S1000000"_s} << u"leftRuns"_s << u"absent"_s;
        // A strike flag is true only when the trimmed value is exactly "1", so "01" gives false.
        QTest::newRow("strike only for exactly 1")
            << QStringList{u"B1K 1 "_s, u"B2K01"_s} << u"strike"_s << u"true false"_s;
        // Nothing stops both batters from being on strike.
        QTest::newRow("both strikers") << QStringList{u"B1K1"_s, u"B2K1"_s} << u"strike"_s
                                       << u"true true"_s;
        QTest::newRow("target") << QStringList{u"BTT150"_s} << u"target"_s << u"150"_s;
    }

    void rules()
    {
        QFETCH(QStringList, payloads);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        const auto s = snapshotOf(complete + payloads);
        QVERIFY(s);
        // Renders an optional number, or "absent" when it is unset.
        const auto number = [](const std::optional<qint64> &n) {
            return n ? QString::number(*n) : u"absent"_s;
        };
        QString actual;
        // Turns the requested field into text. For the bowler, an absent number prints as "-".
        if (field == u"battingTeam")
            actual = s->battingTeam;
        else if (field == u"leftName")
            actual = s->leftName;
        else if (field == u"runs")
            actual = QString::number(s->runs);
        else if (field == u"wickets")
            actual = QString::number(s->wickets);
        else if (field == u"overs")
            actual = s->oversLabel();
        else if (field == u"bowler")
            actual = QString(
                (s->bowlerRuns ? QString::number(*s->bowlerRuns) : u"-"_s) + u'/' +
                (s->bowlerWickets ? QString::number(*s->bowlerWickets) : u"-"_s) + u" (" +
                s->bowlerOvers + u')');
        else if (field == u"requiredRate")
            actual = s->requiredRate;
        else if (field == u"leftRuns")
            actual = number(s->leftRuns);
        else if (field == u"target")
            actual = number(s->target);
        else if (field == u"strike")
            actual = QString((s->leftStrike ? u"true"_s : u"false"_s) + u' ' +
                             (s->rightStrike ? u"true"_s : u"false"_s));
        else
            QFAIL("unknown field");
        QCOMPARE(actual, expected);
    }

    // Sequences whose snapshot is none, or just becomes complete.
    void completeness_data()
    {
        QTest::addColumn<QStringList>("payloads");
        QTest::addColumn<bool>("complete");

        // Without overs there is no snapshot.
        QTest::newRow("no overs") << QStringList{u"BTNTown"_s, u"FTNVillage"_s, u"BTR10"_s, u"BTW1"_s}
                                  << false;
        // A BTS with both parts is enough without BTR and BTW.
        QTest::newRow("BTS alone gives the total")
            << QStringList{u"BTNTown"_s, u"FTNVillage"_s, u"BTS120/3"_s, u"OVB1"_s} << true;
        // A BTS with no wickets part and no BTW leaves the wickets unknown.
        QTest::newRow("BTS without wickets")
            << QStringList{u"BTNTown"_s, u"FTNVillage"_s, u"BTS187"_s, u"OVB1"_s} << false;
        // A seventh ball, five-digit overs or a comma as separator make the overs invalid.
        QTest::newRow("seventh ball") << QStringList(complete.mid(0, 4)) + QStringList{u"OVB19.7"_s}
                                      << false;
        QTest::newRow("five-digit overs") << QStringList(complete.mid(0, 4)) + QStringList{u"OVB12345"_s}
                                          << false;
        QTest::newRow("overs with a comma") << QStringList(complete.mid(0, 4)) + QStringList{u"OVB2,3"_s}
                                            << false;
        // Equal team names give no snapshot. The comparison is case-sensitive, as the next row
        // shows.
        QTest::newRow("equal team names") << QStringList(complete) + QStringList{u"FTNTown"_s} << false;
        QTest::newRow("names differing in case")
            << QStringList(complete) + QStringList{u"FTNtown"_s} << true;
        // A name that is only spaces is empty after trimming.
        QTest::newRow("empty batting team") << QStringList(complete) + QStringList{u"BTN  "_s} << false;
        QTest::newRow("empty fielding team") << QStringList(complete) + QStringList{u"FTN"_s} << false;
    }

    void completeness()
    {
        QFETCH(QStringList, payloads);
        QFETCH(bool, complete);
        QCOMPARE(bool(snapshotOf(payloads)), complete);
    }

    // The total "BTS" as the phone writes it, without "BTR" and "BTW" unless listed: runs and
    // wickets of the snapshot, or "none".
    void totals_data()
    {
        QTest::addColumn<QStringList>("payloads");
        QTest::addColumn<QString>("expected");

        // Text from '&' onward is the other innings and is ignored. An "&amp;" reference is
        // decoded first.
        QTest::newRow("runs first") << QStringList{u"BTS245/5"_s} << u"245/5"_s;
        QTest::newRow("the other innings after &") << QStringList{u"BTS123/4 & 0"_s} << u"123/4"_s;
        QTest::newRow("the other innings, sent as a reference")
            << QStringList{u"BTS123/4 &amp; 98/10"_s} << u"123/4"_s;
        QTest::newRow("the other innings without spaces") << QStringList{u"BTS123/4&0"_s} << u"123/4"_s;
        // The parts are swapped only when the first could be a wickets count (0 to 10) and the
        // second could not. For example, 5/245 becomes 245/5 and 0/11 becomes 11/0.
        QTest::newRow("wickets first") << QStringList{u"BTS5/245"_s} << u"245/5"_s;
        QTest::newRow("wickets first, with the other innings")
            << QStringList{u"BTS5/245 & 0/10"_s} << u"245/5"_s;
        QTest::newRow("ten wickets first") << QStringList{u"BTS10/150"_s} << u"150/10"_s;
        QTest::newRow("eleven cannot be wickets") << QStringList{u"BTS0/11"_s} << u"11/0"_s;
        // When both parts or neither could be wickets, runs are taken to come first.
        QTest::newRow("both can be wickets: runs first") << QStringList{u"BTS5/7"_s} << u"5/7"_s;
        QTest::newRow("neither can be wickets: runs first")
            << QStringList{u"BTS120/30"_s} << u"120/30"_s;
        // -1 cannot be a wickets count, so no swap happens.
        QTest::newRow("a negative number is no wickets count")
            << QStringList{u"BTS-1/5"_s} << u"-1/5"_s;
        // After the swap, BTR still overrides the runs and BTW the wickets.
        QTest::newRow("BTR wins over a wickets-first total")
            << QStringList{u"BTR246"_s, u"BTS5/245"_s} << u"246/5"_s;
        QTest::newRow("BTW wins over a wickets-first total")
            << QStringList{u"BTS5/245"_s, u"BTW6"_s} << u"245/6"_s;
        // A total with no '/' part takes its wickets from BTW, or from the wickets of the last
        // full total.
        QTest::newRow("bare total keeps BTW") << QStringList{u"BTW3"_s, u"BTS49"_s} << u"49/3"_s;
        QTest::newRow("bare total keeps the last total's wickets")
            << QStringList{u"BTS45/2"_s, u"BTS49"_s} << u"49/2"_s;
        QTest::newRow("bare total after a wickets-first one")
            << QStringList{u"BTS5/245"_s, u"BTS250"_s} << u"250/5"_s;
        // "9 & 0" also counts as a bare total, so the wickets from "3/1" carry over.
        QTest::newRow("bare totals one after another")
            << QStringList{u"BTS3/1"_s, u"BTS7"_s, u"BTS9 & 0"_s} << u"9/1"_s;
        QTest::newRow("later wickets replace the known ones")
            << QStringList{u"BTS45/2"_s, u"BTS49"_s, u"BTS50/3"_s, u"BTS52"_s} << u"52/3"_s;
        // A bare total with no wickets known leaves the score incomplete.
        QTest::newRow("bare total with no wickets known") << QStringList{u"BTS49"_s} << u"none"_s;
        // An empty part before '&' gives no total.
        QTest::newRow("no total before the other innings") << QStringList{u"BTS & 120/3"_s}
                                                            << u"none"_s;
    }

    void totals()
    {
        QFETCH(QStringList, payloads);
        QFETCH(QString, expected);
        // The team names and overs are given, so only the totals decide the result.
        const auto s =
            snapshotOf(QStringList{u"BTNTown"_s, u"FTNVillage"_s, u"OVB12.1"_s} + payloads);
        QCOMPARE(s ? s->score() : u"none"_s, expected);
    }

    // The phone sends only what changed: a new batting team's name is a rename unless the sides
    // swap (the new batting team is the current fielding team).
    void battingTeamChanges_data()
    {
        QTest::addColumn<QStringList>("payloads");
        QTest::addColumn<QString>("expected"); // "{batting} v {bowling} {score} {overs} {left}"

        // One innings in progress. Each row adds to it and describes the result as the header
        // comment shows.
        const QStringList innings = {u"BTNAston Test"_s, u"FTNSutton CC"_s, u"BTS45/2 & 0"_s,
                                     u"OVB6.1"_s, u"B1NJ Smith"_s};
        // A new batting name that is not the fielding team is a rename, so all other values stay.
        QTest::newRow("rename keeps the score")
            << innings + QStringList{u"BTNAston On Trent"_s}
            << u"Aston On Trent v Sutton CC 45/2 6.1 J Smith"_s;
        QTest::newRow("rename, then the next ball and run")
            << innings + QStringList{u"BTNAston On Trent"_s, u"OVB6.2"_s, u"BTS49"_s}
            << u"Aston On Trent v Sutton CC 49/2 6.2 J Smith"_s;
        QTest::newRow("rename of the fielding side keeps the score")
            << innings + QStringList{u"FTNSutton Town"_s} << u"Aston Test v Sutton Town 45/2 6.1 J Smith"_s;
        // When no team names are known yet, a first BTN removes nothing. Both names are trimmed.
        QTest::newRow("names with a leading space, after the totals")
            << QStringList{u"BTS45/2"_s, u"OVB6.1"_s, u"B1NJ Smith"_s, u"FTN Sutton CC"_s,
                           u"BTN Aston Test"_s}
            << u"Aston Test v Sutton CC 45/2 6.1 J Smith"_s;
        // A new batting name equal to the fielding team starts a new innings. Everything else is
        // cleared and FTN takes the same name, so the names are equal and there is no snapshot.
        QTest::newRow("sides swap: incomplete until the names differ")
            << innings + QStringList{u"BTNSutton CC"_s} << u"none"_s;
        QTest::newRow("sides swap: incomplete until a new total and overs")
            << innings + QStringList{u"BTNSutton CC"_s, u"FTNAston Test"_s} << u"none"_s;
        // The earlier wickets were cleared with the innings, so a bare total has none to use.
        QTest::newRow("sides swap: the last innings' wickets are forgotten")
            << innings + QStringList{u"BTNSutton CC"_s, u"FTNAston Test"_s, u"BTS4"_s, u"OVB0.3"_s}
            << u"none"_s;
        // The old innings' batter name was cleared, so the left name is empty.
        QTest::newRow("sides swap: the new innings")
            << innings + QStringList{u"BTNSutton CC"_s, u"FTNAston Test"_s, u"BTS4/0"_s, u"OVB0.3"_s}
            << u"Sutton CC v Aston Test 4/0 0.3 "_s;
    }

    void battingTeamChanges()
    {
        QFETCH(QStringList, payloads);
        QFETCH(QString, expected);
        const auto s = snapshotOf(payloads);
        QCOMPARE(s ? QString(s->battingTeam + u" v "_s + s->bowlingTeam + u' ' + s->score() +
                             u' ' + s->oversLabel() + u' ' + s->leftName)
                   : u"none"_s,
                 expected);
    }

    void inningsChange()
    {
        PlayCricketBluetoothScore score;
        for (const QString &p : complete + QStringList{u"B1NA"_s, u"F1NC"_s, u"RRR7.5"_s})
            score.add(p);
        // The same batting side again removes nothing.
        score.add(u"BTNTown"_s);
        // Five values from the complete score, plus B1N, F1N and RRR.
        QCOMPARE(score.values().size(), 8);
        score.add(u"BTNVillage"_s);
        // The swap leaves only the new batting name and the old fielding name, which are now
        // equal.
        QCOMPARE(score.values(), (QList<QPair<QString, QString>>{{u"BTN"_s, u"Village"_s},
                                                                 {u"FTN"_s, u"Village"_s}}));
        QVERIFY(!score.snapshot());
        score.add(u"FTNTown"_s);
        QVERIFY(!score.snapshot());
        score.add(u"BTS0/0"_s);
        QVERIFY(!score.snapshot());
        score.add(u"OVB0"_s);
        const auto s = score.snapshot();
        QVERIFY(s);
        QCOMPARE(s->battingTeam, u"Village"_s);
        QCOMPARE(s->leftName, QString());
        QCOMPARE(s->bowlerName, QString());
        QCOMPARE(s->requiredRate, QString());
        // No balls: no run rate.
        QCOMPARE(s->runRate, QString());
    }

    void firstBattingTeamRemovesNothing()
    {
        PlayCricketBluetoothScore score;
        score.add(u"BTR10"_s);
        // With no fielding name known, a first batting name cannot be a swap, so the values stay.
        score.add(u"BTNTown"_s);
        QCOMPARE(score.values().size(), 2);
        // clear() removes every stored value, so the next BTN is again a first batting name.
        score.clear();
        QVERIFY(score.values().isEmpty());
        score.add(u"B1NA"_s);
        score.add(u"BTNVillage"_s);
        QCOMPARE(score.values().size(), 2);
    }

    void laterValueReplaces()
    {
        PlayCricketBluetoothScore score;
        for (const QString &p : {u"BTS120/3"_s, u"BTNTown"_s, u"FTNVillage"_s, u"OVB1"_s})
            score.add(p);
        score.add(u"BTR121"_s);
        // BTR overrides the runs from BTS, while the wickets still come from BTS.
        QCOMPARE(score.snapshot()->runs, 121);
        QCOMPARE(score.snapshot()->wickets, 3);
        // The values keep the order of first arrival and hold the raw BTS text.
        QCOMPARE(score.values().first(), (QPair<QString, QString>(u"BTS"_s, u"120/3"_s)));
    }

    void runRate_data()
    {
        QTest::addColumn<qint64>("runs");
        QTest::addColumn<qint64>("balls");
        QTest::addColumn<QString>("expected");
        // The rate is runs × 6 / balls to two decimals. A tie rounds away from zero: 1 run in 48
        // balls is 0.125, which gives 0.13.
        QTest::newRow("no balls") << qint64(5) << qint64(0) << QString();
        QTest::newRow("exact half rounds up") << qint64(1) << qint64(48) << u"0.13"_s;
        QTest::newRow("whole") << qint64(45) << qint64(45) << u"6.00"_s;
        QTest::newRow("thirds") << qint64(10) << qint64(18) << u"3.33"_s;
        QTest::newRow("two thirds") << qint64(20) << qint64(18) << u"6.67"_s;
        QTest::newRow("another exact half") << qint64(3) << qint64(16) << u"1.13"_s;
        QTest::newRow("exact half, even below") << qint64(5) << qint64(16) << u"1.88"_s;
        // 29 × 6 / 1200 = 0.145 in decimal, but the binary value lies just below it, so the result
        // rounds down to 0.14.
        QTest::newRow("not a tie in binary") << qint64(29) << qint64(1200) << u"0.14"_s;
        QTest::newRow("zero runs") << qint64(0) << qint64(6) << u"0.00"_s;
        // -0.125 rounds away from zero to -0.13.
        QTest::newRow("negative half away from zero") << qint64(-1) << qint64(48) << u"-0.13"_s;
        // 999999 × 6 / 1 shows that no digits are lost for large values.
        QTest::newRow("huge") << qint64(999999) << qint64(1) << u"5999994.00"_s;
    }

    void runRate()
    {
        QFETCH(qint64, runs);
        QFETCH(qint64, balls);
        QFETCH(QString, expected);
        QCOMPARE(PlayCricketBluetoothScore::runRate(runs, balls), expected);
    }

    void runRateInSnapshot()
    {
        // OVB8 is 48 balls, so 1 run gives 0.13. 7.3 overs is 45 balls, so 45 runs give 6.00.
        const auto s = snapshotOf({u"BTNTown"_s, u"FTNVillage"_s, u"BTR1"_s, u"BTW0"_s, u"OVB8"_s});
        QCOMPARE(s->runRate, u"0.13"_s);
        const auto t = snapshotOf({u"BTNTown"_s, u"FTNVillage"_s, u"BTR45"_s, u"BTW0"_s, u"OVB7.3"_s});
        QCOMPARE(t->runRate, u"6.00"_s);
        // The phone's own run rate is not used.
        const auto u = snapshotOf(complete + QStringList{u"CRR9.99"_s});
        QCOMPARE(u->runRate, u"4.00"_s);
    }

    void valuesKeepTheirText()
    {
        // Texts are kept whole, up to the payload limit.
        const QString longName(509, u'n');
        // 3 + 509 characters is exactly the 512-character limit, and the name is kept whole.
        const auto s = snapshotOf(QStringList{u"BTN"_s + longName} + complete.mid(1));
        QVERIFY(s);
        QCOMPARE(s->battingTeam, longName);
        // An empty payload list gives no snapshot.
        QCOMPARE(describe(snapshotOf({})), u"none"_s);
    }

    void message_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        // Under three characters, the field is empty and the value is the whole payload.
        QTest::newRow("short") << u"bt"_s << QString() << u"bt"_s;
        QTest::newRow("empty") << QString() << QString() << QString();
        // The field is the first three characters as received, and the value is the untrimmed
        // rest.
        QTest::newRow("as received") << u"btn Town"_s << u"btn"_s << u" Town"_s;
        // Entity references stay undecoded in the message.
        QTest::newRow("not decoded") << u"B1N&amp;"_s << u"B1N"_s << u"&amp;"_s;
        // Exactly three characters give the field and an empty value.
        QTest::newRow("three characters") << u"OVB"_s << u"OVB"_s << QString();
    }

    void message()
    {
        QFETCH(QString, payload);
        QFETCH(QString, field);
        QFETCH(QString, value);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(0);
        const BluetoothScoreboardMessage m(payload, at);
        QCOMPARE(m.payload(), payload);
        QCOMPARE(m.receivedAt(), at);
        QCOMPARE(m.field(), field);
        QCOMPARE(m.value(), value);
    }
};

// The test runs without a GUI application object.
QTEST_GUILESS_MAIN(PlayCricketBluetoothScoreTest)
#include "play_cricket_bluetooth_score_test.moc"
