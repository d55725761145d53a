// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's paired displays (displayDevices/{id}) and their claims (displayClaims/{id}): which
// display shows which match, and for how long this companion holds it on the feed.
//
// The club's displays are read by a query on their owner ("orderBy" "ownerClubId", "equalTo" the
// club), which the database answers only when its rules index displayDevices on ownerClubId;
// without that index the displays read the whole node instead, for the rest of their life. A
// renewal pass reads, one by one, only the displays this companion assigned or last listed as
// showing the feed. All requests go in the transport's records lane.
#pragma once

#include "club_records_transport.h"
#include "features/club_cloud/domain/pcs_display_device.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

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
    // Assigns a display to the feed with a two-minute claim, or releases it from the feed.
    [[nodiscard]] QCoro::Task<> assign(QString displayId, bool release);
    // Renews the claim of every club display whose device record names the feed, among those
    // assigned here (and not released) and those the last listing showed with the feed: each
    // device record is read by its id, in name order.
    [[nodiscard]] QCoro::Task<> renewAssigned();
    // Whether the database refused the owner query for want of an index, so that listings read
    // the whole displayDevices node.
    [[nodiscard]] bool readsAll() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace scoriva
