// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The Bluetooth card rendered offscreen with a real capture probe, whose native end is the
// runner's Bluetooth scoreboard receiver over a scripted GATT server that plays recorded phone
// messages (or no native end at all, as on a host without Bluetooth capture).
#include "bluetooth_scoreboard_receiver.h"
#include "scripted_gatt_backend.h"

#include "app/screens/card_host.h"
#include "common/await_task.h"
#include "screens/companion_card_text.h"
#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngineExtensionPlugin>
#include <QSysInfo>

#include <algorithm>
#include <optional>

Q_IMPORT_QML_PLUGIN(Scoriva_AppPlugin)

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::bluetooth::GattScript;
using scoriva::bluetooth::ScriptedGattBackend;
using scoriva::test::awaitTask;
using scoriva::test::CardHost;
using scoriva::test::waitUntil;

namespace {

// Every received message is stamped with this time through the receiver's clock, so the expected
// log lines are fixed. On a 12-hour clock it shows as "3:07 PM", as logLines expects.
const QDateTime arrival(QDate(2026, 6, 14), QTime(15, 7, 12), Qt::LocalTime);
// The score line while listening with no complete score yet, and also after Clear log while still
// listening.
const QString waiting = u"Waiting for the phone to send a complete score."_s;
// The score line whenever the capture is not listening and no score has arrived.
const QString captureOff = u"Press “Start listening”, then connect the phone."_s;

// Builds the scripted GATT server's play-list, one recorded payload per string, in the given
// order. With no payloads the server has nothing to send, which the state tests rely on.
GattScript script(const QStringList &payloads = {})
{
    GattScript script;
    script.interval = std::chrono::milliseconds(1);
    for (const QString &payload : payloads)
        script.recordedLog.push_back(payload.toStdString());
    return script;
}

// Reads the recorded innings as one payload per line. If the file cannot be opened it returns an
// empty list, which clearEmptiesLogAndScore rejects through its size check.
QStringList sampleInnings()
{
    QFile file(QStringLiteral(SCORIVA_SOURCE_DIR "/assets/samples/play_cricket_innings.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops blank lines and the empty piece after a final newline, so every entry
    // is a real payload.
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The capture as the home screen has it: the probe, and the runner's receiver as its native end
// (none: the capture is unavailable on this host).
struct Capture
{
    // With a script, the receiver runs over the scripted backend. With nullopt the probe gets a
    // null receiver, as on a host without capture. initialize is awaited here, so the probe's
    // state has settled before any card binds to it.
    explicit Capture(std::optional<GattScript> gatt)
    {
        if (gatt) {
            receiver = std::make_unique<BluetoothScoreboardReceiver>(
                std::make_unique<ScriptedGattBackend>(std::move(*gatt)));
            // Pins the time on every message so the log lines can be compared as text.
            receiver->setClock([] { return arrival.toMSecsSinceEpoch(); });
        }
        probe = std::make_unique<PlayCricketBluetoothProbe>(receiver.get());
        awaitTask(probe->initialize());
    }
    // Resets the probe before the receiver, because the probe was given the receiver's raw pointer
    // and must not outlive it.
    ~Capture()
    {
        probe.reset();
        receiver.reset();
    }

    // Null when the capture is unavailable.
    std::unique_ptr<BluetoothScoreboardReceiver> receiver;
    std::unique_ptr<PlayCricketBluetoothProbe> probe;
};

// The card's probe and debuggerMode are bound to window properties that are set as initial
// properties. The first settle lets the card's lists and layouts finish before a test reads them.
std::unique_ptr<CardHost> showCard(PlayCricketBluetoothProbe *probe, bool debuggerMode)
{
    auto host = std::make_unique<CardHost>(
        u"BluetoothProbeCard { probe: window.probe; debuggerMode: window.debuggerMode }"_s,
        QVariantMap{{u"probe"_s, QVariant::fromValue<QObject *>(probe)},
                    {u"debuggerMode"_s, debuggerMode}});
    host->settle();
    return host;
}

// The log lines the card has built, top to bottom.
QStringList shownLines(CardHost &host)
{
    // The search may return delegates that are not shown. Hidden ones are dropped, and the rest
    // are sorted by their position in the scene, so the result reads top to bottom whatever order
    // the search gives.
    QList<QQuickItem *> lines = host.allNamed(u"bluetoothLogLine"_s);
    lines.removeIf([](QQuickItem *line) { return !line->isVisible(); });
    std::sort(lines.begin(), lines.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
    });
    QStringList texts;
    for (QQuickItem *line : lines)
        texts << line->property("text").toString();
    return texts;
}

// Waits both for listening and for busy to end, since a listening probe can still be finishing its
// start. The settle lets the card's bindings show the new state.
void startListening(CardHost &host, PlayCricketBluetoothProbe &probe)
{
    host.press(u"Start listening"_s);
    waitUntil([&probe] { return probe.listening() && !probe.busy(); });
    host.settle();
}

} // namespace

class BluetoothProbeCardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fonts and the Material style must be in place before the first card is created.
    void initTestCase() { scoriva::test::prepareQuick(); }

    void partsShownByDebuggerMode_data()
    {
        QTest::addColumn<bool>("debuggerMode");
        QTest::newRow("debugger mode off") << false;
        QTest::newRow("debugger mode on") << true;
    }

    // Both capture buttons stay visible whatever the mode; only the log's title, box and buttons
    // follow debuggerMode. The phone instructions stay hidden because the capture is not
    // listening.
    void partsShownByDebuggerMode()
    {
        QFETCH(bool, debuggerMode);
        Capture capture(script());
        auto host = showCard(capture.probe.get(), debuggerMode);
        for (const QString &always : {u"bluetoothStatusChip"_s, u"bluetoothScoreLine"_s})
            QVERIFY2(host->shows(always), qPrintable(always));
        // The capture is off: the card says how to start it rather than wait for the phone.
        QCOMPARE(host->text(u"bluetoothScoreLine"_s), captureOff);
        QVERIFY(host->control(u"Start listening"_s)->isVisible());
        QVERIFY(host->control(u"Stop"_s)->isVisible());
        QCOMPARE(host->control(u"Clear log"_s)->isVisible(), debuggerMode);
        QCOMPARE(host->control(u"Copy log"_s)->isVisible(), debuggerMode);
        QCOMPARE(host->shows(u"bluetoothLogTitle"_s), debuggerMode);
        QCOMPARE(host->shows(u"bluetoothLogBox"_s), debuggerMode);
        QVERIFY(!host->shows(u"phoneInstructions"_s));
    }

    // With no messages, both log buttons are disabled, the placeholder replaces the list, and the
    // title counts 0 against the cap of 10000.
    void emptyLog()
    {
        Capture capture(script());
        auto host = showCard(capture.probe.get(), true);
        QVERIFY(!host->control(u"Clear log"_s)->isEnabled());
        QVERIFY(!host->control(u"Copy log"_s)->isEnabled());
        QVERIFY(host->shows(u"bluetoothLogEmpty"_s));
        QCOMPARE(host->text(u"bluetoothLogEmpty"_s), u"No Bluetooth score messages received yet."_s);
        QCOMPARE(host->text(u"bluetoothLogTitle"_s), u"Raw messages (0 of up to 10000)"_s);
        QVERIFY(!host->shows(u"bluetoothLogList"_s));
        QQuickItem *box = host->named(u"bluetoothLogBox"_s);
        // The empty box still takes the dark theme's highest surface colour.
        QCOMPARE(box->property("color").value<QColor>(),
                 LumoraTheme::darkColors().surfaceContainerHighest);
    }

    // Each row gives a capture state with the chip text, the enabled state of Start and Stop, and
    // whether the phone instructions show.
    void captureStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<bool>("startEnabled");
        QTest::addColumn<bool>("stopEnabled");
        QTest::addColumn<bool>("instructions");
        QTest::newRow("stopped") << u"stopped"_s << u"stopped"_s << true << false << false;
        // This row returns before the chip is read, so its empty chip text is never compared.
        QTest::newRow("busy, not listening") << u"busy"_s << QString() << false << false << false;
        QTest::newRow("listening") << u"listening"_s << u"Listening"_s << false << true << true;
        QTest::newRow("error") << u"error"_s << u"error"_s << true << false << false;
        QTest::newRow("unavailable") << u"unavailable"_s << u"unavailable"_s << true << false
                                     << false;
    }

    void captureStates()
    {
        QFETCH(QString, state);
        QFETCH(QString, chip);
        QFETCH(bool, startEnabled);
        QFETCH(bool, stopEnabled);
        QFETCH(bool, instructions);
        GattScript gatt = script();
        if (state == u"error")
            gatt.startAdvertisingFailure = "The adapter is off.";
        // "unavailable" builds the capture with no receiver. The other states share a scripted
        // one.
        Capture capture(state == u"unavailable" ? std::nullopt : std::optional(gatt));
        PlayCricketBluetoothProbe &probe = *capture.probe;
        auto host = showCard(&probe, false);
        // While the start runs, the card as it is when the probe says it is busy.
        struct Seen
        {
            bool start;
            bool stop;
            bool instructions;
        };
        std::optional<Seen> whileBusy;
        // Records the card only the first time the probe is busy and not yet listening. host->card
        // as the context ends the connection together with the card.
        connect(&probe, &PlayCricketBluetoothProbe::changed, host->card, [&] {
            if (probe.busy() && !probe.listening() && !whileBusy) {
                whileBusy = Seen{host->control(u"Start listening"_s)->isEnabled(),
                                 host->control(u"Stop"_s)->isEnabled(),
                                 host->shows(u"phoneInstructions"_s)};
            }
        });
        if (state == u"busy") {
            host->press(u"Start listening"_s);
            // Shows that the busy phase is reported while press() processes its events.
            QVERIFY(whileBusy);
            QVERIFY(!whileBusy->start);
            QVERIFY(!whileBusy->stop);
            QVERIFY(!whileBusy->instructions);
            return;
        }
        if (state == u"listening") {
            startListening(*host, probe);
        } else if (state == u"error") {
            host->press(u"Start listening"_s);
            waitUntil([&probe] { return probe.status() == u"error" && !probe.busy(); });
        } else if (state == u"unavailable") {
            // Pressing "Start listening" changes nothing on the card.
            const QString detail = probe.detail();
            host->press(u"Start listening"_s);
            waitUntil([&probe] { return !probe.busy(); });
            QCOMPARE(probe.status(), u"unavailable"_s);
            QCOMPARE(host->text(u"bluetoothDetail"_s), detail);
        }
        host->settle();
        QQuickItem *statusChip = host->named(u"bluetoothStatusChip"_s);
        QCOMPARE(statusChip->property("text").toString(), chip);
        QCOMPARE(statusChip->property("iconName").toString(),
                 chip == u"Listening" ? u"bluetooth-connected"_s : u"bluetooth"_s);
        // Trouble in the error colour, as the status card shows the same failure.
        QCOMPARE(statusChip->property("tint").value<QColor>() == LumoraTheme::darkColors().error,
                 state == u"error" || state == u"unavailable");
        QCOMPARE(host->text(u"bluetoothDetail"_s), probe.detail());
        QCOMPARE(host->control(u"Start listening"_s)->isEnabled(), startEnabled);
        QCOMPARE(host->control(u"Stop"_s)->isEnabled(), stopEnabled);
        QCOMPARE(host->shows(u"phoneInstructions"_s), instructions);
        // Nothing arrives in these scripts, so the score line only tells apart listening from not
        // listening.
        QCOMPARE(host->text(u"bluetoothScoreLine"_s), state == u"listening" ? waiting : captureOff);
        if (instructions) {
            // The instructions name this machine's host name, the name the phone is told to
            // select.
            QCOMPARE(host->text(u"phoneInstructions"_s),
                     u"On your phone: open the match, then Match settings → External scoreboard "
                     "→ Generic or Generic (Enhanced). Select “"_s +
                         QSysInfo::machineHostName() + u"”."_s);
        }
    }

    // Stopping the capture hides the instructions and gives the Start and Stop buttons their
    // stopped states again.
    void instructionsGoWhenListeningStops()
    {
        Capture capture(script());
        PlayCricketBluetoothProbe &probe = *capture.probe;
        auto host = showCard(&probe, false);
        startListening(*host, probe);
        QVERIFY(host->shows(u"phoneInstructions"_s));
        host->press(u"Stop"_s);
        waitUntil([&probe] { return !probe.listening(); });
        host->settle();
        QVERIFY(!host->shows(u"phoneInstructions"_s));
        QVERIFY(host->control(u"Start listening"_s)->isEnabled());
        QVERIFY(!host->control(u"Stop"_s)->isEnabled());
    }

    // The log shows newest first, so the three payloads A, B, C appear as C, B, A. Copy log gives
    // them oldest first, one per line, and raises exactly one snackbar lasting 4000.
    void copyGivesOldestFirst()
    {
        Capture capture(script({u"A"_s, u"B"_s, u"C"_s}));
        PlayCricketBluetoothProbe &probe = *capture.probe;
        auto host = showCard(&probe, true);
        QSignalSpy snackbars(host->card, SIGNAL(snackbar(QString, int)));
        startListening(*host, probe);
        waitUntil([&probe] { return probe.messageCount() == 3; });
        host->settle();
        // The time is formatted with the log's own clock setting, so the expectation holds on any
        // locale.
        const QString time = CompanionCardText::logTime(arrival, probe.log()->use24HourClock());
        QCOMPARE(shownLines(*host), (QStringList{time + u"       C"_s, time + u"       B"_s,
                                                 time + u"       A"_s}));
        QCOMPARE(host->text(u"bluetoothLogTitle"_s), u"Raw messages (3 of up to 10000)"_s);
        QVERIFY(!host->shows(u"bluetoothLogEmpty"_s));
        // A short log keeps the box within the 260 that a full log reaches exactly.
        QVERIFY(host->named(u"bluetoothLogBox"_s)->height() <= 260);

        // Clearing first means the comparison cannot pass on text left by an earlier test.
        QGuiApplication::clipboard()->clear();
        host->press(u"Copy log"_s);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"A\nB\nC"_s);
        QCOMPARE(snackbars.count(), 1);
        QCOMPARE(snackbars.at(0).at(0).toString(), u"Bluetooth log copied."_s);
        QCOMPARE(snackbars.at(0).at(1).toInt(), 4000);
    }

    // The line is "3:07 PM" followed by the column. A payload like "BTR127" splits into "BTR" and
    // "127", each preceded by two spaces. A two-character payload fills the whole seven-character
    // gap. A bare field ends with its two spaces.
    void logLines_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("line");
        QTest::newRow("field and value") << u"BTR127"_s << u"  BTR  127"_s;
        QTest::newRow("two characters") << u"AB"_s << u"       AB"_s;
        QTest::newRow("field alone") << u"WKT"_s << u"  WKT  "_s;
    }

    void logLines()
    {
        QFETCH(QString, payload);
        QFETCH(QString, line);
        Capture capture(script({payload}));
        PlayCricketBluetoothProbe &probe = *capture.probe;
        // The 12-hour clock is set before the card is shown, so every row starts with "3:07 PM"
        // whatever the locale.
        probe.log()->setUse24HourClock(false);
        auto host = showCard(&probe, true);
        startListening(*host, probe);
        waitUntil([&probe] { return probe.messageCount() == 1; });
        host->settle();
        QCOMPARE(shownLines(*host), QStringList{u"3:07 PM"_s + line});
        QQuickItem *shown = host->named(u"bluetoothLogLine"_s);
        // Log lines are read-only text that can still be selected with the mouse.
        QVERIFY(shown->property("readOnly").toBool());
        QVERIFY(shown->property("selectByMouse").toBool());
    }

    void clearEmptiesLogAndScore()
    {
        // Plays the whole recorded innings and waits for every message, so the snapshot is the
        // innings' last complete score.
        const QStringList innings = sampleInnings();
        // Fails clearly if the sample could not be read, instead of passing on an empty script.
        QVERIFY(innings.size() > 100);
        Capture capture(script(innings));
        PlayCricketBluetoothProbe &probe = *capture.probe;
        auto host = showCard(&probe, true);
        startListening(*host, probe);
        waitUntil([&probe, &innings] { return probe.messageCount() == innings.size(); });
        host->settle();
        const PcsScoreSnapshotPtr snapshot = probe.snapshot();
        QVERIFY(snapshot);
        QCOMPARE(host->text(u"bluetoothScoreLine"_s),
                 QString(snapshot->battingTeam + u' ' + snapshot->score() + u" after "_s +
                         snapshot->oversLabel() + u" overs."_s));

        // Clear log empties both the messages and the score. Capture is still listening, so the
        // line goes back to "waiting" and not to the start hint.
        host->press(u"Clear log"_s);
        host->settle();
        QCOMPARE(host->text(u"bluetoothScoreLine"_s), waiting);
        QCOMPARE(host->text(u"bluetoothLogTitle"_s), u"Raw messages (0 of up to 10000)"_s);
        QVERIFY(host->shows(u"bluetoothLogEmpty"_s));
        QVERIFY(!host->control(u"Clear log"_s)->isEnabled());
        QVERIFY(!host->control(u"Copy log"_s)->isEnabled());
    }

    void fullLogBuildsOnlyVisibleLines()
    {
        // No receiver is needed; messages are put straight into the probe's log.
        Capture capture(std::nullopt);
        PlayCricketBluetoothProbe &probe = *capture.probe;
        // Prepends 10500 messages against a cap of 10000. BTR10499 ends on top, and BTR500 is the
        // oldest kept, since 10500 − 10000 = 500 drops BTR0 to BTR499.
        for (int i = 0; i < 10500; ++i)
            probe.log()->prepend(BluetoothScoreboardMessage(u"BTR"_s + QString::number(i), arrival));
        // The prepends go past the probe, so its changed signal is raised here for anything bound
        // to the probe.
        Q_EMIT probe.changed();
        auto host = showCard(&probe, true);
        QCOMPARE(host->text(u"bluetoothLogTitle"_s), u"Raw messages (10000 of up to 10000)"_s);
        QCOMPARE(host->named(u"bluetoothLogBox"_s)->height(), 260.0);
        const QStringList first = shownLines(*host);
        QVERIFY(!first.isEmpty());
        QVERIFY(first.constFirst().endsWith(u"BTR  10499"_s));
        // Fewer than 60 built delegates out of 10000 rows shows that the list only creates what is
        // in or near its 260-high box.
        QVERIFY2(host->allNamed(u"bluetoothLogLine"_s).size() < 60,
                 "the list builds only the lines in and near its box");

        QQuickItem *list = host->named(u"bluetoothLogList"_s);
        // positionViewAtEnd is called by name on the list item, which scrolls to the oldest kept
        // message.
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        host->settle();
        QVERIFY(shownLines(*host).constLast().endsWith(u"BTR  500"_s));
        QVERIFY(host->allNamed(u"bluetoothLogLine"_s).size() < 60);
    }

    void keyboardAndNames()
    {
        Capture capture(script({u"A"_s}));
        PlayCricketBluetoothProbe &probe = *capture.probe;
        auto host = showCard(&probe, true);
        // Before listening, only Start is enabled, so it is the only stop for Tab.
        QCOMPARE(host->tabOrder(), QStringList{u"Start listening"_s});
        startListening(*host, probe);
        waitUntil([&probe] { return probe.messageCount() == 1; });
        host->settle();
        // The log list takes the focus too, for scrolling with the keys: its current line.
        QCOMPARE(host->tabOrder(),
                 (QStringList{u"Stop"_s, u"Clear log"_s, u"Copy log"_s,
                              CompanionCardText::logLine(probe.log()->at(0),
                                                         probe.log()->use24HourClock())}));
        QQuickItem *stop = host->control(u"Stop"_s);
        // Tab focus makes visualFocus true, so the keyboard user can see which control Return will
        // press.
        stop->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(stop->property("visualFocus").toBool());
        // Return on the focused Stop stops the capture just as Space does in press().
        QTest::keyClick(host->window, Qt::Key_Return);
        waitUntil([&probe] { return !probe.listening(); });
    }
};

QTEST_MAIN(BluetoothProbeCardTest)
#include "bluetooth_probe_card_test.moc"
