// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's live feed while sharing: turns sharing on and off (remembered for the next start),
// writes the current score whenever its publish key changes and again every ten seconds to keep
// the feed's one-minute lease alive, and stops the feed when sharing ends.
//
// Feed writes (publishes and the stop) run one at a time, and of the publishes that come while
// one runs only the newest follows it (`CoalescingRunner`); a publish that has run three seconds
// while a newer score waits is abandoned for it.
#pragma once

#include "core/coalescing_runner.h"
#include "features/score_sources/domain/pcs_score_snapshot.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace scoriva {

class CompanionStatus;
class PcsProCompanionRepository;
class PreferenceStore;

// What one publish writes, taken when it is offered.
struct FeedPublication
{
    PcsScoreSnapshotPtr snapshot;
    QString layout;
    QString scale;
    // "live", or "file-error" while the PCS Pro file cannot be read.
    QString sourceStatus;
    QString theme;
    // The source's name (remembered when sharing starts) and label ("PCS Pro").
    QString sourceName;
    QString sourceLabel;
    // The source's failure, told with the score it still shares; empty when none.
    QString sourceWarning;

    // "{signature}|{source status}|{theme}|{layout}|{scale}": a write is due when it changes.
    [[nodiscard]] QString key() const;
};

class FeedPublisher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool sharing READ sharing NOTIFY sharingChanged)
    // When the feed was last written (local clock); null before the first write.
    Q_PROPERTY(QDateTime lastSentAt READ lastSentAt NOTIFY lastSentAtChanged)

public:
    struct Clocks
    {
        // A monotonic clock in milliseconds, for abandoning a stuck publish; empty: the system's.
        std::function<qint64()> steady;
        // The time a write is told as sent; empty: the system's clock.
        std::function<QDateTime()> local;
    };

    // The repository, the status and the store (which may be null) are shared and must outlive
    // the publisher; `current` gives what a publish would write now.
    FeedPublisher(PcsProCompanionRepository &repository, CompanionStatus &status,
                  std::shared_ptr<PreferenceStore> preferences,
                  std::function<FeedPublication()> current, Clocks clocks = {},
                  QObject *parent = nullptr);
    ~FeedPublisher() override;

    [[nodiscard]] bool sharing() const { return _sharing; }
    [[nodiscard]] const QDateTime &lastSentAt() const { return _lastSentAt; }
    // Whether a feed write runs, or any is under way or waiting.
    [[nodiscard]] bool publishing() const { return _writes.running(); }
    [[nodiscard]] bool busy() const { return _writes.busy(); }

    // Turns sharing on (when there is a score) and publishes at once; remembers the source and
    // the sharing choice unless `remember` is false.
    QCoro::Task<> start(bool remember = true);
    // Turns sharing off, drops a waiting publish and waits for the one under way, then stops
    // the feed (unless sharing was started again meanwhile: the newer sharing keeps the feed);
    // remembers sharing as off unless `remember` is false.
    QCoro::Task<> stop(bool remember = true);
    Q_INVOKABLE void requestStart();
    Q_INVOKABLE void requestStop();
    // Publishes when sharing, with a score, and the publish key changed or ten seconds passed
    // (or `force`). While a feed write is under way the publish waits for it, in place of any
    // waiting one, unless it repeats the publish under way (and is not forced). Ends when the
    // publish it started has ended, or at once when it started none.
    QCoro::Task<> publishIfNeeded(bool force = false);
    // The next publish is written whatever its key (the appearance was picked again, say).
    void forgetLastPublished() { _lastPublishedKey.clear(); }

Q_SIGNALS:
    void sharingChanged();
    void lastSentAtChanged();
    // A publish ended; `ok` when it was written, `recovered` when it was written after the cloud
    // could not be reached or did not answer.
    void published(bool ok, bool recovered);

private:
    QCoro::Task<> _publish(FeedPublication publication);
    QCoro::Task<> _stopFeed();
    void _setSharing(bool on);

    PcsProCompanionRepository &_repository;
    CompanionStatus &_status;
    std::shared_ptr<PreferenceStore> _preferences;
    std::function<FeedPublication()> _current;
    Clocks _clocks;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    // At most one feed write (a publish or the stop), and the newest publish after it.
    CoalescingRunner _writes;
    bool _sharing = false;
    QString _lastPublishedKey;
    // The score the displays were last sent ("79/5"), and whether the last publish met trouble
    // on the way to the cloud.
    QString _lastPublishedScore;
    bool _inTrouble = false;
    qint64 _lastPublishedAt = 0;
    QDateTime _lastSentAt;
};

} // namespace scoriva
