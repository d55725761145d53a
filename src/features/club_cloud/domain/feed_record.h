// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What one write of the club's live feed carries besides its lease: the score, the state of its
// source and how the displays show it. The repository adds the lease's members (ownerUid,
// sessionId, updatedAt, expiresAt, sequence) when it writes the record.
#pragma once

#include "features/score_sources/domain/pcs_score_snapshot.h"

#include <QJsonObject>
#include <QString>

namespace scoriva {

struct FeedRecord
{
    // The score; a record is written only with one.
    PcsScoreSnapshotPtr snapshot;
    // "live", or "file-error" while the PCS Pro file cannot be read.
    QString sourceStatus;
    // The displays' theme, layout and text size ("default", "detailed", "standard", ...).
    QString theme;
    QString layout;
    QString scale;

    // "{signature}|{source status}|{theme}|{layout}|{scale}": a write is due when it changes.
    [[nodiscard]] QString key() const;
    // The record's members this gives: "snapshot", "sourceStatus", "theme", "layout", "scale".
    [[nodiscard]] QJsonObject toJson() const;
};

} // namespace scoriva
