// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's paired displays as the companion sees them: the list (loaded at start, after every
// change and on request), assigning a display to the feed and releasing it, and the renewal of
// the claims of the displays that show the feed.
//
// One rule keeps the operations apart: each kind (loads, renewals, assignments) runs one at a
// time, and of those of its kind offered meanwhile only the newest follows (`CoalescingRunner`):
// the list shown is always the newest loaded, and a renewal offered while one runs is dropped.
#pragma once

#include "core/coalescing_runner.h"
#include "core/lifetime_guard.h"
#include "features/club_cloud/domain/pcs_display_device.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

namespace scoriva {

class CompanionStatus;
class PcsProCompanionRepository;

class CompanionDisplays : public QObject
{
    Q_OBJECT
    // The club's displays: maps with "id", "name", "currentMatchId" and "showsThisFeed".
    Q_PROPERTY(QVariantList devices READ deviceList NOTIFY devicesChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY activityChanged)
    Q_PROPERTY(QString assigningDeviceId READ assigningDeviceId NOTIFY activityChanged)
    // This club's feed as a display's match.
    Q_PROPERTY(QString feedMatchId READ feedMatchId CONSTANT)
    // A display that showed the feed while sharing and no longer does (its assignment lapsed,
    // was taken or was removed), until it is shown again or sharing ends; empty: none.
    Q_PROPERTY(QString lostDeviceId READ lostDeviceId NOTIFY lostChanged)
    Q_PROPERTY(QString lostDeviceName READ lostDeviceName NOTIFY lostChanged)

public:
    // What the displays need to know of the rest of the companion.
    struct Context
    {
        // Whether the feed is shared now (a display is assigned only then).
        std::function<bool()> sharing;
        // The score source's label, for "{label} is now showing on {name}."
        std::function<QString()> sourceLabel;
    };

    // The repository and the status are shared and must outlive this object.
    CompanionDisplays(PcsProCompanionRepository &repository, CompanionStatus &status,
                      Context context, QObject *parent = nullptr);
    ~CompanionDisplays() override;

    [[nodiscard]] const QList<PcsDisplayDevice> &devices() const { return _devices; }
    [[nodiscard]] QVariantList deviceList() const;
    [[nodiscard]] bool loading() const { return _loadsRunning > 0 || _loads.waiting(); }
    [[nodiscard]] const QString &assigningDeviceId() const { return _assigningDeviceId; }
    [[nodiscard]] QString feedMatchId() const;
    [[nodiscard]] const QString &lostDeviceId() const { return _lost.id; }
    [[nodiscard]] const QString &lostDeviceName() const { return _lost.name; }
    // Whether the last renewal failed (it is then due again as soon as the cloud answers).
    [[nodiscard]] bool renewalFailed() const { return _renewalFailed; }
    [[nodiscard]] bool busy() const
    {
        return _loads.busy() || _renewals.busy() || _assignments.busy();
    }

    // Loads the list; a failure keeps the list and tells the status.
    QCoro::Task<> refresh();
    Q_INVOKABLE void requestRefresh();
    // Releases the display when it shows this feed; otherwise assigns it (only while sharing).
    // Ends when the change and the list's reload after it have ended.
    QCoro::Task<> assign(PcsDisplayDevice device);
    // While sharing: renews the claims of the displays showing the feed, then reloads the list.
    QCoro::Task<> renew();
    // Puts the feed on the lost display again.
    QCoro::Task<> showLostAgain();
    Q_INVOKABLE void requestShowLostAgain();
    // Sharing ended: nothing is lost any more, and the next list starts afresh.
    void forgetShown();
    // Tells the lost display again (after news that would hide it, such as a feed write).
    void tellLost();

Q_SIGNALS:
    void devicesChanged();
    // loading, assigningDeviceId
    void activityChanged();
    // lostDeviceId, lostDeviceName
    void lostChanged();

private:
    QCoro::Task<> _load();
    QCoro::Task<> _assign(PcsDisplayDevice device);
    QCoro::Task<> _renew();
    void _setAssigning(QString id);
    void _setLost(PcsDisplayDevice device);
    // Compares the new list with the displays known to show the feed.
    void _checkShown();

    PcsProCompanionRepository &_repository;
    CompanionStatus &_status;
    Context _context;
    CoalescingRunner _loads;
    CoalescingRunner _renewals;
    CoalescingRunner _assignments;
    int _loadsRunning = 0;
    QList<PcsDisplayDevice> _devices;
    QString _assigningDeviceId;
    // The displays known to show the feed while sharing, by id, with their names.
    QHash<QString, PcsDisplayDevice> _shown;
    PcsDisplayDevice _lost;
    bool _renewalFailed = false;

    // Last, so that it ends before any other member goes: no coroutine resumes into this object
    // once it is being destroyed.
    LifetimeGuard _lifetime;
};

} // namespace scoriva
