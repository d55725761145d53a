// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "pcs_score_snapshot.h"

#include "core/errors.h"
#include "core/text.h"
#include "scoreboard_xml.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {
// An absent value leaves its key out entirely rather than writing null, so the key is also missing
// from the signature and the JSON text.
void addOptional(OrderedJsonObject &out, const QString &key, const std::optional<qint64> &value)
{
    if (value)
        out.append({key, QJsonValue(*value)});
}

// Empty text, such as an unnamed bowler or a rejected rate, leaves its key out.
void addText(OrderedJsonObject &out, const QString &key, const QString &value)
{
    if (!value.isEmpty())
        out.append({key, QJsonValue(value)});
}

// Turns a value into text for the signature. Counts are whole numbers and print as integers;
// array, object and null values give empty text.
QString valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Double:
        return QString::number(value.toInteger());
    case QJsonValue::String:
        return value.toString();
    default:
        return QString();
    }
}
} // namespace

// Keys come in this fixed order. There are 22 possible entries: the team names, the four innings
// counts and both strike flags are always written, while the other entries appear only when
// present.
OrderedJsonObject PcsScoreSnapshot::toJson() const
{
    OrderedJsonObject out;
    out.reserve(22);
    out.append({u"battingTeam"_s, battingTeam});
    out.append({u"bowlingTeam"_s, bowlingTeam});
    out.append({u"runs"_s, QJsonValue(runs)});
    out.append({u"wickets"_s, QJsonValue(wickets)});
    out.append({u"overs"_s, QJsonValue(overs)});
    out.append({u"balls"_s, QJsonValue(balls)});
    addOptional(out, u"target"_s, target);
    addOptional(out, u"runsRequired"_s, runsRequired);
    addText(out, u"leftName"_s, leftName);
    addOptional(out, u"leftRuns"_s, leftRuns);
    addOptional(out, u"leftBalls"_s, leftBalls);
    out.append({u"leftStrike"_s, leftStrike});
    addText(out, u"rightName"_s, rightName);
    addOptional(out, u"rightRuns"_s, rightRuns);
    addOptional(out, u"rightBalls"_s, rightBalls);
    out.append({u"rightStrike"_s, rightStrike});
    addText(out, u"bowlerName"_s, bowlerName);
    addOptional(out, u"bowlerRuns"_s, bowlerRuns);
    addOptional(out, u"bowlerWickets"_s, bowlerWickets);
    addText(out, u"bowlerOvers"_s, bowlerOvers);
    addText(out, u"runRate"_s, runRate);
    addText(out, u"requiredRate"_s, requiredRate);
    return out;
}

QJsonObject PcsScoreSnapshot::toJsonObject() const
{
    QJsonObject object;
    // QJsonObject keeps its keys sorted, so this form loses toJson's order; toJsonText keeps that
    // order.
    for (const auto &[key, value] : toJson())
        object.insert(key, value);
    return object;
}

QByteArray PcsScoreSnapshot::toJsonText() const
{
    return orderedJsonText(toJson());
}

// Keys and values are joined in toJson's order, for example
// "battingTeam=A|bowlingTeam=B|runs=120|wickets=3|overs=14|balls=2|leftStrike=true|...", with
// absent optional keys left out.
QString PcsScoreSnapshot::signature() const
{
    QString out;
    out.reserve(256);
    bool first = true;
    for (const auto &[key, value] : toJson()) {
        if (!first)
            out += u'|';
        first = false;
        out += key;
        out += u'=';
        out += valueText(value);
    }
    return out;
}

QString PcsScoreSnapshot::score() const
{
    // Example: 120 runs for 3 wickets gives "120/3".
    return QString::number(runs) + u'/' + QString::number(wickets);
}

QString PcsScoreSnapshot::oversLabel() const
{
    // Example: 14 completed overs and 2 balls gives "14.2".
    return QString::number(overs) + u'.' + QString::number(balls);
}

QByteArray orderedJsonText(const OrderedJsonObject &object)
{
    QByteArray out("{");
    bool first = true;
    for (const auto &[key, value] : object) {
        if (!first)
            out += ',';
        first = false;
        // Let QJsonDocument escape the key and the value exactly as JSON requires.
        QByteArray pair = QJsonDocument(QJsonArray{key, value}).toJson(QJsonDocument::Compact);
        // pair is ["key",value]: drop the brackets and turn the first comma into a colon.
        pair = pair.mid(1, pair.size() - 2);
        // Worked example: key "runs" with value 120 gives ["runs",120], which is trimmed to
        // "runs",120. ["runs"] is 8 bytes, so keyEnd is 6, the index of the comma right after the
        // key's closing quote, and the pair becomes "runs":120.
        const qsizetype keyEnd = QJsonDocument(QJsonArray{key})
                                     .toJson(QJsonDocument::Compact)
                                     .size() -
                                 2;
        pair[keyEnd] = ':';
        out += pair;
    }
    out += '}';
    return out;
}

// ---- Reading a PCS Pro scoreboard -------------------------------------------------------------

namespace {

// The same limit as the file reader's, but counted in UTF-16 units of the decoded text.
constexpr qsizetype maxTextLength = 1048576;
// Longest field value kept, in UTF-16 units; longer values are cut, not rejected.
constexpr qsizetype maxFieldLength = 160;
constexpr qint64 maxCount = 100000;
// The four counts every score has.
const std::array<QString, 4> inningsCountKeys = {u"InningsRuns"_s, u"InningsWickets"_s,
                                                 u"InningsCompletedOvers"_s,
                                                 u"CurrentOverBallsCompleted"_s};

QString fieldText(const QHash<QString, QString> &fields, const QString &key)
{
    // A missing key reads as empty text, through QHash::value's default.
    QString value = trimmedUnicode(fields.value(key));
    if (value.size() > maxFieldLength) {
        // Example: for a 200-unit value whose 160th unit is a high surrogate, the cut moves to
        // 159, dropping the whole pair.
        qsizetype cut = maxFieldLength;
        // Never leave half of a surrogate pair behind: it cannot be encoded in the feed.
        if (value.at(cut - 1).isHighSurrogate())
            --cut;
        value.truncate(cut);
    }
    return value;
}

// An integer as "[+-][0x]digits" whose value lies in 0 to 100000; nullopt when it is not one.
std::optional<qint64> readCount(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    // Examples: "0x1F" reads as 31. "0x" alone leaves nothing after the prefix and gives nullopt,
    // as does "+" alone.
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        // Once the value passes the limit, it is pinned just above it, so long digit strings
        // cannot overflow; the final range check then rejects it.
        if (value > maxCount)
            value = maxCount + 1; // keeps reading the digits without overflowing
    }
    // Any negative nonzero value fails the range check below; "-0" reads as 0 and is accepted.
    if (negative)
        value = -value;
    if (value < 0 || value > maxCount)
        return std::nullopt;
    return value;
}

std::optional<qint64> number(const QHash<QString, QString> &fields, const QString &key,
                             bool required)
{
    const QString text = fieldText(fields, key);
    // An empty optional field counts as absent. An empty required field reaches readCount, which
    // returns nullopt for empty text, so it throws.
    if (text.isEmpty() && !required)
        return std::nullopt;
    if (const auto value = readCount(text))
        return value;
    throw FormatError(u"Missing or invalid "_s + key + u". Keeping the last valid score."_s);
}

// Accepts "12" and "12.5". Rejects "", ".5", "12.", "1.2.3", "-1" and "12 ".
bool isDecimal(QStringView text)
{
    qsizetype i = 0;
    const auto digits = [&] {
        const qsizetype start = i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        return i > start;
    };
    if (!digits())
        return false;
    if (i == text.size())
        return true;
    if (text[i] != u'.')
        return false;
    ++i;
    return digits() && i == text.size();
}

// Text that is not a decimal becomes empty, so toJson leaves the rate out instead of the whole
// snapshot failing.
QString decimal(const QHash<QString, QString> &fields, const QString &key)
{
    QString text = fieldText(fields, key);
    return isDecimal(text) ? text : QString();
}

} // namespace

PcsScoreSnapshotPtr PcsScoreSnapshot::fromFields(const QHash<QString, QString> &fields)
{
    auto snapshot = std::make_shared<PcsScoreSnapshot>();
    snapshot->battingTeam = fieldText(fields, u"CurrentBattingTeamName"_s);
    snapshot->bowlingTeam = fieldText(fields, u"CurrentBowlingTeamName"_s);
    // PCS Pro's "LED fields only" output names no team at all, but holds the score: it counts as
    // a match in progress as soon as one of the innings counts holds a value. With one team named
    // and the other not, or with neither named and no count, no match is open yet.
    const bool noTeams = snapshot->battingTeam.isEmpty() && snapshot->bowlingTeam.isEmpty();
    // True when exactly one of the two names is empty.
    const bool oneTeam = snapshot->battingTeam.isEmpty() != snapshot->bowlingTeam.isEmpty();
    if (oneTeam || (noTeams && std::none_of(inningsCountKeys.begin(), inningsCountKeys.end(),
                                            [&](const QString &key) {
                                                return !fieldText(fields, key).isEmpty();
                                            })))
        throw FormatError(u"Open a match in PCS Pro before connecting."_s);
    // The dereferences hold because a required number either returns a value or throws.
    snapshot->runs = *number(fields, u"InningsRuns"_s, true);
    snapshot->wickets = *number(fields, u"InningsWickets"_s, true);
    snapshot->overs = *number(fields, u"InningsCompletedOvers"_s, true);
    snapshot->balls = *number(fields, u"CurrentOverBallsCompleted"_s, true);
    snapshot->target = number(fields, u"Target"_s, false);
    snapshot->runsRequired = number(fields, u"RunsRequiredToWin"_s, false);
    snapshot->leftName = fieldText(fields, u"LeftBatterName"_s);
    snapshot->leftRuns = number(fields, u"LeftBatterScore"_s, false);
    snapshot->leftBalls = number(fields, u"LeftBatterBalls"_s, false);
    // Only a trimmed value of exactly "*" marks the striker; any other text, or none, means not on
    // strike.
    snapshot->leftStrike = fieldText(fields, u"LeftBatStriker"_s) == u"*";
    snapshot->rightName = fieldText(fields, u"RightBatterName"_s);
    snapshot->rightRuns = number(fields, u"RightBatterScore"_s, false);
    snapshot->rightBalls = number(fields, u"RightBatterBalls"_s, false);
    snapshot->rightStrike = fieldText(fields, u"RightBatStriker"_s) == u"*";
    snapshot->bowlerName = fieldText(fields, u"CurrentBowlerName"_s);
    snapshot->bowlerRuns = number(fields, u"CurrentBowlerRuns"_s, false);
    snapshot->bowlerWickets = number(fields, u"CurrentBowlerWickets"_s, false);
    snapshot->bowlerOvers = decimal(fields, u"CurrentBowlerOvers"_s);
    snapshot->runRate = decimal(fields, u"CurrentRunRate"_s);
    snapshot->requiredRate = decimal(fields, u"RequiredRunRate"_s);
    return snapshot;
}

namespace {

// Whether "<!DOCTYPE" or "<!ENTITY" stands anywhere in the text, in any mix of cases: one pass
// over the "<!" openers instead of two case-insensitive searches of the whole text.
bool declaresDocumentTypeOrEntity(QStringView text)
{
    // Checks the length first, so a word never runs past the end of the text. Example: "<!doctype"
    // at the very end still matches, while "<!DOC" does not.
    const auto matches = [&](qsizetype at, QLatin1StringView word) {
        return text.size() - at >= word.size() &&
               text.mid(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
    };
    // The search resumes two places on, just past each "<!", so every opener is tested once.
    for (qsizetype at = text.indexOf(u"<!"); at >= 0; at = text.indexOf(u"<!", at + 2)) {
        if (matches(at + 2, QLatin1StringView("DOCTYPE")) ||
            matches(at + 2, QLatin1StringView("ENTITY")))
            return true;
    }
    return false;
}

// Collects, while the document is read, what the scoreboard rules look at: the root's name, how
// many "scoreboard" elements the root holds, and the fields of the first of them.
class ScoreboardCollector final : public xml::ContentHandler
{
public:
    void startElement(QStringView name, const QList<xml::Attribute> &attributes) override
    {
        // Counts open elements, with the root at depth 1. Text and nesting rules below are decided
        // by this depth.
        ++_depth;
        if (_depth == 1) {
            _rootName = name.toString();
        } else if (_depth == 2 && xml::localName(name) == QLatin1StringView("scoreboard")) {
            ++scoreboards;
            // Later scoreboards still raise the count, which parse rejects, but their fields are
            // never collected.
            _inFirstScoreboard = scoreboards == 1;
        } else if (_depth == 3 && _inFirstScoreboard && xml::localName(name) == u"field") {
            _inField = true;
            _key.clear();
            _value.clear();
            for (const xml::Attribute &attribute : attributes) {
                if (attribute.name == u"key") {
                    _key = trimmedUnicode(xml::decodedValue(attribute.rawValue));
                    // Only the first attribute named "key" is used.
                    break;
                }
            }
            // An empty key, or one seen before in this scoreboard, marks the document invalid. A
            // duplicate's value still replaces the earlier one on insert.
            if (_key.isEmpty() || fields.contains(_key))
                fieldInvalid = true;
        } else if (_depth == 4 && _inField) {
            fieldInvalid = true; // a field holds no elements, not even empty ones
        }
    }

    void endElement() override
    {
        if (_depth == 3 && _inField) {
            _inField = false;
            // A field without a key is not stored; fieldInvalid has already been set for it.
            if (!_key.isEmpty())
                fields.insert(_key, trimmedUnicode(_value));
        } else if (_depth == 2) {
            // Leaving any depth-2 element ends collection, so fields are taken only from inside
            // the first scoreboard.
            _inFirstScoreboard = false;
        }
        --_depth;
    }

    // Only text directly inside a field is kept; text inside a nested element, which is already
    // invalid, is skipped.
    bool wantsText() const override { return _inField && _depth == 3; }
    void text(QStringView piece) override { _value += piece; }

    [[nodiscard]] QStringView rootLocalName() const { return xml::localName(_rootName); }

    int scoreboards = 0;
    bool fieldInvalid = false;
    QHash<QString, QString> fields;

private:
    int _depth = 0;
    QString _rootName;
    bool _inFirstScoreboard = false;
    bool _inField = false;
    QString _key;
    QString _value;
};

} // namespace

ScoreboardBeingWrittenError::ScoreboardBeingWrittenError()
    : FormatError(u"PCS Pro is still writing the scoreboard file."_s)
{
}

PcsScoreSnapshotPtr PcsScoreSnapshot::parse(const QString &text)
{
    // Checked before any parsing: any text longer than the limit, or any DOCTYPE or ENTITY
    // declaration, is refused outright.
    if (text.size() > maxTextLength || declaresDocumentTypeOrEntity(text))
        throw FormatError(u"Invalid or oversized scoreboard XML."_s);

    ScoreboardCollector collected;
    try {
        xml::parse(text, collected);
    } catch (const xml::SyntaxError &) {
        // A syntax error is reported as the file being partly written rather than as bad XML.
        throw ScoreboardBeingWrittenError();
    } catch (const xml::NestingError &nesting) {
        // cutShort chooses between the two nesting errors, so callers can tell a nesting error
        // marked as cut short from any other.
        if (nesting.cutShort)
            throw ScoreboardCutShortError(u"XML nesting error: "_s + nesting.message);
        throw PlainError(u"XML nesting error: "_s + nesting.message);
    }

    if (collected.rootLocalName() != u"nvplay")
        throw FormatError(u"This is not PCS Pro scoreboard XML."_s);
    // Rejects both zero and several scoreboards under the root.
    if (collected.scoreboards != 1)
        throw FormatError(u"No scoreboard fields found."_s);
    // Checked only after the root and scoreboard count, so those errors take precedence over a bad
    // field.
    if (collected.fieldInvalid)
        throw FormatError(u"Invalid scoreboard field."_s);
    return fromFields(collected.fields);
}

} // namespace scoriva
