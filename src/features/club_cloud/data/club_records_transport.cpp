// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "club_records_transport.h"

#include "core/data/realtime_database_rest_client.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "core/json_value.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

constexpr int maxWriteAttempts = 5;

using Headers = QList<QPair<QByteArray, QByteArray>>;
using Query = QList<QPair<QString, QString>>;

QString encodedPath(const QString &path)
{
    QStringList pieces = path.split(u'/');
    for (QString &piece : pieces)
        piece = QString::fromLatin1(QUrl::toPercentEncoding(piece));
    return pieces.join(u'/');
}

// The URL of a path with the token and the query parameters added, each value percent-encoded.
QUrl pathUrl(const DatabaseEndpoint &endpoint, const QString &path, const QString &token,
             const Query &query)
{
    QUrl url = endpoint.url(encodedPath(path), token);
    if (query.isEmpty())
        return url;
    QStringList items;
    if (url.hasQuery())
        items << url.query(QUrl::FullyEncoded);
    for (const auto &[name, value] : query)
        items << name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    url.setQuery(items.join(u'&'), QUrl::StrictMode);
    return url;
}

// Nothing for a 2xx answer; otherwise a CloudAnswerError (a StateError) with the body's "error"
// member as text or "Firebase returned HTTP {status}.".
void requireSuccess(const HttpAnswer &answer)
{
    if (answer.isSuccess())
        return;
    QString message = u"Firebase returned HTTP "_s + QString::number(answer.status) + u'.';
    try {
        const QJsonValue body = parseJsonValue(answer.text());
        const QJsonValue error = body.toObject().value(u"error"_s);
        if (body.isObject() && !error.isUndefined() && !error.isNull())
            message = error.isString() ? error.toString() : jsonText(error);
    } catch (const ScorivaError &) {
        // a body that is no JSON object leaves the generic message
    }
    throw CloudAnswerError(answer.status, message);
}

// Whether a request must be signed (and fails without a user), or is signed while somebody is
// signed in and otherwise left to the database's rules.
enum class Signing { Required, WhileSignedIn };

} // namespace

struct ClubRecordsTransport::State
{
    AuthenticationService *auth = nullptr;
    RealtimeDatabaseRestClient *databaseClient = nullptr;
    // The database client's endpoint: the transport's own requests need nothing else of the
    // client, which belongs to the session and may go away while they run.
    DatabaseEndpoint endpoint;
    std::function<qint64()> localClock;
    qint64 serverTimeOffsetMs = 0;
    CloudHttpClient records;
    std::unique_ptr<CloudHttpClient> feed; // a shorter limit; abandoned for newer scores
    // The event streams' own HTTP client, made with the first stream; and the streams made.
    std::shared_ptr<QNetworkAccessManager> streamNetwork;
    std::chrono::milliseconds streamRetry{1000};
    QList<QPointer<DatabaseEventStream>> streams;
    bool disposed = false;
    // The signed URLs of paths without a query, for the token they carry: the feed writes one
    // path after every ball, and a URL holding a token of a thousand characters costs more to
    // build than the rest of the request.
    QString urlToken;
    QHash<QString, QUrl> urls;

    State(QNetworkAccessManager *network, std::chrono::milliseconds timeLimit,
          std::chrono::milliseconds feedTimeLimit, bool keptFeedConnection)
        : records(network, timeLimit),
          feed(keptFeedConnection
                   ? std::make_unique<CloudHttpClient>(CloudHttpClient::KeptConnection(),
                                                       feedTimeLimit, feedWriteTimeoutMessage())
                   : std::make_unique<CloudHttpClient>(network, feedTimeLimit,
                                                       feedWriteTimeoutMessage()))
    {
    }

    CloudHttpClient &http(Lane lane) { return lane == Lane::Feed ? *feed : records; }
    QUrl url(const QString &path, const QString &token, const Query &query)
    {
        if (!query.isEmpty())
            return pathUrl(endpoint, path, token, query);
        constexpr qsizetype keptUrls = 64;
        if (token != urlToken || urls.size() >= keptUrls) {
            urls.clear();
            urlToken = token;
        }
        auto kept = urls.constFind(path);
        if (kept == urls.cend())
            kept = urls.insert(path, pathUrl(endpoint, path, token, query));
        return *kept;
    }
    std::optional<AuthUser> currentUser() const
    {
        return auth ? auth->currentUser() : std::nullopt;
    }
    AuthUser signedInUser() const
    {
        const std::optional<AuthUser> user = currentUser();
        if (!user)
            throw StateError(u"Sign in before sharing."_s);
        return *user;
    }

    // One request of a lane to a path; a 401 for a signed request renews the token once, by
    // force, and sends the request once more.
    static QCoro::Task<HttpAnswer> exchange(std::shared_ptr<State> state, Lane lane,
                                            Signing signing, QString path, Query query,
                                            QByteArray verb, Headers headers,
                                            QByteArray body = QByteArray())
    {
        HttpAnswer answer;
        for (bool renewed = false;; renewed = true) {
            QString token; // a fresh one each time; after a 401 a forced renewal
            if (signing == Signing::Required) {
                (void)state->signedInUser(); // fails without a user
                token = co_await state->auth->idToken(renewed);
                if (token.isEmpty())
                    throw StateError(u"Sign in before sharing."_s);
            } else {
                if (state->currentUser())
                    token = co_await state->auth->idToken(renewed);
                if (renewed && token.isEmpty())
                    break; // signed out meanwhile: the refusal stands
            }
            QNetworkRequest request(state->url(path, token, query));
            if (!body.isNull())
                request.setHeader(QNetworkRequest::ContentTypeHeader,
                                  QByteArray("application/json"));
            for (const auto &[name, value] : headers)
                request.setRawHeader(name, value);
            answer = co_await state->http(lane).send(request, verb, body);
            if (answer.status != 401 || token.isEmpty() || renewed)
                break;
        }
        co_return answer;
    }

    // A PUT of `value` if the record still has `etag`, asking for the ETag of what it writes.
    static QCoro::Task<HttpAnswer> putIfMatch(std::shared_ptr<State> state, Lane lane,
                                              QString path, QByteArray etag, QJsonObject value)
    {
        return exchange(std::move(state), lane, Signing::Required, std::move(path), {}, "PUT",
                        {{"If-Match", etag}, {"X-Firebase-ETag", "true"}},
                        QJsonDocument(value).toJson(QJsonDocument::Compact));
    }

    // The signed URL of an event stream of a path, while the transport is open.
    static QCoro::Task<QUrl> streamUrl(std::weak_ptr<State> weak, QString path, bool renewToken)
    {
        const std::shared_ptr<State> state = weak.lock();
        if (!state || state->disposed)
            throw StateError(u"The cloud connection has been closed."_s);
        QString token;
        if (state->currentUser())
            token = co_await state->auth->idToken(renewToken);
        co_return pathUrl(state->endpoint, path, token, {});
    }

    static QCoro::Task<QJsonValue> readValue(std::shared_ptr<State> state, QString path)
    {
        const HttpAnswer answer = co_await exchange(state, Lane::Records, Signing::WhileSignedIn,
                                                    std::move(path), {}, "GET", {});
        co_return RealtimeDatabaseRestClient::decodeResponse(answer);
    }
};

ClubRecordsTransport::ClubRecordsTransport(AuthenticationService *auth,
                                           RealtimeDatabaseRestClient *databaseClient,
                                           Options options)
    : _state(std::make_shared<State>(options.network, options.timeLimit, options.feedTimeLimit,
                                     options.keptFeedConnection))
{
    _state->auth = auth;
    _state->databaseClient = databaseClient;
    if (databaseClient)
        _state->endpoint = databaseClient->endpoint();
    _state->streamRetry = options.streamRetry;
    _state->localClock = options.localClock
                             ? std::move(options.localClock)
                             : std::function<qint64()>([] {
                                   return QDateTime::currentMSecsSinceEpoch();
                               });
}

ClubRecordsTransport::~ClubRecordsTransport() = default;

std::optional<AuthUser> ClubRecordsTransport::currentUser() const
{
    return _state->currentUser();
}

AuthUser ClubRecordsTransport::signedInUser() const
{
    return _state->signedInUser();
}

qint64 ClubRecordsTransport::serverTimeOffsetMs() const
{
    return _state->serverTimeOffsetMs;
}

qint64 ClubRecordsTransport::now() const
{
    return _state->serverTimeOffsetMs + _state->localClock();
}

void ClubRecordsTransport::abandon(Lane lane)
{
    _state->http(lane).abandonRunning();
}

void ClubRecordsTransport::dispose()
{
    _state->disposed = true;
    _state->records.dispose();
    _state->feed->dispose();
    const QList<QPointer<DatabaseEventStream>> streams = std::exchange(_state->streams, {});
    for (const QPointer<DatabaseEventStream> &stream : streams) {
        if (stream)
            stream->close();
    }
}

// ---- Event streams -----------------------------------------------------------------------------

std::unique_ptr<DatabaseEventStream> ClubRecordsTransport::stream(QString path)
{
    const std::shared_ptr<State> &state = _state;
    if (!state->streamNetwork)
        state->streamNetwork = std::make_shared<QNetworkAccessManager>();
    DatabaseEventStream::Options options;
    options.network = state->streamNetwork;
    options.firstRetry = state->streamRetry;
    const std::weak_ptr<State> weak = state;
    auto locate = [weak, path](bool renewToken) {
        return State::streamUrl(weak, path, renewToken);
    };
    auto stream = std::make_unique<DatabaseEventStream>(std::move(locate), std::move(options));
    state->streams.removeAll(nullptr);
    state->streams.append(stream.get());
    return stream;
}

// ---- Server clock ------------------------------------------------------------------------------

QCoro::Task<> ClubRecordsTransport::syncClock()
{
    const std::shared_ptr<State> state = _state;
    // Taken before waiting: the database client belongs to the session, which may end meanwhile.
    const auto serverClock = state->databaseClient->serverClock();
    std::exception_ptr failure;
    try {
        const QJsonValue offset =
            co_await state->databaseClient->getJson(u".info/serverTimeOffset"_s);
        const double value = offset.isDouble() ? offset.toDouble() : 0.0;
        if (offset.isDouble() && std::isfinite(value) && std::fabs(value) < 9.0e15) {
            state->serverTimeOffsetMs = qint64(std::llround(value));
            co_return;
        }
    } catch (...) {
        // Over REST the real service refuses .info paths: the Date header below stands in.
        failure = std::current_exception();
    }
    // The server's clock from the Date header of the database's latest answer (the refusal
    // itself, usually): to the second, which is plenty for a one-minute lease.
    if (const std::optional<qint64> serverNow = serverClock()) {
        state->serverTimeOffsetMs = *serverNow - state->localClock();
        co_return;
    }
    if (failure)
        std::rethrow_exception(failure); // no answer at all: the offset stays as it was
    state->serverTimeOffsetMs = 0;
}

// ---- Requests ----------------------------------------------------------------------------------

QCoro::Task<HttpAnswer> ClubRecordsTransport::send(Lane lane, QString path, QByteArray verb,
                                                   QList<QPair<QByteArray, QByteArray>> headers,
                                                   QByteArray body)
{
    return State::exchange(_state, lane, Signing::Required, std::move(path), {}, std::move(verb),
                           std::move(headers), std::move(body));
}

QCoro::Task<HttpAnswer> ClubRecordsTransport::read(QString path,
                                                   QList<QPair<QString, QString>> query)
{
    return State::exchange(_state, Lane::Records, Signing::WhileSignedIn, std::move(path),
                           std::move(query), "GET", {});
}

QCoro::Task<QJsonValue> ClubRecordsTransport::readValue(QString path)
{
    return State::readValue(_state, std::move(path));
}

// ---- The conditional write ---------------------------------------------------------------------

QCoro::Task<std::optional<TaggedRecord>>
ClubRecordsTransport::write(Lane lane, QString path, Decide decide, TaggedRecord known)
{
    const std::shared_ptr<State> state = _state;

    // Known: one conditional PUT against the ETag of the caller's last write, deciding on the
    // record it wrote (which is what is stored for as long as the ETag matches).
    if (!known.etag.isEmpty()) {
        TransactionDecision decision = decide(known.value);
        if (decision.commit) {
            const HttpAnswer written =
                co_await State::putIfMatch(state, lane, path, known.etag, decision.value);
            if (written.status != 412) {
                requireSuccess(written);
                co_return TaggedRecord{std::move(decision.value), written.header("etag")};
            }
            // 412: somebody else wrote since; read, decide and write on what is stored now.
        }
    }

    for (int attempt = 0; attempt < maxWriteAttempts; ++attempt) {
        const HttpAnswer stored = co_await State::exchange(
            state, lane, Signing::Required, path, {}, "GET", {{"X-Firebase-ETag", "true"}});
        requireSuccess(stored);
        const QString text = stored.text();
        const QJsonValue value = text.isEmpty() ? QJsonValue() : parseJsonValue(text);

        TransactionDecision decision = decide(value);
        if (!decision.commit)
            co_return std::nullopt;

        const QByteArray etag = stored.header("etag");
        if (etag.isEmpty())
            throw StateError(u"Firebase did not return a transaction marker."_s);
        const HttpAnswer written =
            co_await State::putIfMatch(state, lane, path, etag, decision.value);
        if (written.status == 412)
            continue; // the record changed since it was read: decide again on fresh data
        requireSuccess(written);
        co_return TaggedRecord{std::move(decision.value), written.header("etag")};
    }
    throw StateError(u"The scoreboard changed concurrently. Please try again."_s);
}

} // namespace scoriva
