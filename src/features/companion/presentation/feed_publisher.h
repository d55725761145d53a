// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's live feed while sharing: turns sharing on and off (remembered for the next start),
// writes the feed, and stops it when sharing ends. It is the one road from a score to the feed:
// it follows the parts the record is made of and decides itself when to write.
//
//   news                                                  write
//   the selected source's score (`snapshotChanged`)       when the record's key changed
//   its source status (`sourceStatusChanged`)             when the record's key changed
//   an appearance picked (`appearanceSet`), even the same at once
//   its own check, every second while sharing             when the key differs from the last
//                                                         written (a failed write is retried),
//                                                         or ten seconds after it (which keeps
//                                                         the feed's one-minute lease)
//
// "Live" means confirmed: the status says "Sharing live" only once the cloud has confirmed the
// newest record. News not confirmed within two seconds is told as "Sending 12/1 to the live
// feed…" (the newest score), or, once its write failed, as the failure in plain words
// (feedFailureNews); the displays meanwhile show the last confirmed score.
//
// Feed writes (publishes and the stop) run one at a time, and of the publishes that come while
// one runs only the newest follows it (`CoalescingRunner`); a publish that has run three seconds
// while a newer score waits is abandoned for it.
#pragma once

#include "core/coalescing_runner.h"
#include "core/lifetime_guard.h"
#include "features/club_cloud/domain/feed_record.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace scoriva {

class CompanionStatus;
class DisplayAppearance;
class PcsProCompanionRepository;
class PeriodicTimer;
class PreferenceStore;
class ScoreSourceSelection;
class TimerSource;

class FeedPublisher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool sharing READ sharing NOTIFY sharingChanged)
    // When the feed was last written (local clock); null before the first write.
    Q_PROPERTY(QDateTime lastSentAt READ lastSentAt NOTIFY lastSentAtChanged)
    // The score of that write ("10/1"), the newest the cloud confirmed; empty before the first.
    Q_PROPERTY(QString lastSentScore READ lastSentScore NOTIFY lastSentAtChanged)

public:
    struct Clocks
    {
        // A monotonic clock in milliseconds, for abandoning a stuck publish; empty: the system's.
        std::function<qint64()> steady;
        // The time a write is told as sent; empty: the system's clock.
        std::function<QDateTime()> local;
    };

    // Shares the score of `score` as `appearance` shows it, and follows both. They, the
    // repository, the status, the store (which may be null) and the timers (for the check every
    // second) are shared and must outlive the publisher.
    FeedPublisher(PcsProCompanionRepository &repository, CompanionStatus &status,
                  const ScoreSourceSelection &score, const DisplayAppearance &appearance,
                  std::shared_ptr<PreferenceStore> preferences, TimerSource &timers,
                  Clocks clocks = {}, QObject *parent = nullptr);
    ~FeedPublisher() override;

    [[nodiscard]] bool sharing() const { return _sharing; }
    [[nodiscard]] const QDateTime &lastSentAt() const { return _lastSentAt; }
    [[nodiscard]] QString lastSentScore() const
    {
        return _confirmed ? _confirmed->score() : QString();
    }
    // The newest score the cloud has confirmed (what the displays can show); null before the
    // first confirmed write.
    [[nodiscard]] const PcsScoreSnapshotPtr &confirmedSnapshot() const { return _confirmed; }
    // Whether a feed write runs, or any is under way or waiting.
    [[nodiscard]] bool publishing() const { return _writes.running(); }
    [[nodiscard]] bool busy() const { return _offerQueued || _writes.busy(); }
    // What a publish would write now.
    [[nodiscard]] FeedRecord record() const;

    // Turns sharing on (when there is a score) and publishes at once; remembers the source and
    // the sharing choice unless `remember` is false.
    QCoro::Task<> start(bool remember = true);
    // Turns sharing off, drops a waiting publish and waits for the one under way, then stops
    // the feed (unless sharing was started again meanwhile: the newer sharing keeps the feed);
    // remembers sharing as off unless `remember` is false.
    QCoro::Task<> stop(bool remember = true);
    Q_INVOKABLE void requestStart();
    Q_INVOKABLE void requestStop();
    // The companion goes away: follows nothing and checks nothing any more, so that no write
    // starts; writes under way run to their end.
    void dispose();

Q_SIGNALS:
    void sharingChanged();
    void lastSentAtChanged();
    // A publish ended; `ok` when it was written, `recovered` when it was written after trouble
    // that the program rides out by itself (ridesOut: no connection, no answer in time, a
    // failing or busy service).
    void published(bool ok, bool recovered);

private:
    // Publishes when sharing, with a score, and the publish key changed or ten seconds passed
    // (or `force`). While a feed write is under way the publish waits for it, in place of any
    // waiting one, unless it repeats the publish under way (and is not forced). Ends when the
    // publish it started has ended, or at once when it started none.
    QCoro::Task<> _publishIfNeeded(bool force = false);
    // The same, for news nobody waits for.
    void _offer(bool force = false);
    // The same for a change of the score, once what comes with it has come (see newsSettle):
    // the messages the phone writes for one ball make one write.
    void _offerSoon();
    void _offerQueuedNews();
    QCoro::Task<> _publish(FeedRecord record, QString key);
    QCoro::Task<> _stopFeed();
    void _setSharing(bool on);
    // Sets the one check that is due next while sharing: the ten-second refresh after a
    // confirmed write, or a retry a second after a failure (or before the first write).
    void _armCheck();
    // Tells that the newest news is still on its way to the feed (unless a failure is told).
    void _tellSending();

    PcsProCompanionRepository &_repository;
    CompanionStatus &_status;
    const ScoreSourceSelection &_score;
    const DisplayAppearance &_appearance;
    std::shared_ptr<PreferenceStore> _preferences;
    TimerSource &_timers;
    Clocks _clocks;
    // At most one feed write (a publish or the stop), and the newest publish after it.
    CoalescingRunner _writes;
    // The next check (a refresh or a retry); set only while sharing.
    std::unique_ptr<PeriodicTimer> _check;
    bool _sharing = false;
    bool _disposed = false;
    bool _offerQueued = false;
    // Waits newsSettle for the rest of the phone's news; kept, as it runs after every ball.
    QTimer _settle;
    QString _lastPublishedKey;
    // The record the cloud confirmed last; whether the last publish met trouble it rides out
    // by itself, and whether it failed at all.
    PcsScoreSnapshotPtr _confirmed;
    bool _inTrouble = false;
    bool _failed = false;
    // Runs while news waits for the cloud's confirmation; `_sendingOverdue` once it has waited
    // too long.
    std::unique_ptr<PeriodicTimer> _sendingDeadline;
    bool _sendingOverdue = false;
    qint64 _lastPublishedAt = 0;
    QDateTime _lastSentAt;

    // Last, so that it ends before any other member goes: no coroutine resumes into this object
    // once it is being destroyed.
    LifetimeGuard _lifetime;
};

} // namespace scoriva
