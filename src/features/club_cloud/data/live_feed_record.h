// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's live feed record, pcsProFeeds/{club}/main, with its one-minute lease: one session
// writes it at a time, and another takes it over only once the lease has lapsed.
//
// The record is written in the transport's feed lane (its shorter time limit, abandoned for a
// newer score) by conditional writes: the first publish (and any publish after a 412, after an
// answer without an ETag, after a failure or an abandoned write) reads the record with its ETag,
// decides, and writes against that ETag; otherwise a publish is one conditional PUT deciding on
// the record this session last wrote.
#pragma once

#include "club_records_transport.h"
#include "features/club_cloud/domain/feed_record.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace scoriva {

class LiveFeedRecord
{
public:
    // `sessionId` names this companion in the lease.
    LiveFeedRecord(std::shared_ptr<ClubRecordsTransport> transport, QString clubId,
                   QString sessionId);
    ~LiveFeedRecord();
    LiveFeedRecord(const LiveFeedRecord &) = delete;
    LiveFeedRecord &operator=(const LiveFeedRecord &) = delete;

    // "pcsProFeeds/{clubId}/main".
    [[nodiscard]] QString path() const;
    // "pcs-pro:{clubId}:main": the feed as a display's match.
    [[nodiscard]] QString matchId() const;

    // Writes the feed record (`record`'s members and the lease's), taking a lapsed lease over.
    // Fails with StateError "Sign in before sharing." or FeedHeldError "This club already has an
    // active PCS Pro companion. Exit it or wait one minute.", or the conditional write's failures.
    [[nodiscard]] QCoro::Task<> publish(FeedRecord record);
    // Marks the feed stopped when this session owns it; does nothing otherwise.
    [[nodiscard]] QCoro::Task<> stop();
    // Gives up the feed's requests under way (a publish stuck on a request that is never
    // answered): they fail at once with an AbandonedRequestError, and the next publish reads the
    // record afresh. An abandoned write that still reaches the server is harmless: it is
    // conditional, so a later write either refuses it or is refused by it and decides again.
    void abandonPublish();

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace scoriva
