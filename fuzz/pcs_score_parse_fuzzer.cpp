// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Feeds arbitrary bytes, decoded as the scoreboard reader decodes a file, to the scoreboard
// parser. Any outcome but a snapshot or one of the program's own failures is a finding.
#include "core/errors.h"
#include "features/score_sources/domain/pcs_score_snapshot.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                     qsizetype(size));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return 0; // the reader stops at invalid UTF-8 before parsing
    try {
        const scoriva::PcsScoreSnapshotPtr snapshot = scoriva::PcsScoreSnapshot::parse(text);
        // A snapshot from the file always meets the reader's limits: both teams named, or
        // neither (PCS Pro's "LED fields only" output).
        const auto inRange = [](qint64 v) { return v >= 0 && v <= 100000; };
        if (!snapshot || snapshot->battingTeam.isEmpty() != snapshot->bowlingTeam.isEmpty() ||
            snapshot->battingTeam.size() > 160 || snapshot->bowlingTeam.size() > 160 ||
            !inRange(snapshot->runs) ||
            !inRange(snapshot->wickets) || !inRange(snapshot->overs) || !inRange(snapshot->balls))
            std::abort();
        (void)snapshot->signature();
        (void)snapshot->toJsonText();
    } catch (const scoriva::ScorivaError &) {
        // every refusal is one of the program's own failures
    }
    return 0;
}
