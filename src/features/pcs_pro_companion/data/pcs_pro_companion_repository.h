// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's gateway to its cloud records: the live feed with its one-minute lease, the paired
// displays and their claims, and the display branding.
#pragma once

#include "core/data/cloud_http_client.h"
#include "features/pcs_pro_companion/domain/pcs_display_device.h"
#include "features/pcs_pro_companion/domain/pcs_score_snapshot.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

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
        QNetworkAccessManager *network = nullptr; // the own HTTP client's; its own when null
        std::chrono::milliseconds timeLimit = cloudRequestTimeLimit;
        // Milliseconds since the epoch on the local clock; the system clock when empty.
        std::function<qint64()> localClock;
    };

    // `auth` and `databaseClient` are shared, not owned, and must outlive the repository's
    // requests. Transactions go to the database client's endpoint over the repository's own
    // HTTP client.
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

    // Reads .info/serverTimeOffset: a number is stored rounded, anything else as 0.
    [[nodiscard]] QCoro::Task<> syncClock();

    // Writes the feed record, taking a lapsed lease over. Fails with StateError "Sign in before
    // sharing." or "This club already has an active PCS Pro companion. Exit it or wait one
    // minute.", or the transaction's failures.
    [[nodiscard]] QCoro::Task<> publish(PcsScoreSnapshotPtr snapshot, QString layout,
                                        QString scale, QString sourceStatus, QString theme);
    // Marks the feed stopped when this session owns it; does nothing otherwise.
    [[nodiscard]] QCoro::Task<> stop();

    // The club's displays, sorted by lower-cased name.
    [[nodiscard]] QCoro::Task<QList<PcsDisplayDevice>> devices();
    // Assigns a display to the feed, or releases it from the feed.
    [[nodiscard]] QCoro::Task<> assign(QString displayId, bool release);
    // Renews the claim of every club display whose device record names the feed.
    [[nodiscard]] QCoro::Task<> renewAssignedDisplays();

    [[nodiscard]] QCoro::Task<ScoreboardBranding> branding();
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
    static QCoro::Task<bool> transaction(std::shared_ptr<State> state, QString path,
                                         Decide decide);
    static QCoro::Task<QUrl> signedUrl(std::shared_ptr<State> state, QString path);
    static QCoro::Task<QList<PcsDisplayDevice>> listDevices(std::shared_ptr<State> state);
    static QCoro::Task<> assignDisplay(std::shared_ptr<State> state, QString displayId,
                                       bool release);
    std::shared_ptr<State> _state;
};

} // namespace scoriva
