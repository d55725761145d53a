// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's paired displays as the companion sees them: the list (loaded at start, after every
// change and on request), assigning a display to the feed and releasing it, and the renewal of
// the claims of the displays that show the feed.
//
// One rule keeps the operations apart: each kind (loads, renewals, assignments) runs one at a
// time, and of those of its kind offered meanwhile only the newest follows (`CoalescingRunner`):
// the list shown is always the newest loaded, and a renewal offered while one runs is dropped.
//
// While sharing, each display known to show the feed (and the display lost last) is watched
// over an event stream of its device record, so that a change of it (taken by another match,
// released elsewhere, removed) is told as soon as the database tells it; the thirty-second
// renewal finds the same loss when the streams are down. A loss is told as a notice of its own
// (`lostNotice`), beside the status line, never in its place; the notice offers to show the
// score again only where this companion may claim the display (a free one), and for a display
// another match holds it says whom to ask.
#pragma once

#include "core/coalescing_runner.h"
#include "core/data/database_event_stream.h"
#include "core/lifetime_guard.h"
#include "features/club_cloud/domain/pcs_display_device.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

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
    // A display that showed the feed while sharing and no longer does (released elsewhere, taken
    // by another match, or removed), until it shows the feed again or sharing ends; empty: none.
    Q_PROPERTY(QString lostDeviceId READ lostDeviceId NOTIFY lostChanged)
    Q_PROPERTY(QString lostDeviceName READ lostDeviceName NOTIFY lostChanged)
    // What the scorer is told of it ("Pavilion is no longer showing the score." and, for a
    // display held by another match, whom to ask); empty: nothing lost.
    Q_PROPERTY(QString lostNotice READ lostNotice NOTIFY lostChanged)
    // Whether this companion may put the score on the lost display again (it is free).
    Q_PROPERTY(bool lostCanShowAgain READ lostCanShowAgain NOTIFY lostChanged)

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
    [[nodiscard]] const QString &lostDeviceId() const { return _lost.device.id; }
    [[nodiscard]] const QString &lostDeviceName() const { return _lost.device.name; }
    [[nodiscard]] QString lostNotice() const;
    // The same news in a few words, for the tray's tooltip; empty: nothing lost.
    [[nodiscard]] QString lostBrief() const;
    [[nodiscard]] bool lostCanShowAgain() const
    {
        return !_lost.device.id.isEmpty() && _lost.cause == Loss::released;
    }
    // The displays watched over event streams now, by id (for tests and tools).
    [[nodiscard]] QStringList watchedIds() const;
    // What a display that shows another match needs, in the displays' own words: where it is
    // released. The match's id means nothing to a scorer and is not shown.
    [[nodiscard]] static QString heldByAnotherMatchText();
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
    // Puts the feed on the lost display again, where this companion may claim it; a display
    // held by another match or no longer the club's is left alone (nothing is written).
    QCoro::Task<> showLostAgain();
    Q_INVOKABLE void requestShowLostAgain();
    // Sharing started or ended: the displays showing the feed are watched while it is shared;
    // at its end nothing is lost any more, and the next list starts afresh.
    void followSharing();
    // The companion goes away: no display is watched any more.
    void dispose();

Q_SIGNALS:
    void devicesChanged();
    // loading, assigningDeviceId
    void activityChanged();
    // lostDeviceId, lostDeviceName
    void lostChanged();

private:
    // How a display stopped showing the feed.
    enum class Loss { released, taken, removed };
    struct Lost
    {
        PcsDisplayDevice device;
        Loss cause = Loss::released;
    };
    // The loss that a display as listed (or nothing: not listed) tells.
    [[nodiscard]] static Loss lossOf(const std::optional<PcsDisplayDevice> &device);

    QCoro::Task<> _load();
    QCoro::Task<> _assign(PcsDisplayDevice device);
    QCoro::Task<> _renew();
    void _setAssigning(QString id);
    void _setLost(Lost lost);
    // Compares the new list with the displays known to show the feed.
    void _checkShown();
    // A watched display's record changed.
    void _recordChanged(const QString &id);
    // Opens the streams of the displays to watch now and closes the others.
    void _syncWatches();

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
    Lost _lost;
    // The display this companion is releasing: its news is its own doing.
    QString _releasing;
    std::map<QString, std::unique_ptr<DatabaseEventStream>> _watches;
    bool _renewalFailed = false;
    bool _disposed = false;

    // Last, so that it ends before any other member goes: no coroutine resumes into this object
    // once it is being destroyed.
    LifetimeGuard _lifetime;
};

} // namespace scoriva
