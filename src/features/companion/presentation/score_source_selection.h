// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Which score the companion shares: the PCS Pro scoreboard file's or the Play-Cricket Scorer
// phone's over Bluetooth, chosen by the user; the current score of the chosen source; and the
// source status the feed carries ("file-error" while the PCS Pro file cannot be read). Each is
// told when it changes, once both the score and the source status are taken.
#pragma once

#include "features/score_sources/domain/pcs_score_snapshot.h"

#include <QObject>
#include <QString>
#include <QStringView>
#include <QVariantMap>

#include <optional>

namespace scoriva {

class ScoreboardFileSource;

// The selected score source; stored in the preferences by name.
enum class CompanionScoreSource {
    pcsPro,               // "PCS Pro": the PCS Pro scoreboard file
    playCricketBluetooth, // "Play-Cricket Scorer": Play-Cricket Scorer over Bluetooth
};

// "pcsPro" or "playCricketBluetooth".
[[nodiscard]] QString companionScoreSourceName(CompanionScoreSource source);
// "PCS Pro" or "Play-Cricket Scorer".
[[nodiscard]] QString companionScoreSourceLabel(CompanionScoreSource source);
// The source of a stored name; nothing for any other text.
[[nodiscard]] std::optional<CompanionScoreSource> companionScoreSourceFromName(QStringView name);

class ScoreSourceSelection : public QObject
{
    Q_OBJECT
    // "pcsPro" or "playCricketBluetooth", and its label "PCS Pro" or "Play-Cricket Scorer".
    Q_PROPERTY(QString source READ sourceName NOTIFY sourceChanged)
    Q_PROPERTY(QString sourceLabel READ sourceLabel NOTIFY sourceChanged)
    // The current score: its JSON form with "score" ("{runs}/{wickets}") and "oversLabel"
    // ("{overs}.{balls}") added; empty while there is none.
    Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY snapshotChanged)
    Q_PROPERTY(QVariantMap snapshot READ snapshotMap NOTIFY snapshotChanged)

public:
    // `file` must outlive the selection.
    explicit ScoreSourceSelection(const ScoreboardFileSource &file, QObject *parent = nullptr);

    [[nodiscard]] CompanionScoreSource source() const { return _source; }
    [[nodiscard]] QString sourceName() const { return companionScoreSourceName(_source); }
    [[nodiscard]] QString sourceLabel() const { return companionScoreSourceLabel(_source); }
    [[nodiscard]] const PcsScoreSnapshotPtr &snapshot() const { return _snapshot; }
    [[nodiscard]] bool hasSnapshot() const { return _snapshot != nullptr; }
    [[nodiscard]] QVariantMap snapshotMap() const;
    // The Bluetooth capture's latest score, whatever the source.
    [[nodiscard]] const PcsScoreSnapshotPtr &bluetoothSnapshot() const { return _bluetoothSnapshot; }
    // The PCS Pro file's failure while it is the source; empty otherwise.
    [[nodiscard]] QString fileError() const;
    // "file-error" while the PCS Pro file could not be read at its last read and PCS Pro is the
    // source; "live".
    [[nodiscard]] const QString &sourceStatus() const { return _sourceStatus; }

    // Takes `source` with the current score of its own (the file's last, or the Bluetooth score
    // handed over with it).
    void select(CompanionScoreSource source, PcsScoreSnapshotPtr bluetoothSnapshot);
    // The file was read: its score becomes the current one while PCS Pro is the source.
    void takeFileScore();
    // The Bluetooth capture's current score, or none; the current one while Bluetooth is the
    // source.
    void updateBluetoothSnapshot(PcsScoreSnapshotPtr snapshot);

Q_SIGNALS:
    // source, sourceLabel
    void sourceChanged();
    // hasSnapshot, snapshot: another score (a read of an unchanged file tells nothing)
    void snapshotChanged();
    // sourceStatus: the file became unreadable or readable again, or the source changed with it
    void sourceStatusChanged();

private:
    // Takes the current score and the source status as they stand, then tells what changed.
    void _take(PcsScoreSnapshotPtr snapshot);

    const ScoreboardFileSource &_file;
    CompanionScoreSource _source = CompanionScoreSource::pcsPro;
    PcsScoreSnapshotPtr _snapshot;
    PcsScoreSnapshotPtr _bluetoothSnapshot;
    QString _sourceStatus;
};

} // namespace scoriva
