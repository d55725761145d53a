// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "match_simulation.h"

#include <QXmlStreamWriter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace scoriva::simulator {

namespace {

// Each list is a batting order: indexes 0 and 1 open, and startInnings takes the last five names
// as the bowlers.
const QStringList greenfield = {
    u"A. Patel"_s,  u"J. O'Neill"_s,  u"T. Hughes"_s, u"M. Ahmed"_s,  u"R. Clarke"_s, u"D. Foster"_s,
    u"S. Brennan"_s, u"K. Walsh"_s,   u"L. Murray"_s, u"P. Singh"_s,  u"C. Doyle"_s,
};
const QStringList riverside = {
    u"B. Ellis"_s,  u"G. Turner"_s, u"N. Fraser"_s, u"H. Reid"_s,  u"E. Shaw"_s,   u"W. Barker"_s,
    u"I. Lowe"_s,   u"F. Nash"_s,   u"S. Khan"_s,   u"O. Price"_s, u"Z. Malik"_s,
};

// Chances per thousand deliveries.
struct Outcome
{
    // kind decides which counters bowlOne changes. runs is read only for Runs; the single extra
    // run of Wide, NoBall and LegBye is added by bowlOne itself.
    enum Kind { Runs, Wicket, Wide, NoBall, LegBye } kind;
    int runs;
    int weight;
};
// The weights add up to 1000, so a pick in [0, 1000) always lands on an entry. For example, pick
// 650 gives 650-330=320, then 320-280=40, and 40<80 selects two runs.
const Outcome outcomes[] = {
    {Outcome::Runs, 0, 330},  {Outcome::Runs, 1, 280},   {Outcome::Runs, 2, 80},
    {Outcome::Runs, 3, 15},   {Outcome::Runs, 4, 110},   {Outcome::Runs, 6, 40},
    {Outcome::Wicket, 0, 50}, {Outcome::Wide, 1, 40},    {Outcome::NoBall, 1, 15},
    {Outcome::LegBye, 1, 40},
};

// "caught" appears twice, so it is drawn two times in five.
const QStringList dismissals = {u"bowled"_s, u"caught"_s, u"caught"_s, u"lbw"_s, u"stumped"_s};

QString oversText(int balls)
{
    // For example, 111 balls gives "18.3".
    return QString::number(balls / 6) + u'.' + QString::number(balls % 6);
}

} // namespace

MatchSimulation::MatchSimulation(Options options)
    : _options(options), _random(options.seed)
{
    // Out-of-range values are clamped, for example 0 to 1 and 80 to 50, which keeps the ball limit
    // and maxOversPerBowler at least 1.
    _options.oversPerInnings = std::clamp(_options.oversPerInnings, 1, 50);
    // The first match is set up at once, so _matchNumber is 1 and Greenfield bats first.
    startMatch();
}

QString MatchSimulation::rate(qint64 runs, qint64 balls)
{
    if (balls <= 0)
        return u"0.00"_s;
    // This computes runs*6/balls in hundredths, adding half a unit before the integer division.
    // For example, 127 runs off 111 balls gives 152511/222 = 686, so "6.86"; 1 run off 400 balls
    // is exactly 1.5 hundredths and gives 1600/800 = 2, so "0.02".
    const qint64 hundredths = (runs * 600 * 2 + balls) / (balls * 2);
    return QString::number(hundredths / 100) + u'.' +
           QString::number(hundredths % 100).rightJustified(2, u'0');
}

void MatchSimulation::startMatch()
{
    // Odd match numbers let Greenfield bat first, so the sides alternate from match to match.
    ++_matchNumber;
    // The sides take turns to bat first.
    const bool greenfieldFirst = _matchNumber % 2 == 1;
    _teams = greenfieldFirst ? QStringList{u"Greenfield CC"_s, u"Riverside Town"_s}
                             : QStringList{u"Riverside Town"_s, u"Greenfield CC"_s};
    _players = greenfieldFirst ? QList<QStringList>{greenfield, riverside}
                               : QList<QStringList>{riverside, greenfield};
    _inningsNumber = 1;
    _firstInningsRuns = 0;
    _matchOver = false;
    // Resetting this here gives each new result its full run of Waiting steps.
    _waitingSteps = 0;
    _result.clear();
    startInnings(0);
}

void MatchSimulation::startInnings(int battingSide)
{
    // A fresh Innings puts the counters back to zero, the openers at indexes 0 and 1, the left
    // batter on strike and lastBall empty.
    _innings = Innings();
    _innings.battingSide = battingSide;
    for (const QString &name : _players[battingSide])
        _innings.batters.append(Batter{name, 0, 0});
    // The fielding side's last five bowl, the eleventh opening with the tenth.
    const QStringList &fielders = _players[1 - battingSide];
    // With eleven fielders this takes indexes 10 down to 6, so bowlers[0] is the last name in the
    // list. The side needs at least five players.
    for (qsizetype i = fielders.size() - 1; i >= fielders.size() - 5; --i)
        _innings.bowlers.append(Bowler{fielders[i], 0, 0, 0});
    _innings.bowler = 0;
}

const QString &MatchSimulation::battingTeam() const
{
    return _teams[_innings.battingSide];
}

const QString &MatchSimulation::bowlingTeam() const
{
    return _teams[1 - _innings.battingSide];
}

std::optional<int> MatchSimulation::target() const
{
    if (_inningsNumber == 2)
        return _firstInningsRuns + 1;
    return std::nullopt;
}

bool MatchSimulation::inningsOver() const
{
    // For example, 20 overs per innings ends the innings after 120 legal balls, with wides and
    // no-balls not counted.
    if (_innings.wickets >= 10 || _innings.legalBalls >= _options.oversPerInnings * 6)
        return true;
    return _inningsNumber == 2 && _innings.runs >= _firstInningsRuns + 1;
}

int MatchSimulation::maxOversPerBowler() const
{
    // This is the ceiling of overs/5, so the five bowlers can always cover the innings: 20 overs
    // gives 4, 7 gives 2 and 1 gives 1.
    return (_options.oversPerInnings + 4) / 5;
}

MatchSimulation::Batter &MatchSimulation::striker()
{
    return _innings.batters[_innings.leftOnStrike ? _innings.left : _innings.right];
}

MatchSimulation::Step MatchSimulation::advance()
{
    if (_matchOver) {
        // _waitingSteps goes from 0 to 1–4 on the next four calls, each returning Waiting with the
        // result; the fifth call starts the next match.
        if (++_waitingSteps < 5) {
            _commentary = _result;
            return Step::Waiting;
        }
        startMatch();
        _commentary = u"New match: "_s + _teams[0] + u" v "_s + _teams[1] + u", "_s + _teams[0] +
                      u" bat first"_s;
        return Step::NewMatch;
    }
    // Only the first innings reaches this check, because the end of the second sets _matchOver,
    // which is handled above. The break step bowls no ball.
    if (inningsOver()) {
        // The first innings' runs are saved before startInnings replaces _innings.
        _firstInningsRuns = _innings.runs;
        _inningsNumber = 2;
        startInnings(1);
        _commentary = u"Innings break: "_s + battingTeam() + u" need "_s +
                      QString::number(_firstInningsRuns + 1) + u" to win"_s;
        return Step::InningsBreak;
    }
    // The ball is bowled before the end check, so the final delivery's commentary gets the result
    // appended to it.
    bowlOne();
    finishMatchIfDone();
    return Step::Delivery;
}

void MatchSimulation::bowlOne()
{
    Innings &in = _innings;
    // This is recorded before endOfOver can change in.bowler, so the scoreboard keeps showing who
    // bowled this ball.
    in.shownBowler = in.bowler;
    Bowler &bowler = in.bowlers[in.bowler];
    Batter &batter = striker();
    const QString who = bowler.name + u" to "_s + batter.name + u", "_s;

    int pick = int(_random.bounded(1000));
    Outcome outcome = outcomes[0];
    for (const Outcome &candidate : outcomes) {
        if (pick < candidate.weight) {
            outcome = candidate;
            break;
        }
        pick -= candidate.weight;
    }

    bool legal = true;
    int ranBetweenWickets = 0;
    switch (outcome.kind) {
    case Outcome::Runs:
        in.runs += outcome.runs;
        batter.runs += outcome.runs;
        ++batter.balls;
        bowler.runs += outcome.runs;
        // Boundaries are not run, so only 1 and 3 can swap the strike below.
        if (outcome.runs != 4 && outcome.runs != 6)
            ranBetweenWickets = outcome.runs;
        in.lastBall = QString::number(outcome.runs);
        _commentary = who + (outcome.runs == 0   ? u"no run"_s
                             : outcome.runs == 4 ? u"FOUR"_s
                             : outcome.runs == 6 ? u"SIX"_s
                             : outcome.runs == 1 ? u"1 run"_s
                                                 : QString::number(outcome.runs) + u" runs"_s);
        break;
    case Outcome::Wicket: {
        // A dismissal counts as a legal ball faced, with no runs.
        ++batter.balls;
        ++in.wickets;
        ++bowler.wickets;
        const QString how = dismissals[int(_random.bounded(int(dismissals.size())))];
        _commentary = who + u"OUT, "_s + how + u" for "_s + QString::number(batter.runs);
        in.lastBall = u"W"_s;
        // The next batter takes the dismissed batter's place, on strike.
        if (in.wickets < 10) {
            const int next = in.wickets + 1;
            (in.leftOnStrike ? in.left : in.right) = next;
        }
        break;
    }
    case Outcome::Wide:
        // A wide counts for no ball and is not faced by the batter. Its one run goes to extras and
        // is charged to the bowler.
        legal = false;
        in.runs += 1;
        in.extras += 1;
        bowler.runs += 1;
        in.lastBall = u"1wd"_s;
        _commentary = who + u"wide"_s;
        break;
    case Outcome::NoBall: {
        legal = false;
        static const int offTheBat[] = {0, 1, 4};
        // The penalty run is always 1, plus a random hit of 0, 1 or 4. For example, a hit of 1
        // gives the team +2, the batter +1 and the bowler +2, and the strike swaps.
        const int hit = offTheBat[_random.bounded(3)];
        in.runs += 1 + hit;
        in.extras += 1;
        batter.runs += hit;
        ++batter.balls;
        bowler.runs += 1 + hit;
        ranBetweenWickets = hit == 4 ? 0 : hit;
        in.lastBall = hit == 0 ? u"1nb"_s : QString::number(hit) + u"+nb"_s;
        _commentary = who + u"no ball"_s + (hit == 0 ? QString() : u", "_s + QString::number(hit) + u" off the bat"_s);
        break;
    }
    case Outcome::LegBye:
        // A leg bye is a legal ball that the batter faces without scoring, and the bowler is not
        // charged for it.
        in.runs += 1;
        in.extras += 1;
        ++batter.balls;
        ranBetweenWickets = 1;
        in.lastBall = u"1lb"_s;
        _commentary = who + u"leg bye"_s;
        break;
    }
    // An odd number of runs taken leaves the batters at the other ends.
    if (ranBetweenWickets % 2 == 1)
        in.leftOnStrike = !in.leftOnStrike;
    if (legal) {
        ++in.legalBalls;
        ++bowler.balls;
        // Every sixth legal ball ends the over, unless it also ended the innings. In that case the
        // strike and the bowler stay as they were for the final scoreboard.
        if (in.legalBalls % 6 == 0 && !inningsOver())
            endOfOver();
    }
}

int MatchSimulation::nextBowler() const
{
    const Innings &in = _innings;
    const int limit = maxOversPerBowler() * 6;
    // The bowler who has bowled least and did not bowl the last over, first by name order.
    int best = -1;
    for (int i = 0; i < in.bowlers.size(); ++i) {
        // The current bowler and anybody who has reached the limit are skipped. Because of the
        // strict < below, a tie goes to the lower index.
        if (i == in.bowler || in.bowlers[i].balls >= limit)
            continue;
        if (best < 0 || in.bowlers[i].balls < in.bowlers[best].balls)
            best = i;
    }
    // If every other bowler is at the limit, the next one in the list bowls regardless of the
    // limit.
    return best < 0 ? (in.bowler + 1) % int(in.bowlers.size()) : best;
}

void MatchSimulation::endOfOver()
{
    // The strike changes at the end of the over, on top of any swap caused by the last ball.
    _innings.leftOnStrike = !_innings.leftOnStrike;
    _innings.bowler = nextBowler();
}

void MatchSimulation::finishMatchIfDone()
{
    if (_inningsNumber != 2 || !inningsOver())
        return;
    _matchOver = true;
    const int targetRuns = _firstInningsRuns + 1;
    // For example, a chase completed with 8 down gives "won by 2 wickets".
    if (_innings.runs >= targetRuns) {
        const int left = 10 - _innings.wickets;
        _result = battingTeam() + u" won by "_s + QString::number(left) +
                  (left == 1 ? u" wicket"_s : u" wickets"_s);
    } else if (_innings.runs == _firstInningsRuns) {
        _result = u"Match tied"_s;
    } else {
        // For example, 150 against 140 gives "won by 10 runs".
        const int margin = _firstInningsRuns - _innings.runs;
        _result = bowlingTeam() + u" won by "_s + QString::number(margin) +
                  (margin == 1 ? u" run"_s : u" runs"_s);
    }
    // The result is added to the commentary of the deciding delivery.
    _commentary += u". "_s + _result;
}

ScoreboardFields MatchSimulation::fields() const
{
    const Innings &in = _innings;
    const Batter &left = in.batters[in.left];
    const Batter &right = in.batters[in.right];
    const Bowler &bowler = in.bowlers[in.shownBowler];
    const bool allOut = in.wickets >= 10;
    const std::optional<int> chase = target();
    const int remaining = _options.oversPerInnings * 6 - in.legalBalls;

    ScoreboardFields f;
    f.append({u"MatchTitle"_s, _teams[0] + u" v "_s + _teams[1]});
    f.append({u"InningsNumber"_s, QString::number(_inningsNumber)});
    f.append({u"CurrentBattingTeamName"_s, battingTeam()});
    f.append({u"CurrentBowlingTeamName"_s, bowlingTeam()});
    f.append({u"InningsRuns"_s, QString::number(in.runs)});
    f.append({u"InningsWickets"_s, QString::number(in.wickets)});
    f.append({u"InningsCompletedOvers"_s, QString::number(in.legalBalls / 6)});
    f.append({u"CurrentOverBallsCompleted"_s, QString::number(in.legalBalls % 6)});
    f.append({u"InningsExtras"_s, QString::number(in.extras)});
    f.append({u"InningsOversLimit"_s, QString::number(_options.oversPerInnings)});
    f.append({u"Target"_s, chase ? QString::number(*chase) : QString()});
    // The value is floored at 0, so a six hit when 3 are needed shows 0 rather than -3.
    f.append({u"RunsRequiredToWin"_s,
              chase ? QString::number(std::max(0, *chase - in.runs)) : QString()});
    // After the last wicket only the not-out batter stays at the crease.
    const bool leftOut = allOut && in.leftOnStrike;
    const bool rightOut = allOut && !in.leftOnStrike;
    f.append({u"LeftBatterName"_s, leftOut ? QString() : left.name});
    f.append({u"LeftBatterScore"_s, leftOut ? QString() : QString::number(left.runs)});
    f.append({u"LeftBatterBalls"_s, leftOut ? QString() : QString::number(left.balls)});
    f.append({u"LeftBatStriker"_s, !allOut && in.leftOnStrike ? u"*"_s : QString()});
    f.append({u"RightBatterName"_s, rightOut ? QString() : right.name});
    f.append({u"RightBatterScore"_s, rightOut ? QString() : QString::number(right.runs)});
    f.append({u"RightBatterBalls"_s, rightOut ? QString() : QString::number(right.balls)});
    f.append({u"RightBatStriker"_s, !allOut && !in.leftOnStrike ? u"*"_s : QString()});
    f.append({u"CurrentBowlerName"_s, bowler.name});
    f.append({u"CurrentBowlerRuns"_s, QString::number(bowler.runs)});
    f.append({u"CurrentBowlerWickets"_s, QString::number(bowler.wickets)});
    f.append({u"CurrentBowlerOvers"_s, oversText(bowler.balls)});
    f.append({u"CurrentRunRate"_s, rate(in.runs, in.legalBalls)});
    // The required rate is shown only while a chase is on, balls remain and the target has not
    // been reached.
    f.append({u"RequiredRunRate"_s, chase && remaining > 0 && in.runs < *chase
                                        ? rate(*chase - in.runs, remaining)
                                        : QString()});
    f.append({u"LastBall"_s, in.lastBall});
    f.append({u"MatchResult"_s, _result});
    return f;
}

QByteArray MatchSimulation::document() const
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(u"nvplay"_s);
    xml.writeStartElement(u"meta"_s);
    xml.writeTextElement(u"generator"_s, u"Scoriva Dudu match simulator"_s);
    xml.writeEndElement();
    xml.writeStartElement(u"scoreboard"_s);
    // Each pair becomes a field element with a key attribute, written in the order fields() gives.
    for (const auto &[key, value] : fields()) {
        xml.writeStartElement(u"field"_s);
        xml.writeAttribute(u"key"_s, key);
        xml.writeCharacters(value);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

QString MatchSimulation::summary() const
{
    return battingTeam() + u' ' + QString::number(_innings.runs) + u'/' +
           QString::number(_innings.wickets) + u" ("_s + oversText(_innings.legalBalls) +
           u" ov) "_s + _commentary;
}

} // namespace scoriva::simulator
