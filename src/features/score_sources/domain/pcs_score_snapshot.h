// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The normalised live score of one moment of a match, as both score sources build it.
#pragma once

#include "core/errors.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

namespace scoriva {

class PcsScoreSnapshot;
// Snapshots are immutable and shared by reference; the holder of the newest one replaces it.
using PcsScoreSnapshotPtr = std::shared_ptr<const PcsScoreSnapshot>;

// The JSON form with its keys in their fixed order.
using OrderedJsonObject = QList<QPair<QString, QJsonValue>>;

class PcsScoreSnapshot
{
public:
    QString battingTeam;
    QString bowlingTeam;
    qint64 runs = 0;
    qint64 wickets = 0;
    qint64 overs = 0;
    qint64 balls = 0;
    std::optional<qint64> target;
    std::optional<qint64> runsRequired;
    QString leftName;
    std::optional<qint64> leftRuns;
    std::optional<qint64> leftBalls;
    bool leftStrike = false;
    QString rightName;
    std::optional<qint64> rightRuns;
    std::optional<qint64> rightBalls;
    bool rightStrike = false;
    QString bowlerName;
    std::optional<qint64> bowlerRuns;
    std::optional<qint64> bowlerWickets;
    QString bowlerOvers;
    QString runRate;
    QString requiredRate;

    // The form stored in the live feed: keys in field order, absent values and empty texts
    // (other than the team names) left out, never null.
    [[nodiscard]] OrderedJsonObject toJson() const;
    [[nodiscard]] QJsonObject toJsonObject() const;
    // Compact JSON text with the keys in field order.
    [[nodiscard]] QByteArray toJsonText() const;
    // The change key: "key=value" entries of the JSON form joined with "|".
    [[nodiscard]] QString signature() const;
    // Field by field: snapshots that are equal have the same signature.
    [[nodiscard]] bool operator==(const PcsScoreSnapshot &other) const = default;
    // "{runs}/{wickets}"
    [[nodiscard]] QString score() const;
    // "{overs}.{balls}"
    [[nodiscard]] QString oversLabel() const;

    // Checks and parses the text of a PCS Pro scoreboard file.
    // Throws FormatError, or PlainError for the XML parser's nesting errors; a text that reads as
    // half-written throws one of them that is also a HalfWrittenScoreboard.
    [[nodiscard]] static PcsScoreSnapshotPtr parse(const QString &text);
    // Applies the field table to the key/value map of a scoreboard. Throws FormatError. Both
    // team names may be empty (PCS Pro's "LED fields only" output names no team) as long as the
    // innings counts hold the score; one name without the other counts as no match open.
    [[nodiscard]] static PcsScoreSnapshotPtr fromFields(const QHash<QString, QString> &fields);
};

// A scoreboard text as a file caught in the middle of PCS Pro's rewrite reads (PCS Pro rewrites
// its file in place): not well-formed, or ended with elements still open. The next read normally
// finds the file whole again.
class HalfWrittenScoreboard
{
public:
    virtual ~HalfWrittenScoreboard() = default;
};

// Not well-formed XML: "PCS Pro is still writing the scoreboard file.".
class ScoreboardBeingWrittenError : public FormatError, public HalfWrittenScoreboard
{
public:
    ScoreboardBeingWrittenError();
};

// Ended with elements still open: the parser's own words ("XML nesting error: Missing </…>").
class ScoreboardCutShortError : public PlainError, public HalfWrittenScoreboard
{
public:
    using PlainError::PlainError;
};

// Compact JSON text of an ordered object (keys kept in the given order).
[[nodiscard]] QByteArray orderedJsonText(const OrderedJsonObject &object);

} // namespace scoriva
