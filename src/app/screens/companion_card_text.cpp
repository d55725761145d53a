// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "companion_card_text.h"

#include "features/score_sources/presentation/bluetooth_log_line.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace scoriva {

// Three cases: nothing received and not listening, listening with nothing received yet, or a
// snapshot to show.
QString CompanionCardText::bluetoothScoreLine(const QVariantMap &snapshot, bool listening)
{
    if (snapshot.isEmpty() && !listening)
        return u"Press “Start listening”, then connect the phone."_s;
    if (snapshot.isEmpty())
        return u"Waiting for the phone to send a complete score."_s;
    // Example: battingTeam "Lions", score "120/3", oversLabel "15.2" give "Lions 120/3 after 15.2
    // overs."
    return QString(snapshot.value(u"battingTeam"_s).toString() % u' ' %
                   snapshot.value(u"score"_s).toString() % u" after "_s %
                   snapshot.value(u"oversLabel"_s).toString() % u" overs."_s);
}

QString CompanionCardText::phoneInstructions(const QString &computerName)
{
    return QString(u"On your phone: open the match, then Match settings → External scoreboard → "
                   "Generic or Generic (Enhanced). Select “"_s %
                   computerName % u"”."_s);
}

// Example: 12 and 200 give "Raw messages (12 of up to 200)".
QString CompanionCardText::logTitle(int count, int limit)
{
    return u"Raw messages (%1 of up to %2)"_s.arg(count).arg(limit);
}

QString CompanionCardText::logTime(const QDateTime &receivedAt, bool use24HourClock)
{
    return BluetoothLogLine::time(receivedAt, use24HourClock);
}

QString CompanionCardText::logLine(const BluetoothScoreboardMessage &message, bool use24HourClock)
{
    return BluetoothLogLine::of(message, use24HourClock);
}

bool CompanionCardText::systemUses24HourClock()
{
    return BluetoothLogLine::systemUses24HourClock();
}

// Each option pairs a value with its label, which need not match it: "yellow" is labelled Amber,
// "default" Lumora.
QList<AppearanceOption> CompanionCardText::themeOptions()
{
    return {{u"default"_s, u"Lumora"_s}, {u"red"_s, u"Red"_s},
            {u"green"_s, u"Green"_s},    {u"yellow"_s, u"Amber"_s},
            {u"purple"_s, u"Purple"_s},  {u"monochrome"_s, u"Monochrome"_s}};
}

QList<AppearanceOption> CompanionCardText::layoutOptions()
{
    return {{u"detailed"_s, u"Detailed"_s},
            {u"compact"_s, u"Compact"_s},
            {u"minimal"_s, u"Minimal"_s}};
}

QList<AppearanceOption> CompanionCardText::scaleOptions()
{
    return {{u"standard"_s, u"Standard"_s}, {u"large"_s, u"Large"_s}};
}

// Each option becomes a map with the keys "value" and "label".
QVariantList CompanionCardText::optionList(const QList<AppearanceOption> &options)
{
    QVariantList list;
    list.reserve(options.size());
    for (const AppearanceOption &option : options)
        list.append(QVariantMap{{u"value"_s, option.value}, {u"label"_s, option.label}});
    return list;
}

namespace {
const QString noValue = u"—"_s;

// A missing or empty entry gives the dash as well, since an invalid QVariant reads as empty text.
QString textOrDash(const QVariant &value)
{
    const QString text = value.toString();
    return text.isEmpty() ? noValue : text;
}

// Used for the target and for a batter's or bowler's counts. A whole number is printed as one;
// failing that, a value that reads as a double is cut to its whole part (the text "145.9" gives
// 145); null, missing or unreadable gives the dash.
QString targetText(const QVariant &target)
{
    if (!target.isValid() || target.isNull())
        return noValue;
    bool ok = false;
    const qint64 whole = target.toLongLong(&ok);
    if (ok)
        return QString::number(whole);
    // A JSON number read back as a floating-point value.
    const double number = target.toDouble(&ok);
    return ok ? QString::number(qint64(number)) : noValue;
}
} // namespace

// Overs always come first and as given, with no dash when missing; every layout but "minimal" adds
// target, run rate and required rate.
QList<PreviewMetric> CompanionCardText::previewMetrics(const QVariantMap &snapshot,
                                                       QStringView layout)
{
    QList<PreviewMetric> metrics{{u"Overs"_s, snapshot.value(u"oversLabel"_s).toString()}};
    if (layout == u"minimal")
        return metrics;
    metrics.append({u"Target"_s, targetText(snapshot.value(u"target"_s))});
    metrics.append({u"Run rate"_s, textOrDash(snapshot.value(u"runRate"_s))});
    metrics.append({u"Required"_s, textOrDash(snapshot.value(u"requiredRate"_s))});
    return metrics;
}

namespace {
// "{name}*" on strike, then " {runs}" and " ({balls})" when known.
QString batterLine(const QVariantMap &snapshot, const QString &side)
{
    // `side` prefixes the keys: "left" reads leftName, leftStrike, leftRuns and leftBalls.
    // Example: "Ava", on strike, 34 runs, 20 balls give "Ava* 34 (20)"; balls appear only with
    // runs, and a blank name drops the batter.
    const QString name = snapshot.value(side + u"Name"_s).toString().trimmed();
    if (name.isEmpty())
        return {};
    QString line = name + (snapshot.value(side + u"Strike"_s).toBool() ? u"*"_s : QString());
    const QVariant runs = snapshot.value(side + u"Runs"_s);
    if (runs.isValid() && !runs.isNull()) {
        line += u' ' + targetText(runs);
        const QVariant balls = snapshot.value(side + u"Balls"_s);
        if (balls.isValid() && !balls.isNull())
            line += u" ("_s + targetText(balls) + u')';
    }
    return line;
}
} // namespace

// Only the detailed layout with a snapshot gets details: at most one line of batters and one of
// the bowler.
QStringList CompanionCardText::previewDetails(const QVariantMap &snapshot, QStringView layout)
{
    if (layout != u"detailed" || snapshot.isEmpty())
        return {};
    QStringList batters;
    for (const QString &side : {u"left"_s, u"right"_s}) {
        const QString line = batterLine(snapshot, side);
        if (!line.isEmpty())
            batters.append(line);
    }
    QString bowler = snapshot.value(u"bowlerName"_s).toString().trimmed();
    const QVariant runs = snapshot.value(u"bowlerRuns"_s);
    const QVariant wickets = snapshot.value(u"bowlerWickets"_s);
    // Figures need both wickets and runs, written wickets-runs, then overs if known: "Kai", 2, 31,
    // "4" give "Kai 2-31 (4)"; otherwise the name stands alone.
    if (!bowler.isEmpty() && runs.isValid() && !runs.isNull() && wickets.isValid() && !wickets.isNull()) {
        bowler += u' ' + targetText(wickets) + u'-' + targetText(runs);
        const QString overs = snapshot.value(u"bowlerOvers"_s).toString().trimmed();
        if (!overs.isEmpty())
            bowler += u" ("_s + overs + u')';
    }
    QStringList lines;
    if (!batters.isEmpty())
        lines.append(batters.join(u"   "_s));
    if (!bowler.isEmpty())
        lines.append(bowler);
    return lines;
}

QVariantList CompanionCardText::previewMetricList(const QVariantMap &snapshot, QStringView layout)
{
    QVariantList list;
    for (const PreviewMetric &metric : previewMetrics(snapshot, layout))
        list.append(QVariantMap{{u"label"_s, metric.label}, {u"value"_s, metric.value}});
    return list;
}

// Removes only the first "FormatException: ", wherever it stands: "FormatException: Invalid image
// data" gives "Invalid image data".
QString CompanionCardText::logoFailureText(QString description)
{
    const QLatin1StringView prefix("FormatException: ");
    const qsizetype at = description.indexOf(prefix);
    if (at >= 0)
        description.remove(at, prefix.size());
    return description;
}

// The media type before the first comma is not read; the image format comes from the decoded
// bytes. Any failure gives a null QImage.
QImage CompanionCardText::decodeDataUrlImage(QStringView dataUrl)
{
    const qsizetype comma = dataUrl.indexOf(u',');
    if (dataUrl.isEmpty() || comma < 0)
        return {};
    const QByteArray base64 = dataUrl.mid(comma + 1).toLatin1();
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    QImage image;
    if (!image.loadFromData(decoded.decoded))
        return {};
    return image;
}

} // namespace scoriva
