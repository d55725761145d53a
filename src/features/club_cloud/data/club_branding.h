// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The branding of the club's displays, pcsProBranding/{club}: the team and the sponsor logo as
// data URLs. Read and written through the session's database client; the transport gives the
// user and the server's clock.
#pragma once

#include "club_records_transport.h"
#include "features/club_cloud/domain/pcs_display_device.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace scoriva {

class RealtimeDatabaseRestClient;

class ClubBranding
{
public:
    // `databaseClient` is shared, not owned, and must outlive every call that starts a read or a
    // save.
    ClubBranding(std::shared_ptr<ClubRecordsTransport> transport,
                 RealtimeDatabaseRestClient *databaseClient, QString clubId);
    ~ClubBranding();
    ClubBranding(const ClubBranding &) = delete;
    ClubBranding &operator=(const ClubBranding &) = delete;

    [[nodiscard]] QCoro::Task<ScoreboardBranding> read();
    // Saves the logos that differ from what was last read or written here, each alone with
    // "updatedAt" and "ownerUid" in one multi-path update, so that the other logo is never
    // blanked: a logo never read is written only when a picture is given. Nothing changed:
    // nothing is sent. A removal that cannot be told apart (no logo was ever read) fails with a
    // StateError, and so does a save without a user ("Sign in before changing branding.").
    [[nodiscard]] QCoro::Task<> save(ScoreboardBranding branding);

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace scoriva
