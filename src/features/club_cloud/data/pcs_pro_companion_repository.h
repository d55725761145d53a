// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's gateway to its cloud records, as the companion uses it: the live feed with its
// one-minute lease (LiveFeedRecord), the paired displays and their claims (ClubDisplays), and the
// display branding (ClubBranding), all over one signed transport (ClubRecordsTransport) with the
// server's clock. The repository draws the session id that names this companion in the feed's
// lease and in the claims, and hands each call to the record it concerns.
#pragma once

#include "club_branding.h"
#include "club_displays.h"
#include "club_records_transport.h"
#include "live_feed_record.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace scoriva {

class AuthenticationService;
class RealtimeDatabaseRestClient;

class PcsProCompanionRepository
{
public:
    using Options = ClubRecordsTransport::Options;

    // `auth` is shared, not owned, and must outlive the repository's requests. `databaseClient`
    // is shared, not owned, and must outlive every call that starts an operation; the feed and
    // the display operations take only its endpoint (here) and go over the transport's own HTTP
    // clients, so that the client may go away while one of them runs.
    PcsProCompanionRepository(AuthenticationService *auth, QString clubId,
                              RealtimeDatabaseRestClient *databaseClient, Options options);
    PcsProCompanionRepository(AuthenticationService *auth, QString clubId,
                              RealtimeDatabaseRestClient *databaseClient);
    ~PcsProCompanionRepository();
    PcsProCompanionRepository(const PcsProCompanionRepository &) = delete;
    PcsProCompanionRepository &operator=(const PcsProCompanionRepository &) = delete;

    [[nodiscard]] const QString &clubId() const;
    // 32 lower-case hexadecimal digits, drawn from the system's secure random source.
    [[nodiscard]] const QString &sessionId() const;
    [[nodiscard]] qint64 serverTimeOffsetMs() const;
    // The database server's clock: the local clock plus the measured offset, in milliseconds.
    [[nodiscard]] qint64 now() const;
    // "pcs-pro:{clubId}:main": the feed as a display's match.
    [[nodiscard]] QString feedMatchId() const;

    // The calls below are their parts' (what they promise is written there): the transport's
    // clock, the feed's publish, stop and abandonPublish, the displays' list, assign, renewAssigned
    // readsAll, watch and deviceOf, and the branding's read and save.
    [[nodiscard]] QCoro::Task<> syncClock();

    [[nodiscard]] QCoro::Task<> publish(FeedRecord record);
    [[nodiscard]] QCoro::Task<> stop();
    void abandonPublish();

    [[nodiscard]] QCoro::Task<QList<PcsDisplayDevice>> devices();
    [[nodiscard]] QCoro::Task<> assign(QString displayId, bool release);
    [[nodiscard]] QCoro::Task<> renewAssignedDisplays();
    [[nodiscard]] bool readsAllDisplays() const;
    [[nodiscard]] std::unique_ptr<DatabaseEventStream> watchDisplay(const QString &displayId) const;
    [[nodiscard]] std::optional<PcsDisplayDevice> displayOf(const QString &displayId,
                                                            const QJsonValue &record) const;

    [[nodiscard]] QCoro::Task<ScoreboardBranding> branding();
    [[nodiscard]] QCoro::Task<> saveBranding(ScoreboardBranding branding);

    // Closes the transport's own HTTP clients (not the database client) and its event streams:
    // requests under way fail.
    void dispose();

private:
    QString _clubId;
    QString _sessionId;
    std::shared_ptr<ClubRecordsTransport> _transport;
    LiveFeedRecord _feed;
    ClubDisplays _displays;
    ClubBranding _branding;
};

} // namespace scoriva
