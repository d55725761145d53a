// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's paired displays (displayDevices/{id}) and their claims (displayClaims/{id}): which
// display shows which match, and for how long this companion holds it on the feed.
//
// The club's displays are read by a query on their owner ("orderBy" "ownerClubId", "equalTo" the
// club), which the database answers only when its rules index displayDevices on ownerClubId;
// without that index the displays read the whole node instead, for the rest of their life. A
// renewal pass reads, one by one, only the displays this companion assigned or last listed as
// showing the feed. All requests go in the transport's records lane.
//
// A display that shows the feed can be watched: an event stream of its device record tells
// every change of it at once (taken by another match, released, removed), with the record read
// as the list reads it.
#pragma once

#include "club_records_transport.h"
#include "features/club_cloud/domain/pcs_display_device.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace scoriva {

class ClubDisplays
{
public:
    // `feedMatchId` is the match a display shows while assigned to the feed; `sessionId` names
    // this companion in the claims.
    ClubDisplays(std::shared_ptr<ClubRecordsTransport> transport, QString clubId,
                 QString feedMatchId, QString sessionId);
    ~ClubDisplays();
    ClubDisplays(const ClubDisplays &) = delete;
    ClubDisplays &operator=(const ClubDisplays &) = delete;

    // The club's displays, sorted by lower-cased name: those the owner query returns (or, without
    // the database's index, all of displayDevices) whose "ownerClubId" is this club.
    [[nodiscard]] QCoro::Task<QList<PcsDisplayDevice>> list();
    // Assigns a display to the feed with a two-minute claim, or releases it from the feed. A
    // display whose device record or live claim names another match is not taken ("Release this
    // display from its current match first."), even while this companion's own claim still
    // names the feed: another application put its match on the display meanwhile.
    [[nodiscard]] QCoro::Task<> assign(QString displayId, bool release);
    // Renews the claim of every club display whose device record names the feed, among those
    // assigned here (and not released) and those the last listing showed with the feed: each
    // device record is read by its id, in name order.
    [[nodiscard]] QCoro::Task<> renewAssigned();
    // An event stream of the display's device record (displayDevices/{id}), not yet open.
    [[nodiscard]] std::unique_ptr<DatabaseEventStream> watch(const QString &displayId) const;
    // The display as a device record shows it (its name, the match it names), or nothing when
    // the record is missing or not this club's.
    [[nodiscard]] std::optional<PcsDisplayDevice> deviceOf(const QString &displayId,
                                                           const QJsonValue &record) const;
    // Whether the database refused the owner query for want of an index, so that listings read
    // the whole displayDevices node.
    [[nodiscard]] bool readsAll() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace scoriva
