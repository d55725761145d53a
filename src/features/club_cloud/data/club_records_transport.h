// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The signed transport under the club's cloud records: the database server's clock, requests
// signed with the user's ID token, and the conditional write every contested record rests on.
//
// Every request answered 401 (a token that expired at the database) renews the ID token once, by
// force, and is sent once more; a second 401 is the answer.
//
// The conditional write reads the record with its ETag, decides, and writes if the ETag still
// matches; a 412 (somebody wrote meanwhile) decides again on fresh data, up to five attempts. A
// caller that knows the record as its own last write left it, with the ETag that write answered,
// skips the read: the first attempt decides on that record and writes against that ETag, and
// only a 412 sends it through the read. One decision, two ways to carry it out. Each write asks
// for the ETag of what it writes, so that the caller can skip the next read too.
//
// Requests go over the transport's own HTTP clients, in two lanes: the records' (the common time
// limit) and the feed's (a shorter limit, and its requests can be abandoned for a newer score).
// Every coroutine holds the transport's state, so the transport may go away while one waits.
//
// Event streams of records (`stream`) are signed the same way, with a token renewed when the
// database revokes it, and go over an HTTP client of their own: each holds a connection for as
// long as it is open, which must not keep the lanes' requests waiting.
#pragma once

#include "core/auth/authentication_service.h"
#include "core/data/cloud_http_client.h"
#include "core/data/database_event_stream.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace scoriva {

class RealtimeDatabaseRestClient;

// The answer of a conditional write's decision: write `value`, or abort and write nothing.
struct TransactionDecision
{
    bool commit = false;
    QJsonObject value;

    [[nodiscard]] static TransactionDecision abort() { return {}; }
    [[nodiscard]] static TransactionDecision write(QJsonObject value)
    {
        return {true, std::move(value)};
    }
};

// A record with the ETag the database gave it; an empty ETag: not known.
struct TaggedRecord
{
    QJsonObject value;
    QByteArray etag;
};

class ClubRecordsTransport
{
public:
    using Decide = std::function<TransactionDecision(const QJsonValue &stored)>;

    struct Options
    {
        QNetworkAccessManager *network = nullptr; // the own HTTP clients'; their own when null
        std::chrono::milliseconds timeLimit = cloudRequestTimeLimit;
        // The limit of the feed's lane, whose requests fail with feedWriteTimeoutMessage() when
        // it passes.
        std::chrono::milliseconds feedTimeLimit = feedWriteTimeLimit;
        // Milliseconds since the epoch on the local clock; the system clock when empty.
        std::function<qint64()> localClock;
        // The first pause before an event stream that broke is opened again (it doubles up to a
        // minute).
        std::chrono::milliseconds streamRetry{1000};
        // The feed's lane over one kept connection of its own on this thread, instead of the
        // network layer's thread: for a small box, whose every ball is one feed write.
        bool keptFeedConnection = false;
    };

    // The feed's lane has its own shorter time limit and can be abandoned; the records' lane
    // carries everything else.
    enum class Lane { Records, Feed };

    // `auth` is shared, not owned, and must outlive the transport's requests. `databaseClient`
    // is shared, not owned, and must outlive every syncClock(); the transport takes only its
    // endpoint (here) for its own requests, so the client may go away while one of them runs.
    ClubRecordsTransport(AuthenticationService *auth, RealtimeDatabaseRestClient *databaseClient,
                         Options options);
    ~ClubRecordsTransport();
    ClubRecordsTransport(const ClubRecordsTransport &) = delete;
    ClubRecordsTransport &operator=(const ClubRecordsTransport &) = delete;

    // The signed-in user, if any.
    [[nodiscard]] std::optional<AuthUser> currentUser() const;
    // The signed-in user; a StateError "Sign in before sharing." when nobody is.
    [[nodiscard]] AuthUser signedInUser() const;

    [[nodiscard]] qint64 serverTimeOffsetMs() const;
    // The database server's clock: the local clock plus the measured offset, in milliseconds.
    [[nodiscard]] qint64 now() const;
    // Reads .info/serverTimeOffset through the database client: a number is stored rounded.
    // When it cannot be read (refused, as the real service does over REST, or no number), the
    // offset is taken from the Date header of the database's latest answer (to the second), else
    // 0. Fails only when no answer came at all; the offset then stays as it was.
    [[nodiscard]] QCoro::Task<> syncClock();

    // One request (verb "GET", "PUT", "PATCH", ...; a JSON body when not null) to the signed URL
    // of a database path, answered whatever its status. Fails with StateError "Sign in before
    // sharing." without a user or token, or with the HTTP client's failures.
    [[nodiscard]] QCoro::Task<HttpAnswer>
    send(Lane lane, QString path, QByteArray verb,
         QList<QPair<QByteArray, QByteArray>> headers = {}, QByteArray body = QByteArray());
    // A GET of a path with query parameters (name, JSON text) in the records' lane, signed while
    // somebody is signed in; without a user it goes out unsigned and the database's rules decide.
    [[nodiscard]] QCoro::Task<HttpAnswer> read(QString path,
                                               QList<QPair<QString, QString>> query = {});
    // The value a read answered, or the database client's error of an unsuccessful answer.
    [[nodiscard]] QCoro::Task<QJsonValue> readValue(QString path);

    // The conditional write: the record as written, with the ETag its answer gave it (empty when
    // the answer carried none), or nothing when the decision aborted. `known`, when it has an
    // ETag, is decided on first and written against that ETag. Fails with StateError "Firebase
    // did not return a transaction marker." (a read without an ETag), "The scoreboard changed
    // concurrently. Please try again." (five conflicts), a CloudAnswerError with the answer's
    // status and the body's "error" member or "Firebase returned HTTP {status}." for any other
    // answer than 2xx, the decision's failures, or send's.
    [[nodiscard]] QCoro::Task<std::optional<TaggedRecord>>
    write(Lane lane, QString path, Decide decide, TaggedRecord known = {});

    // An event stream of a path, signed while somebody is signed in (without a user it goes out
    // unsigned and the database's rules decide), not yet open. It may outlive the transport; the
    // transport's dispose() closes it.
    [[nodiscard]] std::unique_ptr<DatabaseEventStream> stream(QString path);

    // Gives up the lane's requests under way: they fail at once with an AbandonedRequestError.
    void abandon(Lane lane);
    // Closes both lanes and the event streams: requests under way fail, and no request may be
    // sent afterwards.
    void dispose();

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace scoriva
