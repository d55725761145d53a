// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "companion_displays.h"

#include "companion_logging.h"
#include "companion_status.h"
#include "core/errors.h"
#include "core/run_detached.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// Loads and renewals each run under one fixed key, so every load shares one queue and every
// renewal another; assignments are keyed by device id instead.
const QString loadKey = u"load"_s;
const QString renewKey = u"renew"_s;

} // namespace

CompanionDisplays::CompanionDisplays(PcsProCompanionRepository &repository, CompanionStatus &status,
                                     Context context, QObject *parent)
    : QObject(parent), _repository(repository), _status(status), _context(std::move(context))
{
}

// Ending the lifetime first makes every suspended coroutine see !alive and return without touching
// members. Clearing the streams then stops further record events.
CompanionDisplays::~CompanionDisplays()
{
    _lifetime.end();
    _watches.clear();
}

QString CompanionDisplays::heldByAnotherMatchText()
{
    return u"Showing another match. Release it in the Lumora app that put that match on it; "
           "then it can show this score."_s;
}

// A released display gets the base sentence alone: it is the one cause lostCanShowAgain allows, so
// no one else needs asking.
QString CompanionDisplays::lostNotice() const
{
    if (_lost.device.id.isEmpty())
        return QString();
    const QString lost = _lost.device.name + u" is no longer showing the score."_s;
    switch (_lost.cause) {
    case Loss::released:
        break;
    case Loss::taken:
        return lost + u' ' + heldByAnotherMatchText();
    case Loss::removed:
        return lost + u" It is no longer paired with this club."_s;
    }
    return lost;
}

QString CompanionDisplays::lostBrief() const
{
    return _lost.device.id.isEmpty() ? QString()
                                     : _lost.device.name + u" no longer shows the score"_s;
}

QStringList CompanionDisplays::watchedIds() const
{
    QStringList ids;
    for (const auto &[id, stream] : _watches)
        ids << id;
    return ids;
}

// Used only for displays that no longer show the feed, so a non-empty match id is another match's:
// listed and free means released, listed with a match means taken, not listed means removed.
CompanionDisplays::Loss CompanionDisplays::lossOf(const std::optional<PcsDisplayDevice> &device)
{
    if (!device)
        return Loss::removed;
    return device->currentMatchId.isEmpty() ? Loss::released : Loss::taken;
}

// showsThisFeed compares each display's match with the repository's feed id at the time of the
// call.
QVariantList CompanionDisplays::deviceList() const
{
    const QString feed = feedMatchId();
    QVariantList list;
    list.reserve(_devices.size());
    for (const PcsDisplayDevice &device : _devices) {
        list.append(QVariantMap{{u"id"_s, device.id},
                                {u"name"_s, device.name},
                                {u"currentMatchId"_s, device.currentMatchId},
                                {u"showsThisFeed"_s, device.currentMatchId == feed}});
    }
    return list;
}

QString CompanionDisplays::feedMatchId() const
{
    return _repository.feedMatchId();
}

QCoro::Task<> CompanionDisplays::refresh()
{
    // Read before run, so activityChanged fires only on the step from idle to loading.
    const bool wasLoading = loading();
    QCoro::Task<> load = _loads.run(loadKey, [this] { return _load(); }, true);
    if (!wasLoading)
        Q_EMIT activityChanged();
    co_await std::move(load);
}

void CompanionDisplays::requestRefresh()
{
    runDetached(refresh());
}

// _loadsRunning counts loads under way, and _loads.waiting() counts queued ones; together they
// make loading(). Exceptions are caught, so while the object lives the counter is always
// decremented and activity re-emitted. A failure leaves the old list in place.
QCoro::Task<> CompanionDisplays::_load()
{
    const LifetimeToken alive = _lifetime.token();
    ++_loadsRunning;
    std::optional<QList<PcsDisplayDevice>> devices;
    std::exception_ptr failure;
    try {
        devices = co_await _repository.devices();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    --_loadsRunning;

    if (devices) {
        if (*devices != _devices) {
            _devices = std::move(*devices);
            Q_EMIT devicesChanged();
        }
        // Runs even for an unchanged list, because _shown and _lost may have changed since the
        // last load through assignments or record events.
        _checkShown();
    } else {
        _status.set(StatusKind::Failure,
                    u"Could not load paired displays: "_s + failureStatusText(failure));
    }
    // The load that follows this one, if any, keeps the list loading.
    if (!loading())
        Q_EMIT activityChanged();
}

QCoro::Task<> CompanionDisplays::assign(PcsDisplayDevice device)
{
    // Another change under way: the screens hold their buttons until it has ended.
    if (_assignments.busy())
        co_return;
    co_await _assignments.run(device.id, [this, device] { return _assign(device); });
}

QCoro::Task<> CompanionDisplays::_assign(PcsDisplayDevice device)
{
    // The device as passed decides: one showing this feed is released. Releasing works without
    // sharing, and assigning needs it.
    const bool release = device.currentMatchId == feedMatchId();
    if (!release && !_context.sharing()) {
        _status.set(StatusKind::Warning, u"Start sharing before assigning a display."_s);
        co_return;
    }
    const LifetimeToken alive = _lifetime.token();
    _setAssigning(device.id);
    if (release) {
        // The release's own news is not a loss: the display is not watched meanwhile.
        _releasing = device.id;
        // _syncWatches drops this display's stream now, because _releasing is removed from the
        // wanted set.
        _syncWatches();
    }

    std::exception_ptr failure;
    try {
        co_await _repository.assign(device.id, release);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    // Cleared on success and failure alike, so the display is watched again if it is still wanted.
    _releasing.clear();

    if (!failure) {
        if (release) {
            // A released display is neither shown nor lost any more, so nothing is watched for it.
            _shown.remove(device.id);
            if (device.id == _lost.device.id)
                _setLost({});
            _syncWatches();
            _status.set(StatusKind::Ready, device.name + u" released."_s);
        } else {
            // Recorded as showing the feed at once, so it is watched from now on and a later
            // change of its record is told as a loss.
            _shown.insert(device.id, device);
            if (device.id == _lost.device.id)
                _setLost({});
            _syncWatches();
            _status.set(StatusKind::Live, _context.sourceLabel() + u" is now showing on "_s +
                                              device.name + u'.');
        }
        // The reload runs before assigningDeviceId is cleared, so the display stays marked as
        // assigning until the list has been reloaded.
        co_await refresh();
        if (!alive)
            co_return;
    } else {
        // A failed release reopens the display's watch, since _releasing was just cleared.
        _syncWatches();
        _status.set(StatusKind::Failure, failureStatusText(failure));
    }
    // The warning path above returns before _setAssigning, so no assigning id is set or cleared
    // there.
    _setAssigning(QString());
}

QCoro::Task<> CompanionDisplays::renew()
{
    if (!_context.sharing())
        co_return;
    // A renewal offered while one runs repeats it and is dropped.
    co_await _renewals.run(renewKey, [this] { return _renew(); });
}

QCoro::Task<> CompanionDisplays::_renew()
{
    const LifetimeToken alive = _lifetime.token();
    std::exception_ptr failure;
    try {
        co_await _repository.renewAssignedDisplays();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    // Set by every finished renewal, so one success clears an earlier failure.
    _renewalFailed = failure != nullptr;
    if (failure) {
        if (ridesOut(cloudTroubleOf(failure))) {
            // Tried again as soon as the cloud answers, and every thirty seconds.
            _status.set(StatusKind::Failure,
                        u"Display connection: can't reach the cloud to keep the displays on this "
                        u"match. Retrying by itself; they keep showing the last score they received."_s,
                        failureStatusText(failure),
                        u"can't reach the displays' records, retrying"_s);
        } else {
            _status.set(StatusKind::Failure, u"Display connection: "_s + failureStatusText(failure));
        }
        co_return;
    }
    // Only a successful renewal reloads the list; a failed one leaves it as it was.
    co_await refresh();
}

QCoro::Task<> CompanionDisplays::showLostAgain()
{
    // Only a free display may be claimed: one another match holds is released by whoever put
    // that match on it, as the notice says, and one no longer the club's cannot be had.
    if (!lostCanShowAgain())
        co_return;
    // Shown as the list has it now.
    PcsDisplayDevice device = _lost.device;
    // The listed record replaces the stored one, so the display gets its current name; if it is
    // not listed, the stored record stands.
    for (const PcsDisplayDevice &listed : std::as_const(_devices)) {
        if (listed.id == device.id)
            device = listed;
    }
    device.currentMatchId.clear(); // assign, never release
    // assign's busy check still applies: while another assignment runs, this does nothing.
    co_await assign(device);
}

void CompanionDisplays::requestShowLostAgain()
{
    runDetached(showLostAgain());
}

void CompanionDisplays::followSharing()
{
    // Ending sharing forgets shown and lost displays. _syncWatches then closes every stream, since
    // nothing is wanted without sharing.
    if (!_context.sharing()) {
        _shown.clear();
        _setLost({});
    }
    _syncWatches();
}

void CompanionDisplays::dispose()
{
    // Keeps later _syncWatches calls from opening streams again.
    _disposed = true;
    _watches.clear();
}

void CompanionDisplays::_checkShown()
{
    const QString feed = feedMatchId();
    QHash<QString, PcsDisplayDevice> now;
    for (const PcsDisplayDevice &device : std::as_const(_devices)) {
        if (device.currentMatchId == feed)
            now.insert(device.id, device);
    }
    // Without sharing the new set is adopted silently: no loss is told, and every stream closes.
    if (!_context.sharing()) {
        _shown = std::move(now);
        _syncWatches();
        return;
    }
    const auto listed = [this](const QString &id) -> std::optional<PcsDisplayDevice> {
        for (const PcsDisplayDevice &device : std::as_const(_devices)) {
            if (device.id == id)
                return device;
        }
        return std::nullopt;
    };
    // A display that showed the feed and no longer does: said at once, with what it shows now.
    for (auto it = _shown.cbegin(); it != _shown.cend(); ++it) {
        if (now.contains(it.key()))
            continue;
        const std::optional<PcsDisplayDevice> device = listed(it.key());
        // Only one loss is kept: when several displays drop in one load, each call replaces the
        // last, so the one met last in the hash's order is told.
        _setLost({device.value_or(it.value()), lossOf(device)});
    }
    // The display lost before, as the list has it now.
    if (!_lost.device.id.isEmpty() && !_shown.contains(_lost.device.id)) {
        if (now.contains(_lost.device.id)) {
            // The lost display shows the feed again, so the notice clears.
            _setLost({});
        } else {
            const std::optional<PcsDisplayDevice> device = listed(_lost.device.id);
            _setLost({device.value_or(_lost.device), lossOf(device)});
        }
    }
    // Replaced only after the checks above, which read the old set.
    _shown = std::move(now);
    _syncWatches();
}

void CompanionDisplays::_recordChanged(const QString &id)
{
    const auto watch = _watches.find(id);
    // Ignored for a stream already closed, when not sharing, and for the display being released,
    // whose change is this companion's own doing.
    if (watch == _watches.end() || !_context.sharing() || id == _releasing)
        return;
    const std::optional<PcsDisplayDevice> device =
        _repository.displayOf(id, watch->second->value());
    const bool showsFeed = device && device->currentMatchId == feedMatchId();
    if (_shown.contains(id)) {
        if (showsFeed) {
            // Still showing the feed: only the stored record, such as a new name, is updated, with
            // no watch change or reload.
            _shown.insert(id, *device);
            return;
        }
        const PcsDisplayDevice before = _shown.take(id);
        qCDebug(lcCompanion, "The event stream of display %s tells it no longer shows the feed",
                qUtf8Printable(id));
        _setLost({device.value_or(before), lossOf(device)});
    } else if (id == _lost.device.id) {
        if (showsFeed) {
            // The lost display shows the feed again: it goes back into _shown and the notice
            // clears.
            _shown.insert(id, *device);
            _setLost({});
        } else {
            _setLost({device.value_or(_lost.device), lossOf(device)});
        }
    } else {
        // A display neither shown nor lost has nothing to tell, and no reload is asked.
        return;
    }
    _syncWatches();
    // The list and its rows follow.
    requestRefresh();
}

void CompanionDisplays::_syncWatches()
{
    // wanted is the shown displays plus the lost one, minus the one being released; it stays empty
    // when not sharing or after dispose.
    QStringList wanted;
    if (_context.sharing() && !_disposed) {
        wanted = _shown.keys();
        if (!_lost.device.id.isEmpty() && !wanted.contains(_lost.device.id))
            wanted << _lost.device.id;
        wanted.removeAll(_releasing);
    }
    for (auto it = _watches.begin(); it != _watches.end();) {
        if (wanted.contains(it->first))
            ++it;
        else
            it = _watches.erase(it);
    }
    for (const QString &id : std::as_const(wanted)) {
        if (_watches.count(id))
            continue;
        std::unique_ptr<DatabaseEventStream> stream = _repository.watchDisplay(id);
        // id is captured by value, so each callback knows its display. With this as context, the
        // connections end when this object is destroyed.
        connect(stream.get(), &DatabaseEventStream::valueChanged, this,
                [this, id] { _recordChanged(id); });
        // The database no longer lets this reader read the record: the list tells why.
        connect(stream.get(), &DatabaseEventStream::cancelled, this, [this] { requestRefresh(); });
        // The connections are made before open, so any signal the stream emits on opening already
        // reaches this object.
        stream->open();
        _watches.emplace(id, std::move(stream));
    }
}

void CompanionDisplays::_setLost(Lost lost)
{
    // Emits only on a real change, comparing every member of the device and the cause.
    if (lost.device == _lost.device && lost.cause == _lost.cause)
        return;
    _lost = std::move(lost);
    Q_EMIT lostChanged();
}

void CompanionDisplays::_setAssigning(QString id)
{
    if (id == _assigningDeviceId)
        return;
    _assigningDeviceId = std::move(id);
    // The same signal serves loading, so QML rereads both properties.
    Q_EMIT activityChanged();
}

} // namespace scoriva
