// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Times the application half of the Bluetooth capture per received message: the probe taking a
// "data" event (log insertion, accumulator, listeners) with an empty log and with the log at its
// 10000-message cap, which must cost the same; and the accumulator with a snapshot read after
// every message of the recorded innings, as the home screen's listener does.
#include "bench_util.h"

#include "core/channel/capture_channel.h"
#include "core/channel/method_channel.h"
#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

QVariantMap dataEvent(const QString &payload)
{
    return {{u"type"_s, u"data"_s}, {u"payload"_s, payload}, {u"receivedAt"_s, qint64(1700000000000)}};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    MethodChannelHub hub;
    MethodChannel native(hub, capture::channelName(), ChannelEnd::Native);
    native.setMethodCallHandler([](const MethodCall &) {
        return MethodReply::success(QVariantMap{{u"status"_s, u"listening"_s}, {u"detail"_s, QString()}});
    });
    PlayCricketBluetoothProbe probe(hub);
    // The channel answers at once, so the initialisation is over when the call returns.
    probe.initialize();
    if (probe.status() != u"listening") {
        std::fprintf(stderr, "the probe did not initialise\n");
        return 1;
    }
    // A listener that reads the snapshot after every change, as the home screen's does.
    qsizetype snapshots = 0;
    QObject::connect(&probe, &PlayCricketBluetoothProbe::changed, &probe, [&] {
        if (probe.snapshot())
            ++snapshots;
    });
    for (const QString &p : {u"BTNTown"_s, u"FTNVillage"_s, u"BTR10"_s, u"BTW1"_s, u"OVB2.3"_s})
        native.send(u"event"_s, dataEvent(p));

    int counter = 0;
    const auto oneEvent = [&] {
        native.send(u"event"_s, dataEvent(u"B1S"_s + QString::number(++counter % 1000)));
    };
    probe.clear();
    const bench::Figures small = bench::measure(2000, [&] {
        oneEvent();
        if (probe.messageCount() > 100)
            probe.log()->clear();
    });
    bench::print("probe data event, log under 100", small);
    for (int i = 0; i < 10000; ++i)
        oneEvent();
    if (probe.messageCount() != 10000) {
        std::fprintf(stderr, "the log does not hold 10000 messages\n");
        return 1;
    }
    bench::print("probe data event, log at its 10000 cap", bench::measure(2000, oneEvent));

    QFile file(QStringLiteral(SCORIVA_SOURCE_DIR "/assets/samples/play_cricket_innings.log"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the recorded innings\n");
        return 1;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    QStringList payloads;
    for (const QByteArray &line : lines)
        payloads << QString::fromUtf8(line);
    const bench::Figures innings = bench::measure(50, [&] {
        PlayCricketBluetoothScore score;
        for (const QString &payload : std::as_const(payloads)) {
            score.add(payload);
            (void)score.snapshot();
        }
    });
    std::printf("recorded innings: %lld messages\n", static_cast<long long>(payloads.size()));
    bench::print("add + snapshot, whole innings", innings);
    std::printf("  per message: median %.4f ms\n", innings.medianMs / double(payloads.size()));
    return snapshots > 0 ? 0 : 1;
}
