// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// ble-replay FILE: feeds a Bluetooth message log, as "Copy log" writes it (one payload a line,
// oldest first), to the program's accumulator and prints the snapshot's JSON form and signature,
// or "incomplete" when the messages do not make a complete score.
#include "tool_command.h"

#include "features/score_sources/domain/play_cricket_bluetooth_score.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace scoriva::tool {
namespace {

QCoro::Task<int> runBleReplay(QStringList args);

const Registration registration({
    u"ble-replay"_s,
    u"FILE"_s,
    u"replay a copied Bluetooth message log; print the score's JSON form and signature"_s,
    runBleReplay,
});

QCoro::Task<int> runBleReplay(QStringList args)
{
    if (args.size() != 1 || args.first().startsWith(u'-'))
        co_return usageError(u"ble-replay"_s, u"expected one FILE"_s);
    QFile file(args.first());
    if (!file.open(QIODevice::ReadOnly)) {
        err() << "Cannot read " << args.first() << ": " << file.errorString() << "\n";
        err().flush();
        co_return Failure;
    }
    const QByteArray content = file.readAll();
    // Lines as the log was copied; a file saved with Windows line ends reads the same. Bytes
    // that are not UTF-8 become replacement characters, as they do in the Bluetooth capture.
    QList<QByteArray> lines = content.split('\n');
    if (content.endsWith('\n'))
        lines.removeLast();
    PlayCricketBluetoothScore score;
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        score.add(QString::fromUtf8(line));
    }
    const PcsScoreSnapshotPtr snapshot = score.snapshot();
    if (!snapshot) {
        err() << "incomplete\n";
        err().flush();
        co_return Failure;
    }
    out() << QString::fromUtf8(snapshot->toJsonText()) << "\n" << snapshot->signature() << "\n";
    out().flush();
    co_return Success;
}

} // namespace
} // namespace scoriva::tool
