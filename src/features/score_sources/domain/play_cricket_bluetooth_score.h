// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Play-Cricket Scorer's Bluetooth scoreboard messages: the accumulator that turns the latest value
// of every field code into a score snapshot, and one received message as the raw log keeps it.
//
// A message is one payload of 3 to 512 UTF-16 code units: a three-character field code (letters
// taken case-insensitively) followed by the value text, which may carry character references and
// surrounding white space. The phone ("Generic" and "Generic (Enhanced)" scoreboards alike) sends
// one message per write.
#pragma once

#include "pcs_score_snapshot.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace scoriva {

class PlayCricketBluetoothScore
{
public:
    static constexpr qsizetype minPayloadLength = 3;
    static constexpr qsizetype maxPayloadLength = 512;

    PlayCricketBluetoothScore() = default;

    // Stores the payload's value under its code, or ignores the payload when its length or code
    // is not acceptable. Never fails. When the sides swap (the new batting team, "BTN", is the
    // current fielding team, "FTN") everything but the two team names is discarded: the
    // previous innings' batters, bowler, totals, overs and rates. A batting team that is only
    // renamed keeps its score.
    void add(const QString &payload);

    // A new snapshot built from the current values, or nullptr while the score is incomplete
    // (no batting or fielding team, equal team names, no total, or no valid overs). Computed
    // afresh on every call. Runs and wickets come from "BTR" and "BTW", or else from the total
    // "BTS" (see `readTotal`); a total without wickets keeps the wickets of the innings' last
    // total that had them.
    [[nodiscard]] PcsScoreSnapshotPtr snapshot() const;

    void clear();

    // The latest decoded and trimmed value of every code received, in the order the codes first
    // arrived.
    [[nodiscard]] QList<QPair<QString, QString>> values() const;
    // The value of `code` (three upper-case characters), or nullopt when none was received.
    [[nodiscard]] std::optional<QString> value(const QString &code) const;

    // Replaces the character references of a value, in five passes: "&#x{hex};", "&#{decimal};",
    // "&amp;", "&lt;", "&gt;". Each pass runs over the whole result of the one before and does
    // not rescan what it produced. A reference to a number beyond 0x10FFFF (or beyond a 64-bit
    // integer) becomes the empty text.
    [[nodiscard]] static QString decodeEntities(const QString &text);
    // The run rate of `runs` after `ballCount` balls: runs × 6 ÷ balls in double precision, with
    // exactly two decimals, a value exactly halfway rounded away from zero; empty for no balls.
    [[nodiscard]] static QString runRate(qint64 runs, qint64 ballCount);

    // The most wickets an innings can have.
    static constexpr qint64 maxWickets = 10;
    struct Total
    {
        std::optional<qint64> runs;
        std::optional<qint64> wickets;
    };
    // A "BTS" total: "{runs}/{wickets}", a bare "{runs}", or either followed by the other
    // innings after "&" ("123/4 & 0"), which is left out. Each number may carry a sign and
    // surrounding white space; one that does not read is absent. The phone may put the wickets
    // first ("5/245"): where the first number can be a count of wickets (0 to 10) and the second
    // cannot, they are read that way round; otherwise runs come first.
    [[nodiscard]] static Total readTotal(const QString &text);

private:
    [[nodiscard]] QString _text(const QString &code) const;
    [[nodiscard]] std::optional<qint64> _number(const QString &code) const;
    [[nodiscard]] std::optional<QPair<qint64, qint64>> _overs() const;
    struct BowlerFigures
    {
        qint64 runs;
        qint64 wickets;
        QString overs;
    };
    [[nodiscard]] std::optional<BowlerFigures> _bowlerFigures() const;
    [[nodiscard]] QString _rate() const;

    QList<QPair<QString, QString>> _values;
    QHash<QString, qsizetype> _index; // code -> position in _values
    // The wickets of the latest total ("BTS") of this innings that had them.
    std::optional<qint64> _knownWickets;
};

// One payload as the phone wrote it, with its local arrival time.
class BluetoothScoreboardMessage
{
public:
    BluetoothScoreboardMessage(QString payload, QDateTime receivedAt)
        : _payload(std::move(payload)), _receivedAt(std::move(receivedAt))
    {
    }

    // The payload exactly as received: not upper-cased, decoded or trimmed.
    [[nodiscard]] const QString &payload() const { return _payload; }
    [[nodiscard]] const QDateTime &receivedAt() const { return _receivedAt; }
    // The first three characters as received; empty when the payload is shorter than that.
    [[nodiscard]] QString field() const;
    // The payload from its fourth character on; the whole payload when it is shorter than three
    // characters.
    [[nodiscard]] QString value() const;

private:
    QString _payload;
    QDateTime _receivedAt;
};

} // namespace scoriva
