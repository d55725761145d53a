// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "core/errors.h"
#include "features/score_sources/data/pcs_pro_file_reader.h"

#include "common/await_task.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

// The two team-name fields; together with `counts` they form the smallest board that parses, whose
// result is `minimalSignature`.
const QString teams = u"<field key=\"CurrentBattingTeamName\">Town</field>"
                      u"<field key=\"CurrentBowlingTeamName\">Village</field>"_s;
// The four required counts. Their values 10, 1, 2 and 3 appear in the signature as runs, wickets,
// overs and balls.
const QString counts = u"<field key=\"InningsRuns\">10</field>"
                       u"<field key=\"InningsWickets\">1</field>"
                       u"<field key=\"InningsCompletedOvers\">2</field>"
                       u"<field key=\"CurrentOverBallsCompleted\">3</field>"_s;
// The required counts other than InningsRuns.
const QString countsAfterRuns = counts.mid(counts.indexOf(u"<field key=\"InningsWickets"_s));

// A scoreboard document with the given field elements inside <nvplay><scoreboard>.
QString board(const QString &fields)
{
    // Fields are inserted verbatim, not escaped, so a test can place raw markup, entities or
    // broken XML inside the scoreboard element.
    return u"<nvplay><scoreboard>"_s + fields + u"</scoreboard></nvplay>"_s;
}

// Builds one field element.
QString field(const QString &key, const QString &value)
{
    // Neither key nor value is escaped. This lets tests pass entities, CDATA sections, comments or
    // padding as the value exactly as written.
    return u"<field key=\""_s + key + u"\">"_s + value + u"</field>"_s;
}

// Entries are pipe-separated key=value pairs in a fixed order. Both strike flags appear even
// without striker fields, and optional entries such as target or names are left out when absent.
const QString minimalSignature = u"battingTeam=Town|bowlingTeam=Village|runs=10|wickets=1|"
                                 u"overs=2|balls=3|leftStrike=false|rightStrike=false"_s;

// The status text of whatever `parse` throws, or the signature when it succeeds.
QString outcome(const QString &text)
{
    // Both outcomes become one comparable string, so a data row can expect either a signature or
    // an error.
    try {
        // `parse` is static and returns something dereferenced with `->`. A successful result is
        // reduced to its signature text.
        return PcsScoreSnapshot::parse(text)->signature();
    } catch (const std::exception &failure) {
        // Every signature starts with "battingTeam=", so the "error: " prefix can never be
        // confused with a success.
        return u"error: "_s + failureStatusText(failure);
    }
}

// Builds expected strings in the same shape `outcome` produces for failures.
QString error(const QString &message)
{
    return u"error: "_s + message;
}

} // namespace

// Data-driven Qt Test class: each `name_data` slot adds rows, and the slot of the same name runs
// once per row, reading the row's columns with QFETCH.
class PcsProFileReaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a scoreboard text with the exact signature or error text it must produce.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // Expected failure texts, named by the rule that produces them, so the rows below read as
        // input and verdict.
        const QString invalidXml = error(u"Invalid or oversized scoreboard XML."_s);
        const QString stillWriting = error(u"PCS Pro is still writing the scoreboard file."_s);
        const QString notPcs = error(u"This is not PCS Pro scoreboard XML."_s);
        const QString noFields = error(u"No scoreboard fields found."_s);
        const QString badField = error(u"Invalid scoreboard field."_s);
        const QString openMatch = error(u"Open a match in PCS Pro before connecting."_s);
        // The count error names the field and says the last valid score is kept, so one helper
        // serves every required and optional count.
        const auto invalidCount = [](const QString &key) {
            return error(u"Missing or invalid "_s + key + u". Keeping the last valid score."_s);
        };

        QTest::newRow("minimal") << board(teams + counts) << minimalSignature;
        // Declarations, comments, processing instructions and whitespace outside the root do not
        // affect the result.
        QTest::newRow("declaration, comments, PI and text outside the root")
            << u"<?xml version=\"1.0\"?>\n<!-- c --><?pcs x?>\n"_s + board(teams + counts) +
                   u"\n<!-- after -->\n"_s
            << minimalSignature;
        // A comment may precede the XML declaration without making the text invalid.
        QTest::newRow("comment before the declaration")
            << u"<!-- c --><?xml version=\"1.0\"?>"_s + board(teams + counts) << minimalSignature;
        // Only field elements directly inside the scoreboard count. The `<other
        // key="InningsRuns">99</other>` is ignored, so runs stay 10, and text, comments, PIs and
        // sibling elements are skipped too.
        QTest::newRow("other elements ignored")
            << u"<nvplay><x/><scoreboard><other key=\"InningsRuns\">99</other>"_s + teams + counts +
                   u"text<!--c--><?p?></scoreboard><y>1</y></nvplay>"_s
            << minimalSignature;
        // Element names are matched after their namespace prefix, so `a:nvplay`, `a:scoreboard`
        // and `a:field` are accepted like the unprefixed names.
        QTest::newRow("prefixed names")
            << u"<a:nvplay xmlns:a=\"u\"><a:scoreboard>"_s +
                   QString(teams + counts).replace(u"<field"_s, u"<a:field"_s)
                       .replace(u"</field>"_s, u"</a:field>"_s) +
                   u"</a:scoreboard></a:nvplay>"_s
            << minimalSignature;
        // A leading colon is not read as an empty prefix. The root name ":nvplay" does not match,
        // so the text is rejected as not PCS Pro.
        QTest::newRow("name starting with a colon is not prefixed")
            << u"<:nvplay><scoreboard>"_s + teams + counts + u"</scoreboard></:nvplay>"_s << notPcs;
        // Unlike element names, the attribute name must be exactly "key". `a:key` leaves the field
        // without a key, which is an invalid field.
        QTest::newRow("prefixed key attribute does not count")
            << board(u"<field a:key=\"InningsRuns\">1</field>"_s + teams + counts) << badField;
        // Predefined entities and decimal or hex character references are decoded: `&#x263A;`
        // gives ☺, `&#65;` gives A, and `&amp;` `&lt;` `&gt;` `&quot;` `&apos;` give & < > " '.
        QTest::newRow("entities and character references")
            << board(field(u"CurrentBattingTeamName"_s, u"A &amp; B &#x263A;&#65;&lt;&gt;&quot;&apos;"_s) +
                     field(u"CurrentBowlingTeamName"_s, u"Village"_s) + counts)
            << u"battingTeam=A & B ☺A<>\"'|bowlingTeam=Village|runs=10|wickets=1|overs=2|balls=3|"
               u"leftStrike=false|rightStrike=false"_s;
        // Inside a field, comments and PIs are dropped and CDATA joins the text. "1" plus CDATA
        // "2" reads as "12", so runs becomes 12.
        QTest::newRow("CDATA and comment inside a field")
            << board(teams + field(u"InningsRuns"_s, u"<!-- x -->1<![CDATA[2]]><?p?>"_s) +
                     countsAfterRuns)
            << QString(minimalSignature).replace(u"runs=10"_s, u"runs=12"_s);
        // The key attribute is trimmed before lookup, so "  InningsRuns  " names the runs field.
        QTest::newRow("key with spaces")
            << board(teams + u"<field key=\"  InningsRuns  \">10</field>"_s + countsAfterRuns)
            << minimalSignature;
        // How PCS Pro writes its values: padded to a fixed width with spaces, empty ones as
        // blanks or self-closing elements, extra attributes, CRLF line ends, no declaration.
        QTest::newRow("padded values")
            << board(teams + field(u"InningsRuns"_s, u" 10"_s) +
                     field(u"InningsWickets"_s, u"  1"_s) +
                     field(u"InningsCompletedOvers"_s, u"  2"_s) +
                     field(u"CurrentOverBallsCompleted"_s, u"3 "_s) +
                     field(u"Target"_s, u"   "_s) + field(u"LeftBatterName"_s, u"Ann   "_s))
            << QString(minimalSignature).replace(u"leftStrike"_s, u"leftName=Ann|leftStrike"_s);
        // Self-closing fields hold an empty value and are treated as absent when optional.
        // Attributes other than key are ignored wherever they sit.
        QTest::newRow("self-closing empty fields with attributes")
            << board(teams + counts + u"<field key=\"Target\" max=\"3\" />"
                                      u"<field key=\"RunsRequiredToWin\" desc=\"Needed\"/>"
                                      u"<field max=\"1\" key=\"LeftBatStriker\" desc=\"*\" />"_s)
            << minimalSignature;
        // Extra attributes before and after key, and CRLF whitespace between elements, leave the
        // minimal result unchanged.
        QTest::newRow("attributes around the key, CRLF line ends")
            << u"<nvplay>\r\n<scoreboard>\r\n"_s +
                   QString(teams + counts)
                       .replace(u"<field key"_s, u"<field max=\"3\" key"_s)
                       .replace(u"</field>"_s, u"</field>\r\n"_s)
                       .replace(u"\">"_s, u"\" desc=\"d\">"_s) +
                   u"</scoreboard>\r\n</nvplay>\r\n"_s
            << minimalSignature;
        // A self-closing required count has an empty value and is reported as missing or invalid,
        // not skipped.
        QTest::newRow("self-closing required count")
            << board(teams + u"<field key=\"InningsRuns\" max=\"3\" />"_s + countsAfterRuns)
            << invalidCount(u"InningsRuns"_s);
        // Unrecognised keys are ignored, even when their CDATA looks like markup.
        QTest::newRow("unknown keys ignored")
            << board(teams + counts + field(u"Whatever"_s, u"<![CDATA[<b>]]>"_s)) << minimalSignature;

        // Failures in the order of the rules.
        QTest::newRow("doctype") << u"<!DOCTYPE nvplay>"_s + board(teams + counts) << invalidXml;
        // The DOCTYPE check is case-insensitive and catches "<!doctype" even inside a comment, so
        // it does not depend on the XML structure.
        QTest::newRow("doctype lower case in a comment")
            << u"<!-- <!doctype x> -->"_s + board(teams + counts) << invalidXml;
        // An entity declaration marker is rejected in any letter case, even inside CDATA, with the
        // same invalid-XML error as a DOCTYPE.
        QTest::newRow("entity in CDATA")
            << board(teams + counts + field(u"X"_s, u"<![CDATA[<!EnTiTy]]>"_s)) << invalidXml;
        // An empty text is taken as a file being rewritten, not as bad XML.
        QTest::newRow("empty text") << QString() << stillWriting;
        // A comment with no root element at all is likewise treated as an unfinished write.
        QTest::newRow("only a comment") << u"<!-- -->"_s << stillWriting;
        // Content after the root element ends, here a second root, counts as an unfinished write
        // rather than as a format error.
        QTest::newRow("two roots") << board(teams + counts) + u"<nvplay/>"_s << stillWriting;
        // An XML declaration after the root is also reported as still writing.
        QTest::newRow("declaration after root")
            << board(teams + counts) + u"<?xml version=\"1.0\"?>"_s << stillWriting;
        // A repeated declaration is reported as still writing, not as invalid XML.
        QTest::newRow("two declarations")
            << u"<?xml version=\"1.0\"?><?xml version=\"1.0\"?>"_s + board(teams + counts)
            << stillWriting;
        // Text cut off inside a tag is the typical half-written file and yields the still-writing
        // message.
        QTest::newRow("cut inside a tag") << u"<nvplay><scoreboard><field key=\"Innin"_s
                                          << stillWriting;
        // Entities outside the predefined five, such as `&nbsp;`, make the text unreadable and
        // give the still-writing status.
        QTest::newRow("unknown entity")
            << board(field(u"CurrentBattingTeamName"_s, u"&nbsp;"_s)) << stillWriting;
        // An unescaped ampersand inside a value is handled the same way.
        QTest::newRow("bare ampersand") << board(field(u"X"_s, u"a & b"_s)) << stillWriting;
        // Plain text that is not XML at all also falls into the still-writing group.
        QTest::newRow("not XML") << u"hello"_s << stillWriting;
        // Well-formed XML whose root is not nvplay is reported as not PCS Pro output.
        QTest::newRow("wrong root") << u"<scoreboard/>"_s << notPcs;
        // A valid nvplay root without a scoreboard child has no fields.
        QTest::newRow("no scoreboard") << u"<nvplay><other/></nvplay>"_s << noFields;
        // The scoreboard must be a direct child of the root; a deeper one is not found.
        QTest::newRow("nested scoreboard does not count")
            << u"<nvplay><x><scoreboard/></x></nvplay>"_s << noFields;
        // Two scoreboard children, one prefixed, count as the same name. Exactly one is required,
        // so this case also reports no fields.
        QTest::newRow("two scoreboards")
            << u"<nvplay><scoreboard/><p:scoreboard/></nvplay>"_s << noFields;
        // An empty scoreboard reads as PCS Pro with no match open.
        QTest::newRow("no field at all") << board(QString()) << openMatch;
        // A field lacking the key attribute is rejected as a whole.
        QTest::newRow("field without key") << board(u"<field>1</field>"_s) << badField;
        // A key that is blank after trimming is treated like a missing key.
        QTest::newRow("field with blank key") << board(u"<field key=\"  \">1</field>"_s) << badField;
        // Keys are compared after trimming, so "Foo" and " Foo " collide. The duplicate is
        // rejected even though the key is otherwise unused.
        QTest::newRow("repeated unused key")
            << board(teams + counts + field(u"Foo"_s, u"1"_s) +
                     u"<field key=\" Foo \">2</field>"_s)
            << badField;
        // A field containing any child element is rejected, even an empty one.
        QTest::newRow("field with an empty child")
            << board(teams + counts + u"<field key=\"X\"><b/></field>"_s) << badField;
        // With exactly one team name, a match is taken as not open. Compare the rows below, where
        // both names absent and counts present still succeed.
        QTest::newRow("missing bowling team") << board(field(u"CurrentBattingTeamName"_s, u"T"_s) + counts)
                                              << openMatch;
        // No-break space and U+FEFF count as blank, like ordinary spaces, so this team name is
        // empty and the match counts as not open.
        QTest::newRow("blank team") << board(teams.left(teams.indexOf(u"<field key=\"CurrentBowling"_s)) +
                                             field(u"CurrentBowlingTeamName"_s, u" \u00a0\ufeff "_s) + counts)
                                    << openMatch;
        // With both teams present, a missing required count is reported by its key.
        QTest::newRow("missing runs")
            << board(teams + countsAfterRuns)
            << invalidCount(u"InningsRuns"_s);
        // An empty value is reported the same way as an absent field.
        QTest::newRow("empty runs")
            << board(teams + field(u"InningsRuns"_s, QString()) + countsAfterRuns)
            << invalidCount(u"InningsRuns"_s);
        // Counts are checked in the order runs, wickets, overs, balls, and the first bad one names
        // the error. Wickets "x" is reported, not overs "y".
        QTest::newRow("first invalid count decides")
            << board(teams + field(u"InningsRuns"_s, u"1"_s) + field(u"InningsWickets"_s, u"x"_s) +
                     field(u"InningsCompletedOvers"_s, u"y"_s))
            << invalidCount(u"InningsWickets"_s);
        // PCS Pro's "LED fields only" output names no team: its score counts without them.
        const QString ledSignature = u"battingTeam=|bowlingTeam=|runs=189|wickets=6|overs=8|"
                                     u"balls=2|leftRuns=74|leftStrike=true|rightStrike=false"_s;
        // Padded counts and the striker mark "*" yield leftRuns=74 and leftStrike=true in
        // `ledSignature`, with both team entries empty.
        const QString ledFields = field(u"InningsRuns"_s, u"189"_s) +
                                  field(u"InningsWickets"_s, u"  6"_s) +
                                  field(u"InningsCompletedOvers"_s, u"  8"_s) +
                                  field(u"CurrentOverBallsCompleted"_s, u"2"_s) +
                                  field(u"LeftBatterScore"_s, u" 74"_s) +
                                  field(u"LeftBatStriker"_s, u"*"_s);
        // Without any team field, the counts alone make a valid score.
        QTest::newRow("no team names, with a score") << board(ledFields) << ledSignature;
        // Blank or self-closing team fields behave exactly like absent ones.
        QTest::newRow("blank team names, with a score")
            << board(field(u"CurrentBattingTeamName"_s, u"   "_s) +
                     u"<field key=\"CurrentBowlingTeamName\" max=\"20\" />"_s + ledFields)
            << ledSignature;
        // Without team names, if no count holds a value the board reads as no open match rather
        // than as a count error.
        QTest::newRow("no team names, counts blank")
            << board(u"<field key=\"InningsRuns\" max=\"3\">   </field>"
                     u"<field key=\"InningsWickets\" max=\"3\" />"_s +
                     field(u"LeftBatterScore"_s, u" 74"_s))
            << openMatch;
        // Once a count is present, the first missing one in the fixed order is reported. Runs are
        // given, so InningsWickets is named.
        QTest::newRow("no team names, a count missing")
            << board(field(u"InningsRuns"_s, u"189"_s) + field(u"InningsCompletedOvers"_s, u"8"_s))
            << invalidCount(u"InningsWickets"_s);
        // An invalid wickets value still makes the score counts present, and the earlier missing
        // InningsRuns is named first.
        QTest::newRow("no team names, an invalid count")
            << board(field(u"InningsWickets"_s, u"six"_s)) << invalidCount(u"InningsRuns"_s);
        // Optional counts are validated too: Target "-1" is reported, while the non-numeric bowler
        // wickets does not appear in the error.
        QTest::newRow("optional count invalid")
            << board(teams + counts + field(u"CurrentBowlerWickets"_s, u"two"_s) +
                     field(u"Target"_s, u"-1"_s))
            << invalidCount(u"Target"_s);
    }

    // Runs once per row of `parse_data`.
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(outcome(text), expected);
    }

    // Nesting errors pass through in the parser's own words (no kind prefix).
    void nestingErrors_data()
    {
        // "contains" is a substring, since the parser's full message is not fixed by this test.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("contains");
        // The message names both the expected and the found end tag.
        QTest::newRow("mismatched end tag") << u"<nvplay><scoreboard></nvplay>"_s
                                            << u"Expected </scoreboard>, but found </nvplay>"_s;
        // An unclosed element at the end of the text gives a nesting message, not the
        // still-writing status that a cut inside a tag gives.
        QTest::newRow("missing end tag at the end of the text")
            << u"<nvplay><scoreboard><field key=\"A\">1</field>"_s << u"Missing </scoreboard>"_s;
        // An end tag with no open element is reported as unexpected.
        QTest::newRow("end tag without start tag") << u"</nvplay>"_s << u"Unexpected </nvplay>"_s;
    }

    // Besides the expected substring, the result must name no exception type and must not be
    // mapped to the still-writing status.
    void nestingErrors()
    {
        QFETCH(QString, text);
        QFETCH(QString, contains);
        const QString result = outcome(text);
        // QVERIFY2 prints the full result when the substring is missing.
        QVERIFY2(result.contains(contains), qPrintable(result));
        QVERIFY(!result.contains(u"FormatException"_s));
        QVERIFY(!result.contains(u"still writing"_s));
    }

    // Each row feeds one InningsRuns value through a full board; "invalid" means the count error
    // is expected.
    void countValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("runs"); // the signature's runs entry, or "invalid"
        // 100000 is the largest count accepted and 100001 the smallest rejected.
        QTest::newRow("upper limit") << u"100000"_s << u"100000"_s;
        QTest::newRow("over the limit") << u"100001"_s << u"invalid"_s;
        // A signed zero is accepted and reads as 0.
        QTest::newRow("minus zero") << u"-0"_s << u"0"_s;
        QTest::newRow("plus") << u"+7"_s << u"7"_s;
        // Leading zeros are decimal, not octal, so "007" reads as 7.
        QTest::newRow("leading zeros") << u"007"_s << u"7"_s;
        // A 0x or 0X prefix selects hexadecimal, with digits in either case: 0x1F is 31, 0XfF is
        // 255, and a sign may precede the prefix.
        QTest::newRow("hexadecimal") << u"0x1F"_s << u"31"_s;
        QTest::newRow("hexadecimal upper") << u"0XfF"_s << u"255"_s;
        QTest::newRow("signed hexadecimal") << u"+0x10"_s << u"16"_s;
        // 0x186A1 is 65536 + 8·4096 + 6·256 + 10·16 + 1 = 100001, one over the limit, so the limit
        // also applies to hex values.
        QTest::newRow("hexadecimal over the limit") << u"0x186A1"_s << u"invalid"_s;
        // A prefix or sign with no digits is rejected.
        QTest::newRow("hex prefix alone") << u"0x"_s << u"invalid"_s;
        QTest::newRow("negative") << u"-1"_s << u"invalid"_s;
        QTest::newRow("decimal point") << u"12.0"_s << u"invalid"_s;
        QTest::newRow("grouping") << u"1,000"_s << u"invalid"_s;
        // A value far beyond 64 bits is rejected rather than wrapping round.
        QTest::newRow("huge") << u"99999999999999999999999999"_s << u"invalid"_s;
        QTest::newRow("sign alone") << u"-"_s << u"invalid"_s;
        QTest::newRow("inner space") << u"1 2"_s << u"invalid"_s;
        // Surrounding whitespace, including no-break space and newline, is trimmed before parsing;
        // inner whitespace is not.
        QTest::newRow("surrounding space") << u" \u00a012\n"_s << u"12"_s;
        // Only ASCII digits count; ARABIC-INDIC DIGIT ONE is rejected.
        QTest::newRow("arabic-indic digits") << u"\u0661"_s << u"invalid"_s;
    }

    // Wraps each value as InningsRuns among valid teams and other counts, so only the runs value
    // can decide the outcome.
    void countValues()
    {
        QFETCH(QString, value);
        QFETCH(QString, runs);
        const QString result =
            outcome(board(teams + field(u"InningsRuns"_s, value) +
                          countsAfterRuns));
        // Invalid values must give exactly the runs error; valid ones need only the matching
        // "|runs=N|" entry, framed by pipes so 7 cannot match 70.
        if (runs == u"invalid")
            QCOMPARE(result,
                     error(u"Missing or invalid InningsRuns. Keeping the last valid score."_s));
        else
            QVERIFY2(result.contains(u"|runs="_s + runs + u'|'), qPrintable(result));
    }

    // Each row adds optional fields to the minimal board and gives the expected signature after
    // "balls=3|".
    void optionalFields_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("signatureTail"); // what follows "balls=3|"
        // An empty optional count is left out of the signature, not written as zero.
        QTest::newRow("empty target is absent")
            << field(u"Target"_s, QString()) << u"leftStrike=false|rightStrike=false"_s;
        // Rates are kept as text, so "5.25" appears unchanged.
        QTest::newRow("run rate")
            << field(u"CurrentRunRate"_s, u"5.25"_s)
            << u"leftStrike=false|rightStrike=false|runRate=5.25"_s;
        // A decimal needs digits on both sides of the point: "5." and ".5" are dropped, as is
        // "n/a", without any error.
        QTest::newRow("run rate with trailing point dropped")
            << field(u"CurrentRunRate"_s, u"5."_s) + field(u"RequiredRunRate"_s, u"n/a"_s) +
                   field(u"CurrentBowlerOvers"_s, u".5"_s)
            << u"leftStrike=false|rightStrike=false"_s;
        // The striker field is trimmed and must be exactly one asterisk: " * " marks the striker,
        // "**" does not.
        QTest::newRow("strike marks")
            << field(u"LeftBatStriker"_s, u" * "_s) + field(u"RightBatStriker"_s, u"**"_s)
            << u"leftStrike=true|rightStrike=false"_s;
        // "1" is not a striker mark either.
        QTest::newRow("strike mark one")
            << field(u"RightBatStriker"_s, u"1"_s) << u"leftStrike=false|rightStrike=false"_s;
        // Every optional entry, in the signature's fixed order. Names are trimmed (" Ann " gives
        // Ann), and zero values such as RunsRequiredToWin "0" are kept.
        QTest::newRow("all optional fields")
            << field(u"Target"_s, u"181"_s) + field(u"RunsRequiredToWin"_s, u"0"_s) +
                   field(u"LeftBatterName"_s, u" Ann "_s) + field(u"LeftBatterScore"_s, u"0"_s) +
                   field(u"LeftBatterBalls"_s, u"1"_s) + field(u"LeftBatStriker"_s, u"*"_s) +
                   field(u"RightBatterName"_s, u"Bob"_s) + field(u"RightBatterScore"_s, u"2"_s) +
                   field(u"RightBatterBalls"_s, u"3"_s) + field(u"CurrentBowlerName"_s, u"Cy"_s) +
                   field(u"CurrentBowlerRuns"_s, u"4"_s) + field(u"CurrentBowlerWickets"_s, u"5"_s) +
                   field(u"CurrentBowlerOvers"_s, u"12"_s) + field(u"CurrentRunRate"_s, u"6.75"_s) +
                   field(u"RequiredRunRate"_s, u"0.0"_s)
            << u"target=181|runsRequired=0|leftName=Ann|leftRuns=0|leftBalls=1|leftStrike=true|"
               u"rightName=Bob|rightRuns=2|rightBalls=3|rightStrike=false|bowlerName=Cy|"
               u"bowlerRuns=4|bowlerWickets=5|bowlerOvers=12|runRate=6.75|requiredRate=0.0"_s;
    }

    // Prepends the fixed minimal head so each row states only its tail.
    void optionalFields()
    {
        QFETCH(QString, fields);
        QFETCH(QString, signatureTail);
        QCOMPARE(outcome(board(teams + counts + fields)),
                 u"battingTeam=Town|bowlingTeam=Village|runs=10|wickets=1|overs=2|balls=3|"_s +
                     signatureTail);
    }

    // Team names are cut to 160 UTF-16 units. The bowling name loses U+3000, U+2028 and U+FEFF
    // around it, so Unicode whitespace counts in trimming.
    void textLimits()
    {
        const QString longName(200, u'x');
        auto s = PcsScoreSnapshot::parse(
            board(field(u"CurrentBattingTeamName"_s, longName) +
                  field(u"CurrentBowlingTeamName"_s, u"\u3000\u2028 Village \ufeff"_s) + counts));
        QCOMPARE(s->battingTeam, QString(160, u'x'));
        QCOMPARE(s->bowlingTeam, u"Village"_s);

        // A cut that would split a surrogate pair drops the dangling half.
        QString emoji = QString(159, u'a') + u"😀😀"_s;
        // 159 letters plus two emoji of two units each make 163 units. A cut at 160 would keep one
        // high surrogate, so it is dropped, leaving 159 letters.
        s = PcsScoreSnapshot::parse(board(field(u"CurrentBattingTeamName"_s, emoji) +
                                          field(u"CurrentBowlingTeamName"_s, u"V"_s) + counts));
        QCOMPARE(s->battingTeam, QString(159, u'a'));
    }

    // The text limit is 1048576 QString units: exactly that many parse, one more fails.
    void sizeLimitOfText()
    {
        const QString doc = board(teams + counts);
        // Trailing spaces after the root are ignored, so padding changes only the size.
        QString padded = doc + QString(1048576 - doc.size(), u' ');
        QCOMPARE(padded.size(), 1048576);
        QCOMPARE(outcome(padded), minimalSignature);
        padded += u' ';
        // Oversize text shares the invalid-XML message, unlike the file-size check below.
        QCOMPARE(outcome(padded), error(u"Invalid or oversized scoreboard XML."_s));
    }

    // 200000 unclosed elements must end in a nesting error rather than exhausting the stack.
    void deeplyNestedInputDoesNotRecurse()
    {
        QString deep;
        for (int i = 0; i < 200000; ++i)
            deep += u"<a>"_s;
        const QString result = outcome(u"<nvplay>"_s + deep);
        // Only the first 200 characters are printed on failure, in case the message is long.
        QVERIFY2(result.contains(u"Missing </a>"_s), qPrintable(result.left(200)));
    }

    // Reads fixture files from SCORIVA_TEST_DATA. Successful rows give a signature prefix;
    // failures give the whole error text.
    void readFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected"); // signature prefix, or "error: " + status text
        QTest::newRow("typical")
            << u"typical.xml"_s
            << u"battingTeam=Greenfield CC|bowlingTeam=Riverside Town|runs=127|wickets=4|overs=18|"
               u"balls=3|target=181|runsRequired=54|leftName=A. Patel|leftRuns=45|leftBalls=38|"
               u"leftStrike=true|rightName=J. O'Neill|rightRuns=12|rightBalls=9|rightStrike=false|"
               u"bowlerName=S. Khan|bowlerRuns=28|bowlerWickets=2|bowlerOvers=3.3|runRate=6.90|"
               u"requiredRate=8.18"_s;
        // A byte-order mark at the start of the file does not stop the battingTeam entry from
        // being read.
        QTest::newRow("byte-order mark") << u"bom.xml"_s << u"battingTeam=Greenfield CC|"_s;
        QTest::newRow("prefixed") << u"prefixed.xml"_s << minimalSignature;
        QTest::newRow("LED fields only")
            << u"led_fields_only.xml"_s
            << u"battingTeam=|bowlingTeam=|runs=189|wickets=6|overs=8|balls=2|leftRuns=74|"
               u"leftBalls=41|leftStrike=true|rightRuns=9|rightBalls=6|rightStrike=false"_s;
        QTest::newRow("padded, CRLF, no declaration")
            << u"padded_crlf.xml"_s
            << u"battingTeam=Aston On Trent|bowlingTeam=Sutton CC|runs=123|wickets=4|overs=20|"
               u"balls=1|leftName=J. Smith|leftRuns=57|leftStrike=false|rightName=P. Jones|"
               u"rightRuns=3|rightStrike=true|bowlerName=K. Ali|runRate=6.09"_s;
        QTest::newRow("half written")
            << u"half_written.xml"_s << error(u"PCS Pro is still writing the scoreboard file."_s);
        // Decoding failures carry the file path in the status text.
        const QString invalidUtf8 = QStringLiteral(SCORIVA_TEST_DATA "/invalid_utf8.xml");
        QTest::newRow("invalid UTF-8")
            << u"invalid_utf8.xml"_s
            << error(u"Failed to decode data using encoding 'utf-8', path = '"_s + invalidUtf8 +
                     u'\'');
        // A missing file gives the not-found message plus the path.
        const QString missing = QStringLiteral(SCORIVA_TEST_DATA "/missing.xml");
        QTest::newRow("missing")
            << u"missing.xml"_s
            << error(u"PCS Pro scoreboard output was not found. Open a match and score a ball., "
                     u"path = '"_s + missing + u'\'');
        // A directory path is reported as not found, the same as a missing file.
        QTest::newRow("a directory is no file")
            << u"."_s
            << error(u"PCS Pro scoreboard output was not found. Open a match and score a ball., "
                     u"path = '"_s + QStringLiteral(SCORIVA_TEST_DATA "/.") + u'\'');
    }

    // `read()` returns a task that `test::awaitTask` waits for. Its failures are thrown and turned
    // into the same "error: " form.
    void readFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        const PcsProFileReader reader(QStringLiteral(SCORIVA_TEST_DATA "/") + file);
        QString result;
        try {
            result = test::awaitTask(reader.read())->signature();
        } catch (const std::exception &failure) {
            result = error(failureStatusText(failure));
        }
        // Errors are compared in full; successes only need to start with the expected prefix.
        if (expected.startsWith(u"error: "_s))
            QCOMPARE(result, expected);
        else
            QVERIFY2(result.startsWith(expected), qPrintable(result));
    }

    // The file limit is separate from the text limit: one byte over 1 MiB fails with a FormatError
    // and its own message.
    void fileSizeLimit()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"nvplay-scoreboard1.xml"_s);
        // The document is ASCII, so its UTF-8 byte count equals its character count and the
        // padding reaches exactly 1048576 bytes.
        const QByteArray doc = board(teams + counts).toUtf8();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(doc + QByteArray(1048576 - doc.size(), ' '));
        file.close();
        QCOMPARE(test::awaitTask(PcsProFileReader(path).read())->signature(), minimalSignature);

        // Appending a single space makes the file one byte too large.
        QVERIFY(file.open(QIODevice::Append));
        file.write(" ");
        file.close();
        try {
            (void)test::awaitTask(PcsProFileReader(path).read());
            QFAIL("an oversized file was accepted");
        } catch (const FormatError &e) {
            QCOMPARE(e.message(), u"Scoreboard file is larger than 1 MB."_s);
        }
    }

    // Clears every permission on a file and expects the synchronous `readNow` to fail with the
    // path and an OS error code.
    void unreadableFile()
    {
        // Root can open files without permissions, so the test cannot fail the read there.
        if (geteuid() == 0)
            QSKIP("root reads every file");
        QTemporaryDir dir;
        const QString path = dir.filePath(u"x.xml"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<nvplay/>");
        file.close();
        // Empty permissions remove read access for everyone, including the owner.
        QVERIFY(file.setPermissions(QFileDevice::Permissions()));
        try {
            (void)PcsProFileReader(path).readNow();
            QFAIL("an unreadable file was read");
        } catch (const FileSystemError &e) {
            QCOMPARE(e.path(), path);
            QVERIFY(e.osError().has_value());
        }
    }

    // The default path is LOCALAPPDATA joined as text with a fixed backslash suffix into the ECB
    // folder.
    void defaultPath_data()
    {
        QTest::addColumn<QByteArray>("localAppData");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << QByteArray("C:\\Users\\ann\\AppData\\Local")
                             << u"C:\\Users\\ann\\AppData\\Local\\NV_Play\\ECB\\_Scoreboards\\"
                                u"Output\\nvplay-scoreboard1.xml"_s;
        // No separator is normalised, so "/tmp/x/" is followed directly by the backslash suffix.
        QTest::newRow("trailing separator kept")
            << QByteArray("/tmp/x/") << u"/tmp/x/\\NV_Play\\ECB\\_Scoreboards\\Output\\nvplay-scoreboard1.xml"_s;
        // An empty and an unset variable give the same error with an empty path.
        QTest::newRow("empty") << QByteArray("") << u"error: Windows LOCALAPPDATA is unavailable., path = ''"_s;
        QTest::newRow("missing") << QByteArray() << u"error: Windows LOCALAPPDATA is unavailable., path = ''"_s;
    }

    void defaultPath()
    {
        QFETCH(QByteArray, localAppData);
        QFETCH(QString, expected);
        // Keeps the current value so the process environment can be restored after the call.
        const QByteArray saved = qgetenv("LOCALAPPDATA");
        // A null QByteArray marks the row that unsets the variable; an empty one sets it to an
        // empty string.
        if (localAppData.isNull())
            qunsetenv("LOCALAPPDATA");
        else
            qputenv("LOCALAPPDATA", localAppData);
        QString result;
        try {
            // `defaultPath` throws when LOCALAPPDATA is unusable, so the call sits inside try.
            result = PcsProFileReader::defaultPath();
        } catch (const std::exception &failure) {
            result = error(failureStatusText(failure));
        }
        // Restores the variable before comparing, so a failed comparison cannot leave it changed
        // for later tests.
        qputenv("LOCALAPPDATA", saved);
        QCOMPARE(result, expected);
    }

    // Where PCS Pro's file is looked for, in order.
    void candidatePaths_data()
    {
        // The three columns fill the reader's Environment in the order localAppData, userProfile,
        // wineUserFolder.
        QTest::addColumn<QString>("localAppData");
        QTest::addColumn<QString>("userProfile");
        QTest::addColumn<QString>("wineUserFolder");
        QTest::addColumn<QStringList>("expected");
        // Windows candidates are joined with backslashes, Wine candidates with forward slashes.
        const QString output = u"\\_Scoreboards\\Output\\nvplay-scoreboard1.xml"_s;
        const QString wineOutput = u"/_Scoreboards/Output/nvplay-scoreboard1.xml"_s;
        const QString local = u"C:\\Users\\ann\\AppData\\Local"_s;
        const QString profile = u"C:\\Users\\ann"_s;
        const QString wine = u"/home/ann/.wine/drive_c/users/ann"_s;
        // The order is LOCALAPPDATA's ECB folder, then its NV folder, then the profile's
        // Documents\Cricket Matches.
        QTest::newRow("Windows")
            << local << profile << QString()
            << QStringList{local + u"\\NV_Play\\ECB"_s + output, local + u"\\NV_Play\\NV"_s + output,
                           profile + u"\\Documents\\Cricket Matches"_s + output};
        // Each variable adds only its own candidates, so without USERPROFILE the Documents path is
        // missing.
        QTest::newRow("Windows without USERPROFILE")
            << local << QString() << QString()
            << QStringList{local + u"\\NV_Play\\ECB"_s + output, local + u"\\NV_Play\\NV"_s + output};
        QTest::newRow("Windows without LOCALAPPDATA")
            << QString() << profile << QString()
            << QStringList{profile + u"\\Documents\\Cricket Matches"_s + output};
        // With nothing set the list is empty.
        QTest::newRow("nowhere") << QString() << QString() << QString() << QStringList();
        // The Wine user folder supplies all three candidates when LOCALAPPDATA and USERPROFILE are
        // empty.
        QTest::newRow("Wine prefix while LOCALAPPDATA is not set")
            << QString() << QString() << wine
            << QStringList{wine + u"/AppData/Local/NV_Play/ECB"_s + wineOutput,
                           wine + u"/AppData/Local/NV_Play/NV"_s + wineOutput,
                           wine + u"/Documents/Cricket Matches"_s + wineOutput};
        // A set LOCALAPPDATA replaces the Wine AppData paths, and Wine's Documents is not added
        // either.
        QTest::newRow("LOCALAPPDATA set under Wine's host")
            << u"/tmp/x"_s << QString() << wine
            << QStringList{u"/tmp/x\\NV_Play\\ECB"_s + output, u"/tmp/x\\NV_Play\\NV"_s + output};
        // With LOCALAPPDATA empty, Wine supplies the AppData paths while USERPROFILE supplies the
        // Documents path.
        QTest::newRow("USERPROFILE set, LOCALAPPDATA not")
            << QString() << u"/tmp/p"_s << wine
            << QStringList{wine + u"/AppData/Local/NV_Play/ECB"_s + wineOutput,
                           wine + u"/AppData/Local/NV_Play/NV"_s + wineOutput,
                           u"/tmp/p\\Documents\\Cricket Matches"_s + output};
    }

    // `candidatePaths` is static and takes the Environment directly, so no real variables are
    // involved.
    void candidatePaths()
    {
        QFETCH(QString, localAppData);
        QFETCH(QString, userProfile);
        QFETCH(QString, wineUserFolder);
        QFETCH(QStringList, expected);
        QCOMPARE(PcsProFileReader::candidatePaths({localAppData, userProfile, wineUserFolder}),
                 expected);
    }

    // Checks how `environment()` derives the Wine user folder from WINEPREFIX, USER and the
    // process account.
    void environment_data()
    {
        QTest::addColumn<QByteArray>("winePrefix");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("wineUserFolder"); // "{home}" stands for the home folder
        // Without WINEPREFIX the prefix is ~/.wine, and the folder is drive_c/users/ under it
        // followed by the user name.
        QTest::newRow("default prefix") << QByteArray() << QByteArray("ann")
                                        << u"{home}/.wine/drive_c/users/ann"_s;
        // WINEPREFIX replaces ~/.wine as the prefix.
        QTest::newRow("WINEPREFIX") << QByteArray("/srv/pcs") << QByteArray("bob")
                                    << u"/srv/pcs/drive_c/users/bob"_s;
        // Without USER and LOGNAME (a service, `env -i`): the account the process runs as.
        QTest::newRow("no user") << QByteArray() << QByteArray("") << u"{home}/.wine/drive_c/users/{account}"_s;
        // A user name that could escape the users folder gives an empty Wine user folder.
        QTest::newRow("a user name that is no folder name")
            << QByteArray() << QByteArray("../x") << QString();
    }

    // Sets the variables, reads the environment once, restores them, and only then compares.
    void environment()
    {
#ifdef Q_OS_WIN
        QSKIP("no Wine prefix on Windows");
#else
        QFETCH(QByteArray, winePrefix);
        QFETCH(QByteArray, user);
        QFETCH(QString, wineUserFolder);
        const QList<QByteArray> names = {"LOCALAPPDATA", "USERPROFILE", "WINEPREFIX", "USER",
                                         "LOGNAME"};
        QList<QByteArray> saved;
        // A null entry records that the variable was unset, so restoring can unset it again.
        for (const QByteArray &name : names)
            saved << (qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        // LOCALAPPDATA and USERPROFILE must be passed through verbatim.
        qputenv("LOCALAPPDATA", "C:\\L");
        qputenv("USERPROFILE", "C:\\P");
        if (winePrefix.isNull())
            qunsetenv("WINEPREFIX");
        else
            qputenv("WINEPREFIX", winePrefix);
        qputenv("USER", user);
        // LOGNAME is removed so USER alone decides the user name in each row.
        qunsetenv("LOGNAME");
        const PcsProFileReader::Environment environment = PcsProFileReader::environment();
        // Restores each variable before the checks, so a failing QCOMPARE cannot leave the
        // environment changed.
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (saved.at(i).isNull())
                qunsetenv(names.at(i));
            else
                qputenv(names.at(i), saved.at(i));
        }
        QCOMPARE(environment.localAppData, u"C:\\L"_s);
        QCOMPARE(environment.userProfile, u"C:\\P"_s);
        // The account of the effective user id supplies the {account} name when USER is empty.
        const passwd *account = ::getpwuid(::geteuid());
        QVERIFY(account && account->pw_name && *account->pw_name);
        // Replaces the placeholders with the real home folder and account name of this process.
        QCOMPARE(environment.wineUserFolder, QString(wineUserFolder)
                                                 .replace(u"{home}"_s, QDir::homePath())
                                                 .replace(u"{account}"_s, QString::fromLocal8Bit(account->pw_name)));
#endif
    }

    // The first candidate that holds the file is read, looked up afresh at every read; a chosen
    // file is read wherever it is, until the reader is told to find the file again.
    void findsTheFile_data()
    {
        // Each entry names one of the three candidate folders to hold a file.
        QTest::addColumn<QStringList>("present"); // of "ECB", "NV", "Documents"
        QTest::addColumn<QString>("read");        // the one read, or "" for a failure
        QTest::newRow("ECB") << QStringList{u"ECB"_s} << u"ECB"_s;
        QTest::newRow("NV") << QStringList{u"NV"_s} << u"NV"_s;
        QTest::newRow("older versions") << QStringList{u"Documents"_s} << u"Documents"_s;
        QTest::newRow("ECB before NV") << QStringList{u"NV"_s, u"ECB"_s} << u"ECB"_s;
        QTest::newRow("NV before Documents") << QStringList{u"Documents"_s, u"NV"_s} << u"NV"_s;
        QTest::newRow("none") << QStringList() << QString();
    }

    // Uses a temporary folder as the Wine user folder, so the three candidates exist only under
    // it.
    void findsTheFile()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, read);
        QTemporaryDir wine;
        QVERIFY(wine.isValid());
        const QStringList candidates =
            PcsProFileReader::candidatePaths({QString(), QString(), wine.path()});
        QCOMPARE(candidates.size(), 3);
        const QStringList names = {u"ECB"_s, u"NV"_s, u"Documents"_s};
        // Each file holds its own score: runs 1 in ECB's, 2 in NV's, 3 in the Documents one.
        for (const QString &name : present) {
            // Creates the candidate's parent folders, which do not exist yet in the temporary
            // tree.
            const QString path = candidates.at(names.indexOf(name));
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Runs are the folder's index plus one, so the runs read back show which file was
            // chosen.
            file.write(board(teams + field(u"InningsRuns"_s, QString::number(names.indexOf(name) + 1)) +
                             countsAfterRuns)
                           .toUtf8());
        }
        // The reader takes the candidate list and searches it on each lookup.
        PcsProFileReader reader(candidates);
        if (read.isEmpty()) {
            // With no file present, `path()` falls back to the first candidate, and the failure
            // names that path.
            QCOMPARE(reader.path(), candidates.first());
            try {
                (void)test::awaitTask(reader.read());
                QFAIL("a file was read where there is none");
            } catch (const FileSystemError &e) {
                QCOMPARE(e.path(), candidates.first());
            }
            return;
        }
        const qint64 runs = names.indexOf(read) + 1;
        // `path()` reports the first candidate that exists.
        QCOMPARE(reader.path(), candidates.at(names.indexOf(read)));
        QCOMPARE(test::awaitTask(reader.read())->runs, runs);
        // The synchronous `readNow` reads the same file as `read()`.
        QCOMPARE(reader.readNow()->runs, runs);

        // A chosen file, and back to finding the file.
        QTemporaryDir elsewhere;
        const QString chosen = elsewhere.filePath(u"match.xml"_s);
        QFile file(chosen);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(board(teams + field(u"InningsRuns"_s, u"99"_s) + countsAfterRuns).toUtf8());
        file.close();
        // Choosing a path overrides the search for both `path()` and reading.
        reader.choose(chosen);
        QCOMPARE(reader.chosenPath(), chosen);
        QCOMPARE(reader.path(), chosen);
        QCOMPARE(test::awaitTask(reader.read())->runs, 99);
        // An empty string clears the choice and returns to searching.
        reader.choose(QString());
        QCOMPARE(reader.path(), candidates.at(names.indexOf(read)));
        QCOMPARE(test::awaitTask(reader.read())->runs, runs);

        // PCS Pro starts writing to an earlier folder: the next read takes it.
        if (read != u"ECB") {
            // Creating the ECB file makes it the first existing candidate, and the next lookup
            // switches to it without a new reader.
            QVERIFY(QDir().mkpath(QFileInfo(candidates.first()).path()));
            QFile ecb(candidates.first());
            QVERIFY(ecb.open(QIODevice::WriteOnly));
            ecb.write(board(teams + field(u"InningsRuns"_s, u"1"_s) + countsAfterRuns).toUtf8());
            ecb.close();
            QCOMPARE(reader.path(), candidates.first());
            QCOMPARE(test::awaitTask(reader.read())->runs, 1);
        }
    }

    // LOCALAPPDATA's paths are joined as text with backslashes, as on Windows; on Linux each is
    // one file beside the folder, with backslashes in its name (as the demo writes it).
    void findsTheFileInLocalAppData()
    {
        QTemporaryDir local;
        QVERIFY(local.isValid());
        const QStringList candidates =
            PcsProFileReader::candidatePaths({local.path(), QString(), QString()});
        // Only LOCALAPPDATA is set, so there are just the ECB and NV candidates.
        QCOMPARE(candidates.size(), 2);
        QFile nv(candidates.at(1));
        QVERIFY(nv.open(QIODevice::WriteOnly));
        nv.write(board(teams + counts).toUtf8());
        nv.close();
        const PcsProFileReader reader(candidates);
        // The ECB candidate does not exist, so the search settles on the NV file.
        QCOMPARE(reader.path(), candidates.at(1));
        QCOMPARE(test::awaitTask(reader.read())->signature(), minimalSignature);
    }

    // A reader built from an empty list has no path and fails on read with the LOCALAPPDATA
    // message.
    void nowhereToLook()
    {
        // Braces pass an empty QStringList, selecting the list constructor.
        const PcsProFileReader reader{QStringList()};
        QCOMPARE(reader.path(), QString());
        try {
            (void)test::awaitTask(reader.read());
            QFAIL("a reader with nowhere to look read a file");
        } catch (const std::exception &failure) {
            QCOMPARE(failureStatusText(failure), u"Windows LOCALAPPDATA is unavailable., path = ''"_s);
        }
    }
};

// Runs the tests without a GUI application. The .moc include supplies meta-object code for the
// Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(PcsProFileReaderTest)
#include "pcs_pro_file_reader_test.moc"
