// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The Bluetooth card's raw message log at its limit: filling the log with 10000 messages, making
// the card with its list, and scrolling the list from the newest message to the oldest, frame by
// frame, offscreen. Prints wall-clock and CPU figures and how many lines the list had built.
#include "bench_util.h"
#include "app/screens/card_host.h"
#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"

#include <QGuiApplication>
#include <QQmlEngineExtensionPlugin>

#include <cstdio>

// Registers the statically linked QML plugin, so the card type named in the host's QML source
// below can be found.
Q_IMPORT_QML_PLUGIN(Scoriva_AppPlugin)

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {
// Eight payload prefixes, cycled by index: message i gets payloads[i % 8] followed by i, so
// message 9 is "WKT49" and message 0 is "BTR1270".
const char *payloads[] = {"BTR127", "WKT4", "OVS18", "BLS3", "B1S45", "B2S12", "RRQ54", "T1N"};

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    // This must be set before QGuiApplication is constructed, because the platform plugin is
    // chosen then; offscreen lets the card be built and drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    scoriva::test::prepareQuick();

    // No capture is given; the log is filled directly below instead of through received messages.
    PlayCricketBluetoothProbe probe(nullptr);
    BluetoothMessageLog &log = *probe.log();
    const QDateTime start = QDateTime::currentDateTime();

    QElapsedTimer timer;
    timer.start();
    double cpu = bench::threadCpuMs();
    for (int i = 0; i < 10000; ++i) {
        // Prepending puts each new message at the front, so message 9999 ends up first (the
        // newest) and message 0 last (the oldest), with timestamps 700 ms apart.
        log.prepend(BluetoothScoreboardMessage(QString::fromLatin1(payloads[i % 8]) + QString::number(i),
                                               start.addMSecs(i * 700)));
    }
    std::printf("fill the log with 10000 messages: %.2f ms wall, %.2f ms CPU\n", elapsedMs(timer),
                bench::threadCpuMs() - cpu);

    timer.restart();
    cpu = bench::threadCpuMs();
    // The timing covers both building the card from this QML and the settle that follows it.
    scoriva::test::CardHost host(
        u"BluetoothProbeCard { probe: window.probe; debuggerMode: true }"_s,
        QVariantMap{{u"probe"_s, QVariant::fromValue<QObject *>(&probe)}});
    host.settle();
    std::printf("make the card with its list and draw the first frame: %.1f ms wall, %.1f ms CPU, "
                "%lld lines built\n",
                elapsedMs(timer), bench::threadCpuMs() - cpu,
                qlonglong(host.allNamed(u"bluetoothLogLine"_s).size()));

    QQuickItem *list = host.named(u"bluetoothLogList"_s);
    QList<double> frames;
    QList<double> frameCpu;
    qsizetype mostLines = 0;
    timer.restart();
    const double scrollCpuStart = bench::threadCpuMs();
    // A step of about four lines a frame, as a fast wheel or a dragged scroll bar moves it.
    while (true) {
        const qreal y = list->property("contentY").toReal();
        // The largest valid contentY is contentHeight minus the view height plus originY; for
        // example, 280000 - 600 + 0 gives 279400.
        const qreal end = list->property("contentHeight").toReal() - list->height() +
                          list->property("originY").toReal();
        // A half-pixel tolerance stops the loop once the view is at the bottom, even when the
        // real-valued contentY falls just short of end.
        if (y >= end - 0.5)
            break;
        QElapsedTimer frame;
        frame.start();
        const double frameCpuStart = bench::threadCpuMs();
        // Each step adds 100 px but is clamped to end, so the last frame lands exactly on the
        // bottom.
        list->setProperty("contentY", std::min(end, y + 100));
        host.settle();
        frames << elapsedMs(frame);
        frameCpu << bench::threadCpuMs() - frameCpuStart;
        // The largest number of line delegates alive at any frame shows whether the list builds
        // only the lines near the view or all 10000.
        mostLines = std::max(mostLines, host.allNamed(u"bluetoothLogLine"_s).size());
    }
    const double scrollMs = elapsedMs(timer);
    const bench::Figures wall = bench::summarise(frames);
    const bench::Figures cpuFigures = bench::summarise(frameCpu);
    std::printf("scroll from the newest to the oldest message: %d frames, %.0f ms wall, %.0f ms CPU; "
                "per frame median %.2f ms (CPU %.2f ms), p95 %.2f ms (CPU %.2f ms); "
                "at most %lld lines built at once\n",
                wall.runs, scrollMs, bench::threadCpuMs() - scrollCpuStart, wall.medianMs,
                cpuFigures.medianMs, wall.p95Ms, cpuFigures.p95Ms, qlonglong(mostLines));
    bool oldestShown = false;
    for (QQuickItem *line : host.allNamed(u"bluetoothLogLine"_s))
        oldestShown = oldestShown || line->property("text").toString().endsWith(u"  BTR  1270"_s);
    std::printf("the oldest message is on screen at the end: %s\n", oldestShown ? "yes" : "no");
    return 0;
}
