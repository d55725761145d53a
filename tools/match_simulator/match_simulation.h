// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A plausible limited-overs match, one delivery at a time, for the demo and the tests: two
// innings of the given length, batters who face, score and get out, bowlers who bowl their
// overs, extras, strike changes, a target and a result. The same seed always gives the same
// match. The state is written as the fields of PCS Pro's scoreboard file.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <optional>

namespace scoriva::simulator {

// The fields of a scoreboard file, in the order they are written.
using ScoreboardFields = QList<QPair<QString, QString>>;

class MatchSimulation
{
public:
    struct Options
    {
        quint32 seed = 1;
        int oversPerInnings = 20; // 1 to 50
    };

    // What one step did.
    enum class Step {
        Delivery,     // a ball was bowled
        InningsBreak, // the second innings opened (no ball)
        NewMatch,     // a new match opened (no ball)
        Waiting,      // the match is over; the result stands for a few steps
    };

    explicit MatchSimulation(Options options);

    // Advances the match by one step.
    Step advance();

    // What the last step did, in a few words ("S. Khan to A. Patel, FOUR").
    [[nodiscard]] const QString &commentary() const { return _commentary; }

    // The current state as scoreboard fields (both innings' keys, PCS Pro's spelling).
    [[nodiscard]] ScoreboardFields fields() const;
    // The same as a complete scoreboard file.
    [[nodiscard]] QByteArray document() const;

    // The state, for tests and the command's output.
    [[nodiscard]] int matchNumber() const { return _matchNumber; } // from 1
    [[nodiscard]] int inningsNumber() const { return _inningsNumber; } // 1 or 2
    [[nodiscard]] bool matchOver() const { return _matchOver; }
    [[nodiscard]] bool inningsOver() const;
    [[nodiscard]] const QString &battingTeam() const;
    [[nodiscard]] const QString &bowlingTeam() const;
    [[nodiscard]] int runs() const { return _innings.runs; }
    [[nodiscard]] int wickets() const { return _innings.wickets; }
    [[nodiscard]] int legalBalls() const { return _innings.legalBalls; }
    [[nodiscard]] std::optional<int> target() const;
    [[nodiscard]] int oversPerInnings() const { return _options.oversPerInnings; }
    [[nodiscard]] const QString &result() const { return _result; } // empty until the match is over
    // One line: "Greenfield CC 127/4 (18.3 ov) S. Khan to A. Patel, FOUR".
    [[nodiscard]] QString summary() const;

    // "{runs}.{two decimals}" of runs per six balls, halves rounded away from zero.
    [[nodiscard]] static QString rate(qint64 runs, qint64 balls);

private:
    struct Batter
    {
        QString name;
        int runs = 0;
        int balls = 0;
    };
    struct Bowler
    {
        QString name;
        int runs = 0;
        int wickets = 0;
        int balls = 0;
    };
    struct Innings
    {
        int battingSide = 0; // index into _teams
        int runs = 0;
        int wickets = 0;
        int legalBalls = 0;
        int extras = 0;
        QList<Batter> batters; // in batting order; the first two open
        int left = 0;          // batting-order index of the batter shown on the left
        int right = 1;
        bool leftOnStrike = true;
        QList<Bowler> bowlers; // the fielding side's bowlers
        int bowler = 0;        // index into bowlers: bowls the next ball
        int shownBowler = 0;   // index into bowlers: bowled the last ball (shown until the next)
        QString lastBall;
    };

    void startMatch();
    void startInnings(int battingSide);
    void bowlOne();
    void endOfOver();
    void finishMatchIfDone();
    [[nodiscard]] int nextBowler() const;
    [[nodiscard]] Batter &striker();
    [[nodiscard]] int maxOversPerBowler() const;

    Options _options;
    QRandomGenerator _random;
    QStringList _teams;                 // the two sides of the current match
    QList<QStringList> _players;        // each side's eleven, in batting order
    int _matchNumber = 0;
    int _inningsNumber = 1;
    int _firstInningsRuns = 0;
    bool _matchOver = false;
    int _waitingSteps = 0;
    Innings _innings;
    QString _commentary;
    QString _result;
};

} // namespace scoriva::simulator
