// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's gateway to its cloud records: the live feed with its one-minute lease, the paired
// displays and their claims, and the display branding.
//
// The feed is written by conditional PUTs: the first publish (and any publish after a 412, or
// after an answer without an ETag) reads the record with its ETag, decides, and writes against
// that ETag; each write asks for the new ETag, so that the next publish is one conditional PUT
// deciding on the record this companion wrote. Feed writes have their own shorter time limit and
// can be abandoned for a newer score. Every request answered 401 renews the ID token once and is
// sent once more.
//
// The club's displays are read by a query on their owner ("orderBy" "ownerClubId", "equalTo" the
// club), which the database answers only when its rules index displayDevices on ownerClubId;
// without that index the repository reads the whole node instead, for the rest of its life. A
// renewal pass reads, one by one, only the displays this companion assigned or last listed as
// showing the feed.
#pragma once

#include "core/data/cloud_http_client.h"
#include "features/club_cloud/domain/feed_record.h"
#include "features/club_cloud/domain/pcs_display_device.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace scoriva {

class AuthenticationService;
class RealtimeDatabaseRestClient;

// The answer of a transaction's decision: write `value`, or abort and write nothing.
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

class PcsProCompanionRepository
{
public:
    using Decide = std::function<TransactionDecision(const QJsonValue &stored)>;

    struct Options
    {
        QNetworkAccessManager *network = nullptr; // the own HTTP clients'; their own when null
        std::chrono::milliseconds timeLimit = cloudRequestTimeLimit;
        // The limit of the feed's requests (publish and stop), which fail with
        // feedWriteTimeoutMessage() when it passes.
        std::chrono::milliseconds feedTimeLimit = feedWriteTimeLimit;
        // Milliseconds since the epoch on the local clock; the system clock when empty.
        std::function<qint64()> localClock;
    };

    // `auth` is shared, not owned, and must outlive the repository's requests. `databaseClient`
    // is shared, not owned, and must outlive every call that starts an operation; the display
    // operations take only its endpoint (here) and go over the repository's own HTTP client, so
    // that the client may go away while one of them runs.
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

    // Reads .info/serverTimeOffset: a number is stored rounded. When it cannot be read (refused,
    // as the real service does over REST, or no number), the offset is taken from the Date header
    // of the database's latest answer (to the second), else 0. Fails only when no answer came at
    // all; the offset then stays as it was.
    [[nodiscard]] QCoro::Task<> syncClock();

    // Writes the feed record (`record`'s members and the lease's), taking a lapsed lease over.
    // Fails with StateError "Sign in before sharing." or "This club already has an active PCS Pro
    // companion. Exit it or wait one minute.", or the transaction's failures.
    [[nodiscard]] QCoro::Task<> publish(FeedRecord record);
    // Marks the feed stopped when this session owns it; does nothing otherwise.
    [[nodiscard]] QCoro::Task<> stop();
    // Gives up the feed's requests under way (a publish stuck on a request that is never
    // answered): they fail at once with an AbandonedRequestError, and the next publish reads the
    // record afresh. An abandoned write that still reaches the server is harmless: it is
    // conditional, so a later write either refuses it or is refused by it and decides again.
    void abandonPublish();

    // The club's displays, sorted by lower-cased name: those the owner query returns (or, without
    // the database's index, all of displayDevices) whose "ownerClubId" is this club.
    [[nodiscard]] QCoro::Task<QList<PcsDisplayDevice>> devices();
    // Assigns a display to the feed, or releases it from the feed.
    [[nodiscard]] QCoro::Task<> assign(QString displayId, bool release);
    // Renews the claim of every club display whose device record names the feed, among those
    // this repository assigned (and did not release) and those its last listing showed with the
    // feed: each device record is read by its id, in name order.
    [[nodiscard]] QCoro::Task<> renewAssignedDisplays();
    // Whether the database refused the owner query for want of an index, so that listings read
    // the whole displayDevices node.
    [[nodiscard]] bool readsAllDisplays() const;

    [[nodiscard]] QCoro::Task<ScoreboardBranding> branding();
    // Saves the logos that differ from what this repository last read or wrote, each alone with
    // "updatedAt" and "ownerUid" in one multi-path update, so that the other logo is never
    // blanked: a logo never read is written only when a picture is given. Nothing changed:
    // nothing is sent. A removal that cannot be told apart (no logo was ever read) fails with a
    // StateError.
    [[nodiscard]] QCoro::Task<> saveBranding(ScoreboardBranding branding);

    // Closes the repository's own HTTP client (not the database client): transactions under way
    // fail.
    void dispose();

    // The conditional write every contested record rests on: read with an entity tag, decide,
    // write if the tag still matches; up to five attempts. true when written, false on abort.
    [[nodiscard]] QCoro::Task<bool> _transaction(QString path, Decide decide);
    // The signed URL of a path for transactions; StateError "Sign in before sharing." without
    // a user or token.
    [[nodiscard]] QCoro::Task<QUrl> _uri(QString path);
    // Nothing for a 2xx answer; otherwise a StateError with the body's "error" member as text or
    // "Firebase returned HTTP {status}.".
    static void _requireSuccess(const HttpAnswer &answer);

private:
    struct State;
    // A conditional write's outcome: whether it was written, and the value and the ETag the
    // answer gave it (empty when the answer carried none).
    struct Written
    {
        bool committed = false;
        QJsonObject value;
        QByteArray etag;
    };
    static QCoro::Task<Written> transaction(std::shared_ptr<State> state, CloudHttpClient *http,
                                            QString path, Decide decide);
    // One request to the signed URL of a path; a 401 renews the token and sends it once more.
    static QCoro::Task<HttpAnswer> sendSigned(std::shared_ptr<State> state, CloudHttpClient *http,
                                              QString path, QByteArray verb,
                                              QList<QPair<QByteArray, QByteArray>> headers,
                                              QByteArray body = QByteArray());
    static QCoro::Task<QUrl> signedUrl(std::shared_ptr<State> state, QString path,
                                       bool forceRefresh = false);
    // A GET of a path with query parameters (name, JSON text) over the repository's own HTTP
    // client, signed while somebody is signed in; a 401 renews the token and sends it once more.
    static QCoro::Task<HttpAnswer> read(std::shared_ptr<State> state, QString path,
                                        QList<QPair<QString, QString>> query = {});
    // The value a read answered, or the database client's error of an unsuccessful answer.
    static QCoro::Task<QJsonValue> readValue(std::shared_ptr<State> state, QString path);
    static QCoro::Task<QList<PcsDisplayDevice>> listDevices(std::shared_ptr<State> state);
    // Assigns or releases; `device` is the display's record when the caller has just read it.
    static QCoro::Task<> assignDisplay(std::shared_ptr<State> state, QString displayId,
                                       bool release, std::optional<QJsonObject> device = {});
    std::shared_ptr<State> _state;
};

} // namespace scoriva
