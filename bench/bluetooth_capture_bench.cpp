// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Times the application half of the Bluetooth capture per received message: the probe taking a
// message from its capture (log insertion, accumulator, listeners) with an empty log and with the
// log at its 10000-message cap, which must cost the same; and the accumulator with a snapshot read
// after every message of the recorded innings, as the home screen's listener does.
#include "bench_util.h"

#include "features/score_sources/domain/bluetooth_capture.h"
#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

// A capture that is listening and tells the messages it is handed.
class ListeningCapture : public BluetoothCapture
{
public:
    BluetoothCaptureState state() const override { return {BluetoothCaptureStatus::Listening, {}}; }
    BluetoothCaptureState start() override { return state(); }
    BluetoothCaptureState stop() override { return state(); }

    void tell(const QString &payload) { Q_EMIT messageReceived({payload, receivedAt}); }

private:
    const QDateTime receivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ListeningCapture capture;
    PlayCricketBluetoothProbe probe(&capture);
    // The capture answers at once, so the initialisation is over when the call returns.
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
        capture.tell(p);

    int counter = 0;
    const auto oneEvent = [&] { capture.tell(u"B1S"_s + QString::number(++counter % 1000)); };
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
