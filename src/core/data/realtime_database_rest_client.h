// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The program's client of the Firebase Realtime Database REST interface: JSON reads and writes at
// slash-separated paths under the database root, each request signed with the signed-in user's
// current ID token (a request answered 401 renews the token once and is sent once more), every
// unsuccessful answer turned into a RealtimeDatabaseException whose message can be shown as it
// is. It also keeps the server's clock as the Date header of its latest answer told it.
#pragma once

#include "core/cloud_config.h"
#include "core/data/cloud_http_client.h"
#include "core/data/realtime_database_exception.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace scoriva {

class AuthenticationService;

class RealtimeDatabaseRestClient
{
public:
    // `auth` is shared, not owned, and must outlive the client's requests (nullptr: never a
    // token). `network` is used when given (not owned), else the client makes its own.
    RealtimeDatabaseRestClient(DatabaseEndpoint endpoint, AuthenticationService *auth,
                               QNetworkAccessManager *network = nullptr,
                               std::chrono::milliseconds timeLimit = cloudRequestTimeLimit);
    ~RealtimeDatabaseRestClient();
    RealtimeDatabaseRestClient(const RealtimeDatabaseRestClient &) = delete;
    RealtimeDatabaseRestClient &operator=(const RealtimeDatabaseRestClient &) = delete;

    // The value stored at the path; null when nothing is stored there.
    [[nodiscard]] QCoro::Task<QJsonValue> getJson(QString path);
    // The members of the object stored at the path; an empty map for anything that is not an
    // object (nothing stored, a number, a string, an array).
    [[nodiscard]] QCoro::Task<QJsonObject> getMap(QString path);
    // Replaces what is stored at the path; completes with the server's echo of the value.
    [[nodiscard]] QCoro::Task<QJsonValue> putJson(QString path, QJsonObject value);
    // Writes every entry (full path from the root -> value) in one update that the database
    // applies whole or not at all. An empty map sends nothing and completes with null.
    [[nodiscard]] QCoro::Task<QJsonValue> patchMultiPath(QJsonObject updates);

    // Closes the HTTP client: requests under way fail; none may be started afterwards.
    void dispose();

    // The database server's clock now, in milliseconds since the epoch, estimated from the Date
    // header of the latest answer (any status) received in the last minute: the middle of that
    // second, plus the time since. Nothing when no such answer came.
    [[nodiscard]] std::optional<qint64> serverClockNow() const;
    // The same reading, for a caller that may look after this client is gone: it answers from
    // the answers this client received up to then.
    [[nodiscard]] std::function<std::optional<qint64>()> serverClock() const;

    [[nodiscard]] const DatabaseEndpoint &endpoint() const;

    // The path with its pieces trimmed, empty pieces dropped and the rest joined by "/".
    [[nodiscard]] static QString cleanPath(QStringView path);
    // The message of an unsuccessful answer.
    [[nodiscard]] static QString buildErrorMessage(int status, const QString &body);
    // The decoded value of an answer, or the RealtimeDatabaseException of an unsuccessful one.
    [[nodiscard]] static QJsonValue decodeResponse(const HttpAnswer &answer);

private:
    struct State;
    static QCoro::Task<QJsonValue> request(std::shared_ptr<State> state, QByteArray verb,
                                           QString path, QByteArray body);
    std::shared_ptr<State> _state;
};

} // namespace scoriva
