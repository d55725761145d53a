// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "companion_displays.h"

#include "companion_status.h"
#include "core/errors.h"
#include "core/run_detached.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

const QString loadKey = u"load"_s;
const QString renewKey = u"renew"_s;

} // namespace

CompanionDisplays::CompanionDisplays(PcsProCompanionRepository &repository, CompanionStatus &status,
                                     Context context, QObject *parent)
    : QObject(parent), _repository(repository), _status(status), _context(std::move(context))
{
}

CompanionDisplays::~CompanionDisplays() = default;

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
    const bool release = device.currentMatchId == feedMatchId();
    if (!release && !_context.sharing()) {
        _status.set(StatusKind::Warning, u"Start sharing before assigning a display."_s);
        co_return;
    }
    const LifetimeToken alive = _lifetime.token();
    _setAssigning(device.id);

    std::exception_ptr failure;
    try {
        co_await _repository.assign(device.id, release);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;

    if (!failure) {
        if (release) {
            _shown.remove(device.id);
            _status.set(StatusKind::Ready, device.name + u" released."_s);
        } else {
            _shown.insert(device.id, device);
            if (device.id == _lost.id)
                _setLost({});
            _status.set(StatusKind::Live, _context.sourceLabel() + u" is now showing on "_s +
                                              device.name + u'.');
        }
        co_await refresh();
        if (!alive)
            co_return;
    } else {
        _status.set(StatusKind::Failure, failureStatusText(failure));
    }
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
    co_await refresh();
}

QCoro::Task<> CompanionDisplays::showLostAgain()
{
    if (_lost.id.isEmpty())
        co_return;
    // Shown as the list has it now (it may show another match, which the assignment refuses).
    PcsDisplayDevice device = _lost;
    for (const PcsDisplayDevice &listed : std::as_const(_devices)) {
        if (listed.id == device.id)
            device = listed;
    }
    device.currentMatchId.clear(); // assign, never release
    co_await assign(device);
}

void CompanionDisplays::requestShowLostAgain()
{
    runDetached(showLostAgain());
}

void CompanionDisplays::forgetShown()
{
    _shown.clear();
    _setLost({});
}

void CompanionDisplays::tellLost()
{
    if (_lost.id.isEmpty())
        return;
    _status.set(StatusKind::Warning, _lost.name + u" is no longer showing the score."_s, QString(),
                _lost.name + u" no longer shows the score"_s);
}

void CompanionDisplays::_checkShown()
{
    const QString feed = feedMatchId();
    QHash<QString, PcsDisplayDevice> now;
    for (const PcsDisplayDevice &device : std::as_const(_devices)) {
        if (device.currentMatchId == feed)
            now.insert(device.id, device);
    }
    if (!_context.sharing()) {
        _shown = std::move(now);
        return;
    }
    // A display that showed the feed and no longer does: said at once, with a way back.
    for (auto it = _shown.cbegin(); it != _shown.cend(); ++it) {
        if (!now.contains(it.key())) {
            _setLost(it.value());
            tellLost();
            break;
        }
    }
    if (now.contains(_lost.id))
        _setLost({});
    _shown = std::move(now);
}

void CompanionDisplays::_setLost(PcsDisplayDevice device)
{
    if (device.id == _lost.id && device.name == _lost.name)
        return;
    _lost = std::move(device);
    Q_EMIT lostChanged();
}

void CompanionDisplays::_setAssigning(QString id)
{
    if (id == _assigningDeviceId)
        return;
    _assigningDeviceId = std::move(id);
    Q_EMIT activityChanged();
}

} // namespace scoriva
