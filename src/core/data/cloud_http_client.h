// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// HTTP for the cloud clients: every request gets a time limit, a request still under way when the
// client is closed (or abandoned) fails, and the answer comes back as a plain value.
#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace scoriva {

// How long a cloud request may take before it fails, and the text it then fails with.
inline constexpr std::chrono::milliseconds cloudRequestTimeLimit{30000};
[[nodiscard]] QString cloudRequestTimeoutMessage();
// The shorter limit of the live feed's writes: a healthy write takes well under a second even on
// a poor mobile connection, and a newer score should not wait behind a stuck one.
inline constexpr std::chrono::milliseconds feedWriteTimeLimit{8000};
[[nodiscard]] QString feedWriteTimeoutMessage();

// A request given up on purpose (CloudHttpClient::abandonRunning) while it was under way.
class AbandonedRequestError : public StateError
{
public:
    AbandonedRequestError() : StateError(QStringLiteral("The write was abandoned for a newer score.")) {}
};

// The cloud answered a request with a status outside 2xx: "Bad state: {message}", the message
// being the answer's own words (its body's "error") or "Firebase returned HTTP {status}.".
class CloudAnswerError : public StateError
{
public:
    CloudAnswerError(int status, QString message) : StateError(std::move(message)), _status(status)
    {}
    [[nodiscard]] int status() const { return _status; }

private:
    int _status;
};

// One HTTP answer with a status (any status: deciding what is a success is the caller's).
struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    // The value of a header (name compared without regard to case), empty when absent.
    [[nodiscard]] QByteArray header(QByteArrayView name) const;
    [[nodiscard]] bool isSuccess() const { return status >= 200 && status <= 299; }
    // The body as text in the character set the Content-Type names (UTF-8 when it names none).
    // Fails with a FormatError when the bytes are not valid in that character set.
    [[nodiscard]] QString text() const;
    // The server's clock when it answered, from the Date header ("Sun, 06 Nov 1994 08:49:37
    // GMT", one-second resolution), in milliseconds since the epoch; nothing without one.
    [[nodiscard]] std::optional<qint64> dateMs() const;
};

class CloudHttpClient
{
public:
    // Uses `network` when given (not owned; it must outlive the requests), else its own. A
    // request that takes longer than `timeLimit` fails with `timeoutMessage`.
    explicit CloudHttpClient(QNetworkAccessManager *network = nullptr,
                             std::chrono::milliseconds timeLimit = cloudRequestTimeLimit,
                             QString timeoutMessage = cloudRequestTimeoutMessage());
    // Over one kept connection of its own on this thread (see KeptHttpConnection), for a client
    // that sends one request at a time, often.
    struct KeptConnection
    {};
    CloudHttpClient(KeptConnection, std::chrono::milliseconds timeLimit, QString timeoutMessage);
    ~CloudHttpClient();
    CloudHttpClient(const CloudHttpClient &) = delete;
    CloudHttpClient &operator=(const CloudHttpClient &) = delete;

    // Sends one request (verb "GET", "PUT", "PATCH", ...; the body is sent when not null) and
    // completes with the server's answer, whatever its status. Fails with a
    // RealtimeDatabaseException carrying the timeout message when no full answer came within the
    // time limit (the request is then abandoned), with an AbandonedRequestError when
    // abandonRunning() gave it up, with a NetworkError when the connection failed or the client
    // was closed meanwhile, and with a StateError when the client was already closed.
    [[nodiscard]] QCoro::Task<HttpAnswer> send(QNetworkRequest request, QByteArray verb,
                                               QByteArray body = QByteArray());

    // Gives up every request under way (each fails with an AbandonedRequestError); the client
    // stays open. The server may still carry out a request it has received.
    void abandonRunning();
    // Closes the client: requests under way fail, and no request may be sent afterwards.
    void dispose();
    [[nodiscard]] bool isDisposed() const;
    [[nodiscard]] std::chrono::milliseconds timeLimit() const;

private:
    struct State;
    // The request itself; it holds the shared state so that the client may go away meanwhile.
    static QCoro::Task<HttpAnswer> sendRequest(std::shared_ptr<State> state,
                                               QNetworkRequest request, QByteArray verb,
                                               QByteArray body);
    std::shared_ptr<State> _state;
};

} // namespace scoriva
