// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The texts, choices, palettes and pictures of the Bluetooth and score cards, the log's lines,
// and the clipboard.
#include "screens/clipboard_text.h"
#include "screens/companion_cards.h"
#include "features/score_sources/presentation/bluetooth_message_log.h"
#include "screens/companion_card_text.h"
#include "screens/score_palette.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {
// The seconds are fixed at 41 so that the expected lines, which show only hours and minutes, prove
// the seconds are dropped.
QDateTime localTime(int hour, int minute)
{
    return QDateTime(QDate(2026, 6, 14), QTime(hour, minute, 41), Qt::LocalTime);
}

// Draws a solid image of the given size and wraps its PNG bytes as a Base64 data URL, so the
// decode tests can check that the size comes back.
QString pngDataUrl(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return u"data:image/png;base64,"_s + QString::fromLatin1(bytes.toBase64());
}
} // namespace

class CompanionCardTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a theme name and its five colours in the order panel, tile, main text,
    // secondary text, score figures. "default", an unknown name, an empty name and "Red" with a
    // capital letter all get the same Lumora set, so theme lookup is exact and case-sensitive.
    void palette_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QList<QRgb>>("colours");
        QTest::newRow("red") << u"red"_s
                             << QList<QRgb>{0x17090B, 0x281114, 0xFFF7F8, 0xDFC0C4, 0xDF4B57};
        QTest::newRow("green") << u"green"_s
                               << QList<QRgb>{0x08160F, 0x102319, 0xF3FFF7, 0xB9D9C6, 0x63D98B};
        QTest::newRow("yellow") << u"yellow"_s
                                << QList<QRgb>{0x171309, 0x261F0F, 0xFFFDF4, 0xD8CFAD, 0xF2C94C};
        QTest::newRow("purple") << u"purple"_s
                                << QList<QRgb>{0x100B1C, 0x1D1530, 0xFBF8FF, 0xC9BFDA, 0xB891FF};
        QTest::newRow("monochrome")
            << u"monochrome"_s << QList<QRgb>{0x050505, 0x171717, 0xFFFFFF, 0xC7C7C7, 0xFFFFFF};
        const QList<QRgb> lumora{0x0B1016, 0x131A22, 0xF9FDF2, 0xB0B8D3, 0x75ABC3};
        QTest::newRow("default") << u"default"_s << lumora;
        QTest::newRow("unknown") << u"blue"_s << lumora;
        QTest::newRow("empty") << QString() << lumora;
        QTest::newRow("case matters") << u"Red"_s << lumora;
    }

    void palette()
    {
        QFETCH(QString, theme);
        QFETCH(QList<QRgb>, colours);
        const ScorePalette palette = ScorePalette::forTheme(theme);
        const QList<QColor> actual{palette.panelBackground, palette.tileBackground,
                                   palette.mainText, palette.secondaryText, palette.scoreFigures};
        // QColor::fromRgb ignores a QRgb's alpha bits and makes the colour opaque, so the check
        // that alpha is 255 proves every palette colour is fully opaque.
        for (qsizetype i = 0; i < colours.size(); ++i) {
            QCOMPARE(actual[i], QColor::fromRgb(colours[i]));
            QCOMPARE(actual[i].alpha(), 255);
        }
        // The map's keys carry the member names, and each value must be the same colour as the
        // member.
        const QVariantMap map = palette.toMap();
        QCOMPARE(map.value(u"panelBackground"_s).value<QColor>(), palette.panelBackground);
        QCOMPARE(map.value(u"tileBackground"_s).value<QColor>(), palette.tileBackground);
        QCOMPARE(map.value(u"mainText"_s).value<QColor>(), palette.mainText);
        QCOMPARE(map.value(u"secondaryText"_s).value<QColor>(), palette.secondaryText);
        QCOMPARE(map.value(u"scoreFigures"_s).value<QColor>(), palette.scoreFigures);
    }

    // Without a snapshot the line depends on listening: it either waits or tells the user how to
    // start. With a snapshot the last score stays on the line even after capture has stopped.
    void scoreLine_data()
    {
        QTest::addColumn<QVariantMap>("snapshot");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("expected");
        const QVariantMap eastfield{{u"battingTeam"_s, u"Eastfield"_s}, {u"score"_s, u"127/4"_s},
                                    {u"oversLabel"_s, u"18.3"_s}};
        QTest::newRow("none, listening") << QVariantMap() << true
                                         << u"Waiting for the phone to send a complete score."_s;
        // Nothing can arrive while the capture is off: what to do instead.
        QTest::newRow("none, capture off") << QVariantMap() << false
                                           << u"Press “Start listening”, then connect the phone."_s;
        QTest::newRow("Eastfield") << eastfield << true << u"Eastfield 127/4 after 18.3 overs."_s;
        QTest::newRow("Eastfield, capture off since") << eastfield << false << u"Eastfield 127/4 after 18.3 overs."_s;
    }

    void scoreLine()
    {
        QFETCH(QVariantMap, snapshot);
        QFETCH(bool, listening);
        QFETCH(QString, expected);
        QCOMPARE(CompanionCardText::bluetoothScoreLine(snapshot, listening), expected);
    }

    // The "detailed" layout's batters and bowler under the preview's tiles, as the display page
    // draws them.
    void previewDetails_data()
    {
        QTest::addColumn<QVariantMap>("snapshot");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("lines");
        // With every field present, the detailed layout gives two lines. Batters show runs and
        // balls in parentheses, with an asterisk on the striker, and three spaces between the
        // batters. The bowler shows as wickets-runs with overs in parentheses.
        const QVariantMap full{{u"leftName"_s, u"A. Patel"_s}, {u"leftRuns"_s, 45}, {u"leftBalls"_s, 38},
                               {u"leftStrike"_s, true}, {u"rightName"_s, u"J. O'Neill"_s},
                               {u"rightRuns"_s, 12}, {u"rightBalls"_s, 9}, {u"rightStrike"_s, false},
                               {u"bowlerName"_s, u"S. Khan"_s}, {u"bowlerRuns"_s, 28},
                               {u"bowlerWickets"_s, 2}, {u"bowlerOvers"_s, u"3.3"_s}};
        QTest::newRow("detailed") << full << u"detailed"_s
                                  << QStringList{u"A. Patel* 45 (38)   J. O'Neill 12 (9)"_s, u"S. Khan 2-28 (3.3)"_s};
        // The compact and minimal layouts and an empty snapshot produce no detail lines at all.
        QTest::newRow("compact") << full << u"compact"_s << QStringList();
        QTest::newRow("minimal") << full << u"minimal"_s << QStringList();
        QTest::newRow("no score") << QVariantMap() << u"detailed"_s << QStringList();
        // Names alone give bare names. A strike flag on the side with no name adds nothing, and
        // bowler runs without wickets show no figures.
        QTest::newRow("names only") << QVariantMap{{u"leftName"_s, u"A"_s}, {u"rightStrike"_s, true},
                                                   {u"bowlerName"_s, u"B"_s}, {u"bowlerRuns"_s, 3}}
                                    << u"detailed"_s << QStringList{u"A"_s, u"B"_s};
        // Zero counts as a known value: runs of 0 give "C* 0" without parentheses because the
        // balls are missing, and 0 wickets with 0 runs give "D 0-0".
        QTest::newRow("runs without balls") << QVariantMap{{u"rightName"_s, u"C"_s}, {u"rightRuns"_s, 0},
                                                           {u"rightStrike"_s, true}, {u"bowlerName"_s, u"D"_s},
                                                           {u"bowlerRuns"_s, 0}, {u"bowlerWickets"_s, 0}}
                                            << u"detailed"_s << QStringList{u"C* 0"_s, u"D 0-0"_s};
    }

    void previewDetails()
    {
        QFETCH(QVariantMap, snapshot);
        QFETCH(QString, layout);
        QFETCH(QStringList, lines);
        QCOMPARE(CompanionCardText::previewDetails(snapshot, layout), lines);
    }

    void fixedTexts()
    {
        QCOMPARE(CompanionCardText::phoneInstructions(u"SCORER-PC"_s),
                 u"On your phone: open the match, then Match settings → External scoreboard → "
                 "Generic or Generic (Enhanced). Select “SCORER-PC”."_s);
        // The title is the count against the cap, with the count shown as given.
        QCOMPARE(CompanionCardText::logTitle(0, 10000), u"Raw messages (0 of up to 10000)"_s);
        QCOMPARE(CompanionCardText::logTitle(597, 10000), u"Raw messages (597 of up to 10000)"_s);
    }

    void logLine_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QDateTime>("receivedAt");
        QTest::addColumn<bool>("use24Hour");
        QTest::addColumn<QString>("expected");
        // The time comes first, then the column. The column is two spaces, the first three payload
        // characters, two spaces, then the rest, as in "BTR127" giving "  BTR  127".
        QTest::newRow("afternoon") << u"BTR127"_s << localTime(15, 7) << false
                                   << u"3:07 PM  BTR  127"_s;
        QTest::newRow("afternoon 24h") << u"BTR127"_s << localTime(15, 7) << true
                                       << u"15:07  BTR  127"_s;
        // Midnight's hour reads 12 AM and noon's reads 12 PM on the 12-hour clock. The 24-hour
        // clock pads the hour to two digits.
        QTest::newRow("midnight") << u"OVS0.0"_s << localTime(0, 5) << false
                                  << u"12:05 AM  OVS  0.0"_s;
        QTest::newRow("morning 24h") << u"OVS0.0"_s << localTime(9, 30) << true
                                     << u"09:30  OVS  0.0"_s;
        QTest::newRow("noon") << u"WKT"_s << localTime(12, 0) << false << u"12:00 PM  WKT  "_s;
        // A payload shorter than three characters is not split; it follows a seven-space gap, and
        // an empty payload leaves only that gap.
        QTest::newRow("two characters") << u"AB"_s << localTime(15, 7) << false
                                        << u"3:07 PM       AB"_s;
        QTest::newRow("empty payload") << QString() << localTime(15, 7) << false
                                       << u"3:07 PM       "_s;
        // The payload is kept as received: no trimming, no case change. "btr 12 " splits into
        // "btr" and " 12 ".
        QTest::newRow("kept as received") << u"btr 12 "_s << localTime(15, 7) << false
                                          << u"3:07 PM  btr   12 "_s;
        // A UTC time is shown in local time, so it gives the same line as the local one.
        QTest::newRow("from UTC") << u"BTR1"_s
                                  << localTime(15, 7).toUTC() << false << u"3:07 PM  BTR  1"_s;
    }

    void logLine()
    {
        QFETCH(QString, payload);
        QFETCH(QDateTime, receivedAt);
        QFETCH(bool, use24Hour);
        QFETCH(QString, expected);
        const BluetoothScoreboardMessage message(payload, receivedAt);
        QCOMPARE(CompanionCardText::logLine(message, use24Hour), expected);

        // The log's list model gives the same line, newest first.
        BluetoothMessageLog log;
        log.setUse24HourClock(use24Hour);
        log.prepend(BluetoothScoreboardMessage(u"OLD"_s, receivedAt));
        log.prepend(message);
        QCOMPARE(log.data(log.index(0), BluetoothMessageLog::LineRole).toString(), expected);
        QCOMPARE(log.roleNames().value(BluetoothMessageLog::LineRole), QByteArray("line"));
    }

    // Switching the clock changes every line's text and must emit exactly one dataChanged, not one
    // per row or none.
    void logClockSwitch()
    {
        BluetoothMessageLog log;
        log.setUse24HourClock(false);
        log.prepend(BluetoothScoreboardMessage(u"BTR1"_s, localTime(15, 7)));
        int changes = 0;
        connect(&log, &QAbstractItemModel::dataChanged, this, [&changes] { ++changes; });
        log.setUse24HourClock(true);
        QCOMPARE(changes, 1);
        QCOMPARE(log.data(log.index(0), BluetoothMessageLog::LineRole).toString(),
                 u"15:07  BTR  1"_s);
    }

    // Each row checks the option values and labels in order. Values and labels do not always
    // match: "default" is labelled "Lumora" and "yellow" "Amber".
    void options_data()
    {
        QTest::addColumn<QList<AppearanceOption>>("options");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("colour")
            << CompanionCardText::themeOptions()
            << QStringList{u"default"_s, u"red"_s,    u"green"_s,
                           u"yellow"_s,  u"purple"_s, u"monochrome"_s}
            << QStringList{u"Lumora"_s, u"Red"_s, u"Green"_s, u"Amber"_s, u"Purple"_s,
                           u"Monochrome"_s};
        QTest::newRow("layout") << CompanionCardText::layoutOptions()
                                << QStringList{u"detailed"_s, u"compact"_s, u"minimal"_s}
                                << QStringList{u"Detailed"_s, u"Compact"_s, u"Minimal"_s};
        QTest::newRow("text size") << CompanionCardText::scaleOptions()
                                   << QStringList{u"standard"_s, u"large"_s}
                                   << QStringList{u"Standard"_s, u"Large"_s};
    }

    void options()
    {
        QFETCH(QList<AppearanceOption>, options);
        QFETCH(QStringList, values);
        QFETCH(QStringList, labels);
        QCOMPARE(options.size(), values.size());
        // optionList turns each option into a map with "value" and "label" keys, in the same
        // order.
        const QVariantList list = CompanionCardText::optionList(options);
        for (qsizetype i = 0; i < options.size(); ++i) {
            QCOMPARE(options[i].value, values[i]);
            QCOMPARE(options[i].label, labels[i]);
            QCOMPARE(list[i].toMap().value(u"value"_s).toString(), values[i]);
            QCOMPARE(list[i].toMap().value(u"label"_s).toString(), labels[i]);
        }
    }

    void metrics_data()
    {
        QTest::addColumn<QVariantMap>("snapshot");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("expected");
        // The target arrives as the double 181.0, as JSON gives it, and must show as "181" without
        // a decimal part.
        const QVariantMap chase{{u"oversLabel"_s, u"18.3"_s},
                                {u"target"_s, 181.0}, // as read back from JSON
                                {u"runRate"_s, u"6.94"_s},
                                {u"requiredRate"_s, u"13.76"_s}};
        // An empty run rate counts as unknown, like the missing target and required rate, and each
        // shows as an em dash.
        const QVariantMap first{{u"oversLabel"_s, u"2.3"_s}, {u"runRate"_s, QString()}};
        const QStringList full{u"Overs=18.3"_s, u"Target=181"_s, u"Run rate=6.94"_s,
                               u"Required=13.76"_s};
        QTest::newRow("detailed") << chase << u"detailed"_s << full;
        QTest::newRow("compact") << chase << u"compact"_s << full;
        QTest::newRow("minimal") << chase << u"minimal"_s << QStringList{u"Overs=18.3"_s};
        // The minimal layout keeps only the overs, while compact, detailed and any unknown layout
        // name all give the four metrics.
        QTest::newRow("unknown layout") << chase << u"wide"_s << full;
        QTest::newRow("nothing known")
            << first << u"detailed"_s
            << QStringList{u"Overs=2.3"_s, u"Target=—"_s, u"Run rate=—"_s, u"Required=—"_s};
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the exact text shows an
        // integer target is formatted without passing through a double.
        QTest::newRow("integer target")
            << QVariantMap{{u"oversLabel"_s, u"0.0"_s}, {u"target"_s, qint64(9007199254740993)}}
            << u"compact"_s
            << QStringList{u"Overs=0.0"_s, u"Target=9007199254740993"_s, u"Run rate=—"_s,
                           u"Required=—"_s};
    }

    void metrics()
    {
        QFETCH(QVariantMap, snapshot);
        QFETCH(QString, layout);
        QFETCH(QStringList, expected);
        QStringList actual;
        for (const PreviewMetric &metric : CompanionCardText::previewMetrics(snapshot, layout))
            actual << metric.label + u'=' + metric.value;
        QCOMPARE(actual, expected);
        // The list form handed to QML has one entry per metric.
        QCOMPARE(CompanionCardText::previewMetricList(snapshot, layout).size(), expected.size());
    }

    void logoFailure_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expected");
        // Only the first "FormatException: " is removed, even when it sits inside the text, as
        // "Failed: x" shows. Other error texts, such as file system and bad-state ones, are kept
        // whole.
        QTest::newRow("format") << u"FormatException: This image is too detailed for a display "
                                   "logo. Choose a simpler image."_s
                                << u"This image is too detailed for a display logo. Choose a "
                                   "simpler image."_s;
        QTest::newRow("only the first") << u"FormatException: FormatException: x"_s
                                        << u"FormatException: x"_s;
        QTest::newRow("inside") << u"Failed: FormatException: x"_s << u"Failed: x"_s;
        QTest::newRow("file system kept")
            << u"FileSystemException: Cannot open file, path = '/a.png'"_s
            << u"FileSystemException: Cannot open file, path = '/a.png'"_s;
        QTest::newRow("state kept") << u"Bad state: closed"_s << u"Bad state: closed"_s;
    }

    void logoFailure()
    {
        QFETCH(QString, description);
        QFETCH(QString, expected);
        QCOMPARE(CompanionCardText::logoFailureText(description), expected);
    }

    // The displays card's two groups: the displays showing this feed (never filtered), and the
    // others whose name holds the filter, each in the list's (name) order.
    void displayGroups_data()
    {
        QTest::addColumn<bool>("showingFeed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("showing") << true << QString() << QStringList{u"Bar TV"_s, u"Pavilion"_s};
        QTest::newRow("showing, whatever the filter") << true << u"zzz"_s << QStringList{u"Bar TV"_s, u"Pavilion"_s};
        QTest::newRow("others") << false << QString() << QStringList{u"Nets 1"_s, u"nets 2"_s, u"Scorebox"_s};
        // The showing group ignores the filter. The other group keeps names holding the filter
        // trimmed and ignoring case, so " NETS " matches "Nets 1" and "nets 2". "Pavilion" gives
        // none there because that display is in the showing group. Both keep the input order.
        QTest::newRow("others by name, ignoring case") << false << u" NETS "_s
                                                       << QStringList{u"Nets 1"_s, u"nets 2"_s};
        QTest::newRow("inside a name") << false << u"ebo"_s << QStringList{u"Scorebox"_s};
        QTest::newRow("none") << false << u"Pavilion"_s << QStringList{};
    }

    void displayGroups()
    {
        QFETCH(bool, showingFeed);
        QFETCH(QString, filter);
        QFETCH(QStringList, names);
        QVariantList devices;
        for (const auto &[name, showing] : {std::pair{u"Bar TV"_s, true}, {u"Nets 1"_s, false}, {u"nets 2"_s, false},
                                            {u"Pavilion"_s, true}, {u"Scorebox"_s, false}})
            devices.append(QVariantMap{{u"name"_s, name}, {u"showsThisFeed"_s, showing}});
        QStringList actual;
        for (const QVariant &device : CompanionCards::displaysOf(devices, showingFeed, filter))
            actual << device.toMap().value(u"name"_s).toString();
        QCOMPARE(actual, names);
    }

    void dataUrl_data()
    {
        // The decoder reads whatever follows the first comma as Base64 and ignores the header.
        // Every failure, from a missing comma to bytes that are no picture, gives a null image.
        QTest::addColumn<QString>("dataUrl");
        QTest::addColumn<QSize>("size");
        QTest::newRow("png") << pngDataUrl(40, 20) << QSize(40, 20);
        QTest::newRow("any header") << u"x,"_s + pngDataUrl(3, 5).section(u',', 1) << QSize(3, 5);
        QTest::newRow("empty") << QString() << QSize();
        QTest::newRow("no comma") << u"data:image/png;base64"_s << QSize();
        QTest::newRow("nothing after the comma") << u"data:image/png;base64,"_s << QSize();
        QTest::newRow("not Base64") << u"data:image/png;base64,@@@@"_s << QSize();
        QTest::newRow("not a picture") << u"data:image/png;base64,aGVsbG8="_s << QSize();
        QTest::newRow("not Latin-1") << u"data:image/png;base64,ÿé€"_s << QSize();
        // The 22-character header leaves only 38 Base64 characters of the PNG, too few for a whole
        // image.
        QTest::newRow("cut short") << pngDataUrl(40, 20).left(60) << QSize();
    }

    void dataUrl()
    {
        QFETCH(QString, dataUrl);
        QFETCH(QSize, size);
        const QImage image = CompanionCardText::decodeDataUrlImage(dataUrl);
        // A default QSize is invalid, so rows with one expect a null image, and the others expect
        // exactly the encoded size.
        QCOMPARE(image.isNull(), !size.isValid());
        if (size.isValid())
            QCOMPARE(image.size(), size);
    }

    // copy must report success and leave the text unchanged on the system clipboard, newlines
    // included.
    void clipboard()
    {
        const QString text = u"A\nB\nC"_s;
        QVERIFY(ClipboardText::copy(text));
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
    }
};

QTEST_MAIN(CompanionCardTextTest)
#include "companion_card_text_test.moc"
