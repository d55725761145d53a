// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Feeds arbitrary bytes to the Bluetooth scoreboard accumulator as a message log: one payload a
// line, decoded from UTF-8 as the capture channel decodes a write (invalid bytes become
// replacement characters). After every payload the snapshot is built and checked: it never
// fails, and a snapshot it gives always holds two different team names, valid overs and a run
// rate with exactly two decimals.
#include "features/score_sources/domain/play_cricket_bluetooth_score.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

bool isRunRate(const QString &text)
{
    if (text.isEmpty())
        return true;
    qsizetype at = text.startsWith(u'-') ? 1 : 0;
    const qsizetype point = text.indexOf(u'.');
    if (point <= at || point != text.size() - 3)
        return false;
    for (qsizetype i = at; i < text.size(); ++i) {
        if (i != point && !text.at(i).isDigit())
            return false;
    }
    return true;
}

void check(const scoriva::PcsScoreSnapshotPtr &snapshot)
{
    if (!snapshot)
        return;
    if (snapshot->battingTeam.isEmpty() || snapshot->bowlingTeam.isEmpty() ||
        snapshot->battingTeam == snapshot->bowlingTeam || snapshot->battingTeam.size() > 509 ||
        snapshot->overs < 0 || snapshot->overs > 10000 || snapshot->balls < 0 ||
        snapshot->balls > 5 || !isRunRate(snapshot->runRate))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    scoriva::PlayCricketBluetoothScore score;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    for (const QByteArray &line : bytes.split('\n')) {
        const QString payload = QString::fromUtf8(line);
        const scoriva::BluetoothScoreboardMessage message(payload, at);
        if (message.field().size() + message.value().size() != payload.size() &&
            payload.size() >= 3)
            std::abort();
        score.add(payload);
        check(score.snapshot());
    }
    // The last score in the form the feed stores.
    if (const scoriva::PcsScoreSnapshotPtr last = score.snapshot()) {
        (void)last->signature();
        (void)last->toJsonText();
    }
    // The decoder on its own, over the whole input.
    (void)scoriva::PlayCricketBluetoothScore::decodeEntities(QString::fromUtf8(bytes));
    score.clear();
    if (!score.values().isEmpty() || score.snapshot())
        std::abort();
    return 0;
}
