// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "play_cricket_bluetooth_score.h"

#include "core/text.h"

#include <charconv>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// Only the ten ASCII digits count, so other Unicode digits such as Arabic-Indic ones are rejected
// wherever this is used.
bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Any base other than 16 is read as decimal; -1 marks a character that is not a digit of the base,
// which ends the digit run in replaceNumericReferences.
int digitValue(QChar c, int base)
{
    if (base == 16)
        return hexDigitValue(c);
    return isAsciiDigit(c) ? c.unicode() - u'0' : -1;
}

// The digits of `digits` in `base` as a number, or nullopt when it does not fit a signed 64-bit
// integer. `digits` holds only valid digits.
std::optional<qint64> parseDigits(QStringView digits, int base)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (const QChar c : digits) {
        const int d = digitValue(c, base);
        // Checks before multiplying that value * base + d stays within qint64: with base 10 and
        // value 922337203685477580, a digit 8 or 9 would pass the maximum, so the function gives
        // up instead of wrapping.
        if (value > (max - d) / base)
            return std::nullopt;
        value = value * base + d;
    }
    return value;
}

// The text of one code point (a surrogate pair above U+FFFF), or the empty text for a number
// that is not a code point.
QString codePointText(std::optional<qint64> number)
{
    // A number the digits could not hold arrives as nullopt and, like one above U+10FFFF, turns
    // the whole reference into the empty text; parseDigits never yields a negative number, so no
    // lower bound is checked.
    if (!number || *number > 0x10FFFF)
        return QString();
    const auto codePoint = static_cast<char32_t>(*number);
    if (codePoint <= 0xFFFF)
        return QString(QChar(static_cast<char16_t>(codePoint)));
    // Above U+FFFF the code point is split into two UTF-16 units, e.g. 0x1F600 into 0xD83D then
    // 0xDE00.
    const QChar pair[2] = {QChar(QChar::highSurrogate(codePoint)),
                           QChar(QChar::lowSurrogate(codePoint))};
    return QString(pair, 2);
}

// One numeric pass: every `prefix` + one or more digits of `base` + ";" is replaced, left to
// right, without rescanning the replacement.
QString replaceNumericReferences(const QString &text, QStringView prefix, int base)
{
    qsizetype at = text.indexOf(prefix);
    // Returns the input untouched when the prefix never occurs, so the common case builds no new
    // string.
    if (at < 0)
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    const qsizetype n = text.size();
    while (at >= 0) {
        out += QStringView(text).mid(from, at - from);
        const qsizetype digitsStart = at + prefix.size();
        qsizetype end = digitsStart;
        // Takes as many digits of the base as follow; for the prefix "&#" an "x" stops the run at
        // once, so hexadecimal references are left as they are in the decimal pass.
        while (end < n && digitValue(text.at(end), base) >= 0)
            ++end;
        // A reference needs at least one digit and a closing ";" right after them: "&#65;" becomes
        // "A", while "&#65 " or "&#;" is copied unchanged.
        if (end > digitsStart && end < n && text.at(end) == u';') {
            out += codePointText(
                parseDigits(QStringView(text).mid(digitsStart, end - digitsStart), base));
            from = end + 1;
        } else {
            // Every prefix begins with "&", so writing that one character and resuming just after
            // it copies an unmatched prefix as it stood, and the search goes on from the next
            // character.
            out += u'&';
            from = at + 1;
        }
        at = text.indexOf(prefix, from);
    }
    out += QStringView(text).mid(from);
    return out;
}

// "^\d{1,6}$"
std::optional<qint64> smallNumber(const QString &value)
{
    // At most six digits, so the accumulation below cannot overflow; a sign, an inner space or an
    // empty value gives nullopt, as does "1234567".
    if (value.isEmpty() || value.size() > 6)
        return std::nullopt;
    qint64 number = 0;
    for (const QChar c : value) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        number = number * 10 + (c.unicode() - u'0');
    }
    return number;
}

// An integer with an optional leading sign, surrounding white space ignored.
std::optional<qint64> signedInteger(QStringView part)
{
    const QString trimmed = trimmedUnicode(part);
    QStringView digits(trimmed);
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    // Accumulate negatively so that the most negative 64-bit integer fits too.
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (const QChar c : digits) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        const int d = c.unicode() - u'0';
        if (value < (min + d) / 10)
            return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart: "9223372036854775808" without a minus sign
        // accumulates to it and is rejected here rather than negated.
        if (value == min)
            return std::nullopt;
        value = -value;
    }
    return value;
}

// Counts the ASCII digits of `text` from `from` on.
qsizetype digitRun(QStringView text, qsizetype from)
{
    qsizetype end = from;
    while (end < text.size() && isAsciiDigit(text.at(end)))
        ++end;
    return end - from;
}

QString twoDecimals(double value)
{
    const double magnitude = std::fabs(value);
    // Works on the magnitude so that the tie test and the rounding behave the same for negative
    // values, the sign being put back afterwards.
    const double thousandths = magnitude * 1000.0;
    // An exact tie (the value's third decimal is a 5 with nothing after it) rounds away from
    // zero; every other value is rounded correctly by to_chars.
    if (thousandths < 9007199254740992.0 && thousandths == std::floor(thousandths) &&
        std::fma(magnitude, 1000.0, -thousandths) == 0.0 && std::fmod(thousandths, 10.0) == 5.0) {
        // E.g. 2.125: thousandths 2125 is whole, the fma shows magnitude × 1000 was exact, and
        // 2125 mod 10 is 5, so hundredths = (2125 + 5) / 10 = 213 gives "2.13"; to_chars would
        // round that exact binary tie to even, "2.12". The bound of 2^53 keeps the integer cast
        // exact.
        const auto hundredths = (static_cast<qint64>(thousandths) + 5) / 10;
        const QString text = QString::number(hundredths / 100) + u'.' +
                             QString::number(hundredths % 100).rightJustified(2, u'0');
        return value < 0 ? u'-' + text : text;
    }
    // 400 bytes hold any double in fixed notation with two decimals; the largest finite double has
    // 309 integer digits.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // A small negative value such as -0.001 rounds to "-0.00"; it is shown without the sign.
    if (text == u"-0.00")
        text = u"0.00"_s;
    return text;
}

} // namespace

// ---- PlayCricketBluetoothScore ------------------------------------------------------------------

void PlayCricketBluetoothScore::add(const QString &payload)
{
    // Payloads shorter than 3 or longer than 512 code units are dropped silently, as are codes
    // with anything but ASCII letters and digits; lower-case letters are folded, so "btn" and
    // "BTN" share one slot.
    if (payload.size() < minPayloadLength || payload.size() > maxPayloadLength)
        return;
    const QString code = payload.left(3).toUpper();
    if (code.size() != 3)
        return;
    for (const QChar c : code) {
        if (!isAsciiDigit(c) && !(c.unicode() >= u'A' && c.unicode() <= u'Z'))
            return;
    }
    // Entities are decoded before trimming, so a space written as "&#32;" at either end is trimmed
    // away too.
    const QString value = trimmedUnicode(decodeEntities(payload.mid(3)));

    if (code == u"BTN") {
        // Reads the stored batting team before this payload overwrites it below, since the test
        // needs both the old and the new name; the first BTN ever received has no previous value
        // and clears nothing.
        const auto previous = this->value(code);
        if (previous && *previous != value && value == _text(u"FTN"_s)) {
            // The sides swap: the fielding side bats now, so everything but the two team names
            // belongs to the innings that has ended. A batting side that is merely renamed keeps
            // its score: the phone sends nothing again until it changes.
            QList<QPair<QString, QString>> kept;
            for (const auto &entry : std::as_const(_values)) {
                if (entry.first == u"BTN" || entry.first == u"FTN")
                    kept.append(entry);
            }
            // Dropping entries shifts their positions, so the index is rebuilt from the kept list,
            // and the remembered wickets of the ended innings are forgotten as well.
            _values = kept;
            _index.clear();
            for (qsizetype i = 0; i < _values.size(); ++i)
                _index.insert(_values.at(i).first, i);
            _knownWickets.reset();
        }
    } else if (code == u"BTS") {
        // A total whose wickets read is remembered, so that a later bare total such as "130" can
        // still give a snapshot; a total without wickets leaves the remembered count alone.
        if (const auto wickets = readTotal(value).wickets)
            _knownWickets = wickets;
    }

    // An existing code keeps its first position and only its value changes; a new code goes to the
    // end, so values() keeps first-arrival order.
    const auto found = _index.constFind(code);
    if (found != _index.constEnd()) {
        _values[*found].second = value;
    } else {
        _index.insert(code, _values.size());
        _values.append({code, value});
    }
}

void PlayCricketBluetoothScore::clear()
{
    _values.clear();
    _index.clear();
    _knownWickets.reset();
}

QList<QPair<QString, QString>> PlayCricketBluetoothScore::values() const
{
    return _values;
}

std::optional<QString> PlayCricketBluetoothScore::value(const QString &code) const
{
    const auto found = _index.constFind(code);
    if (found == _index.constEnd())
        return std::nullopt;
    return _values.at(*found).second;
}

PcsScoreSnapshotPtr PlayCricketBluetoothScore::snapshot() const
{
    const QString battingTeam = _text(u"BTN"_s);
    const QString bowlingTeam = _text(u"FTN"_s);
    const Total total = readTotal(_text(u"BTS"_s));
    // Separate runs and wickets fields win over the combined total: BTR "120" with BTS "118/3" and
    // no BTW gives 120 runs and 3 wickets.
    auto runs = _number(u"BTR"_s);
    if (!runs)
        runs = total.runs;
    auto wickets = _number(u"BTW"_s);
    if (!wickets)
        wickets = total.wickets;
    // The remembered count fills in only when the total read its runs but no wickets; a missing or
    // unreadable total leaves wickets absent and the snapshot null.
    if (!wickets && total.runs)
        wickets = _knownWickets; // a bare total: the wickets stay as they were
    const auto overs = _overs();
    if (battingTeam.isEmpty() || bowlingTeam.isEmpty() || battingTeam == bowlingTeam || !runs ||
        !wickets || !overs)
        return nullptr;

    auto snapshot = std::make_shared<PcsScoreSnapshot>();
    snapshot->battingTeam = battingTeam;
    snapshot->bowlingTeam = bowlingTeam;
    snapshot->runs = *runs;
    snapshot->wickets = *wickets;
    snapshot->overs = overs->first;
    snapshot->balls = overs->second;
    // The rate is worked from the normalised overs: 4 overs 3 balls are 27 balls, so 45 runs give
    // 45 × 6 ÷ 27 = "10.00".
    snapshot->runRate = runRate(*runs, overs->first * 6 + overs->second);
    snapshot->target = _number(u"BTT"_s);
    snapshot->runsRequired = _number(u"RRQ"_s);
    snapshot->leftName = _text(u"B1N"_s);
    snapshot->leftRuns = _number(u"B1S"_s);
    snapshot->leftBalls = _number(u"B1B"_s);
    // Only the exact text "1" marks the striker; anything else, or no value, is false.
    snapshot->leftStrike = _text(u"B1K"_s) == u"1";
    snapshot->rightName = _text(u"B2N"_s);
    snapshot->rightRuns = _number(u"B2S"_s);
    snapshot->rightBalls = _number(u"B2B"_s);
    snapshot->rightStrike = _text(u"B2K"_s) == u"1";
    snapshot->bowlerName = _text(u"F1N"_s);
    // Bowler figures are all-or-nothing: an F1S text that does not match leaves runs, wickets and
    // overs all empty.
    if (const auto figures = _bowlerFigures()) {
        snapshot->bowlerRuns = figures->runs;
        snapshot->bowlerWickets = figures->wickets;
        snapshot->bowlerOvers = figures->overs;
    }
    snapshot->requiredRate = _rate();
    return snapshot;
}

QString PlayCricketBluetoothScore::decodeEntities(const QString &text)
{
    if (!text.contains(u'&'))
        return text;
    // The hexadecimal pass comes first, so a "&#x…;" that the decimal pass produces (from
    // "&#38;#x41;") stays as text.
    QString out = replaceNumericReferences(text, u"&#x", 16);
    out = replaceNumericReferences(out, u"&#", 10);
    // "&amp;" is replaced before "&lt;" and "&gt;", so "&amp;lt;" ends as "<".
    out.replace(u"&amp;"_s, u"&"_s);
    out.replace(u"&lt;"_s, u"<"_s);
    out.replace(u"&gt;"_s, u">"_s);
    return out;
}

QString PlayCricketBluetoothScore::runRate(qint64 runs, qint64 ballCount)
{
    // No balls bowled means no rate rather than a division by zero; overs "0" or "0.0" give the
    // empty text.
    if (ballCount == 0)
        return QString();
    return twoDecimals(static_cast<double>(runs) * 6.0 / static_cast<double>(ballCount));
}

QString PlayCricketBluetoothScore::_text(const QString &code) const
{
    return value(code).value_or(QString());
}

std::optional<qint64> PlayCricketBluetoothScore::_number(const QString &code) const
{
    return smallNumber(_text(code));
}

PlayCricketBluetoothScore::Total PlayCricketBluetoothScore::readTotal(const QString &text)
{
    // The other innings may follow the total after "&" ("123/4 & 0"): only the part before it
    // counts.
    QStringView score(text);
    // Cuts at the first "&", so "123/4 & 0" reads as "123/4"; only the first two parts of the
    // split are used, so in "1/2/3" the 3 is ignored.
    if (const qsizetype other = score.indexOf(u'&'); other >= 0)
        score = score.left(other);
    const auto parts = score.split(u'/');
    Total total;
    total.runs = signedInteger(parts.at(0));
    if (parts.size() < 2)
        return total;
    total.wickets = signedInteger(parts.at(1));
    // The phone writes the total as the scorer's display shows it, so it may put the wickets
    // first ("5/245"). Where only the first number can be a count of wickets, that is how it
    // reads; otherwise runs come first.
    const auto canBeWickets = [](const std::optional<qint64> &n) {
        return n && *n >= 0 && *n <= maxWickets;
    };
    // Swaps only when the first number is 0 to 10 and the second read but is not: "5/245" becomes
    // 245 runs for 5 wickets, "3/4" stays 3 runs for 4 wickets, and "245/5" is left as it is.
    if (canBeWickets(total.runs) && total.wickets && !canBeWickets(total.wickets))
        std::swap(total.runs, total.wickets);
    return total;
}

std::optional<QPair<qint64, qint64>> PlayCricketBluetoothScore::_overs() const
{
    // "^\d{1,4}(\.\d)?$"
    const QString text = _text(u"OVB"_s);
    const qsizetype digits = digitRun(text, 0);
    if (digits < 1 || digits > 4)
        return std::nullopt;
    // At most four digits, so toLongLong cannot fail or overflow here.
    qint64 overs = text.left(digits).toLongLong();
    qint64 balls = 0;
    if (digits != text.size()) {
        // Exactly one ball digit may follow the point: "12.3" reads, while "12.", "12.34" or
        // "12,3" give nullopt.
        if (text.size() != digits + 2 || text.at(digits) != u'.' ||
            !isAsciiDigit(text.at(digits + 1)))
            return std::nullopt;
        balls = text.at(digits + 1).unicode() - u'0';
    }
    // A sixth ball completes the over: "12.6" is read as 13 overs 0 balls; 7 to 9 balls are
    // rejected.
    if (balls == 6) {
        overs += 1;
        balls = 0;
    } else if (balls > 6) {
        return std::nullopt;
    }
    return QPair<qint64, qint64>(overs, balls);
}

std::optional<PlayCricketBluetoothScore::BowlerFigures>
PlayCricketBluetoothScore::_bowlerFigures() const
{
    // "^(\d+)/(\d+) \((\d+(?:\.\d)?)\)$"
    const QString text = _text(u"F1S"_s);
    const QStringView view(text);
    qsizetype at = 0;
    // Walks the text by hand: "31/2 (6.4)" gives 31 runs, 2 wickets and the overs text "6.4".
    const qsizetype runsDigits = digitRun(view, at);
    if (runsDigits == 0)
        return std::nullopt;
    const QStringView runsText = view.mid(at, runsDigits);
    at += runsDigits;
    if (at >= view.size() || view.at(at) != u'/')
        return std::nullopt;
    ++at;
    const qsizetype wicketsDigits = digitRun(view, at);
    if (wicketsDigits == 0)
        return std::nullopt;
    const QStringView wicketsText = view.mid(at, wicketsDigits);
    at += wicketsDigits;
    if (view.mid(at, 2) != u" (")
        return std::nullopt;
    at += 2;
    const qsizetype oversStart = at;
    const qsizetype oversDigits = digitRun(view, at);
    if (oversDigits == 0)
        return std::nullopt;
    at += oversDigits;
    // The ball part is optional; in "6.)" the point is not skipped, so the ')' check below fails
    // and the figures are rejected.
    if (at + 1 < view.size() && view.at(at) == u'.' && isAsciiDigit(view.at(at + 1)))
        at += 2;
    const qsizetype oversEnd = at;
    if (at + 1 != view.size() || view.at(at) != u')')
        return std::nullopt;
    // The digit runs have no length limit, so they go through the overflow check; a number beyond
    // qint64 rejects the whole figures.
    const auto runs = parseDigits(runsText, 10);
    const auto wickets = parseDigits(wicketsText, 10);
    if (!runs || !wickets)
        return std::nullopt;
    return BowlerFigures{*runs, *wickets, view.mid(oversStart, oversEnd - oversStart).toString()};
}

QString PlayCricketBluetoothScore::_rate() const
{
    // "^\d+(?:\.\d+)?$"
    const QString text = _text(u"RRR"_s);
    // The rate text is kept verbatim when it is digits, optionally followed by a point and more
    // digits: "7.25" and "7" pass, while ".5", "7." and "7.2x" give the empty text.
    const qsizetype whole = digitRun(text, 0);
    if (whole == 0)
        return QString();
    if (whole == text.size())
        return text;
    if (text.at(whole) != u'.')
        return QString();
    const qsizetype fraction = digitRun(text, whole + 1);
    if (fraction == 0 || whole + 1 + fraction != text.size())
        return QString();
    return text;
}

// ---- BluetoothScoreboardMessage -----------------------------------------------------------------

QString BluetoothScoreboardMessage::field() const
{
    return _payload.size() < 3 ? QString() : _payload.left(3);
}

QString BluetoothScoreboardMessage::value() const
{
    return _payload.size() < 3 ? _payload : _payload.mid(3);
}

} // namespace scoriva
