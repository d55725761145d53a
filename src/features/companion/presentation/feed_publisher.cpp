// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "feed_publisher.h"

#include "companion_preference_keys.h"
#include "companion_status.h"
#include "core/errors.h"
#include "core/preference_store.h"
#include "core/run_detached.h"
#include "core/timer_source.h"
#include "display_appearance.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"
#include "score_source_selection.h"

#include <QTimer>

#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace scoriva {

namespace {

// How soon the feed looks again whether a write is due without news after a failed write (a
// retry), and at the soonest in any case. A feed without trouble looks only when its refresh is
// due: a box that waits for the next ball wakes for nothing else.
constexpr std::chrono::milliseconds checkPeriod = 1s;
// An unchanged state is published again after this long, which keeps the feed's lease alive.
constexpr qint64 refreshAfterMs = 10000;
// A publish still running after this long while a newer score waits is abandoned for it.
constexpr std::chrono::milliseconds abandonAfter = 3s;
// How long a change of the phone's score waits for the rest of its news before it is written: the
// phone writes one ball as several messages (the overs, the total, the batters) that come within a
// few milliseconds, and they make one write rather than one each. Far below what a display shows.
constexpr std::chrono::milliseconds newsSettle = 10ms;
// News not confirmed by the cloud this long after it was to be written is told as on its way.
constexpr std::chrono::milliseconds sendingDeadline = 2s;
// The key of the feed's stop among the feed writes.
const QString stopKey = u"stop"_s;

} // namespace

FeedPublisher::FeedPublisher(PcsProCompanionRepository &repository, CompanionStatus &status,
                             const ScoreSourceSelection &score,
                             const DisplayAppearance &appearance,
                             std::shared_ptr<PreferenceStore> preferences, TimerSource &timers,
                             Clocks clocks, QObject *parent)
    : QObject(parent), _repository(repository), _status(status), _score(score),
      _appearance(appearance), _preferences(std::move(preferences)), _timers(timers),
      _clocks(std::move(clocks)),
      _writes({.abandonAfter = abandonAfter,
               .abandon = [this] { _repository.abandonPublish(); },
               .clock = _clocks.steady})
{
    _settle.setSingleShot(true);
    _settle.setTimerType(Qt::PreciseTimer);
    connect(&_settle, &QTimer::timeout, this, [this] { _offerQueuedNews(); });
    connect(&_score, &ScoreSourceSelection::snapshotChanged, this, [this] { _offerSoon(); });
    connect(&_score, &ScoreSourceSelection::sourceStatusChanged, this, [this] { _offerSoon(); });
    // A picked appearance goes to the displays at once, even when the value is the same (which
    // is also how a scorer makes a display that missed a write catch up).
    connect(&_appearance, &DisplayAppearance::appearanceSet, this, [this] {
        _lastPublishedKey.clear();
        _offer(true);
    });
}

FeedPublisher::~FeedPublisher() = default;

FeedRecord FeedPublisher::record() const
{
    return FeedRecord{.snapshot = _score.snapshot(),
                      .sourceStatus = _score.sourceStatus(),
                      .theme = _appearance.theme(),
                      .layout = _appearance.layout(),
                      .scale = _appearance.scale()};
}

void FeedPublisher::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    disconnect(&_score, nullptr, this, nullptr);
    disconnect(&_appearance, nullptr, this, nullptr);
    _check.reset();
    _sendingDeadline.reset();
}

void FeedPublisher::_setSharing(bool on)
{
    if (on == _sharing)
        return;
    _sharing = on;
    if (on && !_disposed) {
        _armCheck();
    } else {
        _check.reset();
        _sendingDeadline.reset();
        _sendingOverdue = false;
    }
    _failed = false;
    Q_EMIT sharingChanged();
}

void FeedPublisher::_armCheck()
{
    if (!_sharing || _disposed) {
        _check.reset();
        return;
    }
    std::chrono::milliseconds delay = checkPeriod;
    // While news waits for the cloud, the look also finds a write that hangs (and abandons it
    // for the newest).
    if (!_failed && !_lastPublishedKey.isEmpty() && !_sendingDeadline) {
        const qint64 since = _repository.now() - _lastPublishedAt;
        delay = std::max(delay, std::chrono::milliseconds(refreshAfterMs - since));
    }
    // Looks again after this look too: a look that finds nothing due (a write under way, or a
    // timer that fired a little early) sets the next.
    _check = _timers.startOnce(delay, [this] {
        _offer();
        _armCheck();
    });
}

QCoro::Task<> FeedPublisher::start(bool remember)
{
    if (!_score.hasSnapshot())
        co_return;
    _lastPublishedKey.clear();
    _status.set(StatusKind::Progress, u"Connecting to Firebase…"_s);
    _setSharing(true);
    if (remember && _preferences) {
        _preferences->setText(preferenceKey::scoreSource, _score.sourceName());
        _preferences->setBoolean(preferenceKey::resumeSharing, true);
    }
    co_await _publishIfNeeded(true);
}

QCoro::Task<> FeedPublisher::stop(bool remember)
{
    const LifetimeToken alive = _lifetime.token();
    _setSharing(false);
    if (remember && _preferences)
        _preferences->setBoolean(preferenceKey::resumeSharing, false);

    // A publish that is under way could otherwise leave the feed live after the stop.
    _writes.dropWaiting();
    co_await _writes.runningEnded();
    if (!alive)
        co_return;
    // Sharing started again while the publish finished: the newer sharing keeps the feed.
    if (_sharing)
        co_return;
    co_await _writes.run(stopKey, [this] { return _stopFeed(); }, true);
}

void FeedPublisher::requestStart()
{
    runDetached(start());
}

void FeedPublisher::requestStop()
{
    runDetached(stop());
}

QCoro::Task<> FeedPublisher::_publishIfNeeded(bool force)
{
    if (!_sharing)
        co_return;
    FeedRecord record = this->record();
    if (!record.snapshot)
        co_return;
    QString key = record.key();
    if (!force && key == _lastPublishedKey && _repository.now() - _lastPublishedAt < refreshAfterMs)
        co_return;
    // News the displays do not have yet: it should be confirmed within the deadline.
    if (key != _lastPublishedKey && !_disposed) {
        if (!_sendingDeadline) {
            _sendingDeadline = _timers.startPeriodic(sendingDeadline, [this] {
                _sendingOverdue = true;
                _tellSending();
            });
            _armCheck();
        } else if (_sendingOverdue) {
            _tellSending(); // the newest score is the one on its way
        }
    }
    co_await _writes.run(
        key,
        [this, record = std::move(record), key] { return _publish(record, key); },
        force);
}

void FeedPublisher::_offerSoon()
{
    if (std::exchange(_offerQueued, true))
        return;
    // A file is read whole: its news is complete once the event loop has delivered it.
    if (_score.source() == CompanionScoreSource::playCricketBluetooth)
        _settle.start(newsSettle);
    else
        QTimer::singleShot(0ms, this, [this] { _offerQueuedNews(); });
}

void FeedPublisher::_offerQueuedNews()
{
    _offerQueued = false;
    if (!_disposed)
        _offer();
}

void FeedPublisher::_offer(bool force)
{
    runDetached(_publishIfNeeded(force));
}

QCoro::Task<> FeedPublisher::_publish(FeedRecord record, QString key)
{
    // Sharing may have ended while this publish waited.
    if (!_sharing)
        co_return;
    const LifetimeToken alive = _lifetime.token();
    const PcsScoreSnapshotPtr snapshot = record.snapshot;
    std::exception_ptr failure;
    try {
        co_await _repository.publish(std::move(record));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;

    if (!failure) {
        _lastPublishedKey = std::move(key);
        _lastPublishedAt = _repository.now();
        _confirmed = snapshot;
        const bool recovered = std::exchange(_inTrouble, false);
        _failed = false;
        _lastSentAt = _clocks.local ? _clocks.local() : QDateTime::currentDateTimeUtc();
        // The newest score confirmed: no more waiting. Otherwise a newer one is still on its way,
        // told as such once it has waited too long.
        if (_lastPublishedKey == this->record().key())
            _sendingDeadline.reset();
        if (_sendingOverdue && _sendingDeadline) {
            _tellSending();
        } else if (const QString warning = _score.fileError(); !warning.isEmpty()) {
            // Told as the source stands now: its failure may have come or gone during the write.
            _status.set(StatusKind::Failure, warning + u" Displays retain the last valid score."_s);
        } else {
            _status.set(StatusKind::Live, u"Sharing live from "_s + _score.sourceLabel() + u'.');
        }
        if (!_sendingDeadline)
            _sendingOverdue = false;
        _armCheck();
        Q_EMIT lastSentAtChanged();
        Q_EMIT published(true, recovered);
        co_return;
    }
    if (_writes.abandoned()) // an abandoned publish is followed by the newer one
        co_return;
    // Told as the one table has it: what failed, in plain words, and what happens next.
    const CloudFailureNews news =
        feedFailureNews(failure, _confirmed ? _confirmed->score() : QString());
    if (ridesOut(news.trouble))
        _inTrouble = true; // the write that gets through is told as a recovery
    _failed = true;
    _armCheck();
    _status.set(news.kind, news.text, news.detail, news.brief);
    if (news.endsSharing) {
        // Another companion holds the feed: sharing ends here, and does not resume.
        _writes.dropWaiting();
        _setSharing(false);
        if (_preferences)
            _preferences->setBoolean(preferenceKey::resumeSharing, false);
    }
    Q_EMIT published(false, false);
}

void FeedPublisher::_tellSending()
{
    // A failure stays told until a write gets through.
    if (!_sharing || _failed)
        return;
    const PcsScoreSnapshotPtr newest = _score.snapshot();
    if (!newest)
        return;
    const QString score = newest->score();
    _status.set(StatusKind::Progress, u"Sending "_s + score + u" to the live feed…"_s, QString(),
                u"sending "_s + score + u" to the live feed"_s +
                    (_confirmed ? u"; displays show "_s + _confirmed->score() : QString()));
}

QCoro::Task<> FeedPublisher::_stopFeed()
{
    const LifetimeToken alive = _lifetime.token();
    bool stopped = true;
    try {
        co_await _repository.stop();
    } catch (...) {
        stopped = false;
    }
    if (!alive)
        co_return;
    if (stopped)
        _status.set(StatusKind::Ready, u"Sharing stopped. Displays retain the last score."_s);
    else
        _status.set(StatusKind::Failure,
                    u"Stopped locally. The Firebase feed will expire within one minute."_s);
}

} // namespace scoriva
