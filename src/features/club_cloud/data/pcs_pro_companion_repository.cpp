// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "pcs_pro_companion_repository.h"

#include "core/auth/authentication_service.h"
#include "core/data/realtime_database_rest_client.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "core/json_value.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

constexpr qint64 feedLeaseMs = 60000;
constexpr qint64 claimLeaseMs = 120000;
constexpr int maxTransactionAttempts = 5;

const QString signInBeforeSharing = u"Sign in before sharing."_s;

QString newSessionId()
{
    static constexpr char digits[] = "0123456789abcdef";
    QString id;
    id.reserve(32);
    auto *random = QRandomGenerator::system(); // the operating system's secure source
    for (int i = 0; i < 32; ++i)
        id += QLatin1Char(digits[random->bounded(16)]);
    return id;
}

// A numeric member of a stored record: 0 when missing, the number when it is one. Anything else
// is a record this program cannot trust, and ends the operation unwritten.
double numberMember(const QJsonObject &record, const QString &key)
{
    const QJsonValue value = record.value(key);
    if (value.isUndefined() || value.isNull())
        return 0;
    if (!value.isDouble())
        throw FormatError(u"The stored record's "_s + key + u" is not a number."_s);
    return value.toDouble();
}

// A stored number rounded half away from zero to a whole number.
qint64 roundedMember(const QJsonObject &record, const QString &key)
{
    const double value = numberMember(record, key);
    if (!std::isfinite(value) || std::fabs(value) > 9.0e15)
        throw FormatError(u"The stored record's "_s + key + u" is out of range."_s);
    return qint64(std::llround(value));
}

QString encodedPath(const QString &path)
{
    QStringList pieces = path.split(u'/');
    for (QString &piece : pieces)
        piece = QString::fromLatin1(QUrl::toPercentEncoding(piece));
    return pieces.join(u'/');
}

// The URL of a path with the token and the query parameters added, each value percent-encoded.
QUrl pathUrl(const DatabaseEndpoint &endpoint, const QString &path, const QString &token,
             const QList<QPair<QString, QString>> &query)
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

// Whether the database refused a query because its rules declare no index for it: 400 with
// "Index not defined, add \".indexOn\": ..." as the error.
bool refusedForWantOfIndex(const HttpAnswer &answer)
{
    if (answer.status != 400)
        return false;
    try {
        const QJsonValue body = parseJsonValue(answer.text());
        return body.toObject().value(u"error"_s).toString().startsWith(u"Index not defined"_s);
    } catch (const ScorivaError &) {
        return false;
    }
}

// The JSON text of a text, as query parameters carry it: "\"greenfield-cc\"".
QString quoted(const QString &text)
{
    return QString::fromUtf8(jsonValueText(QJsonValue(text)));
}

} // namespace

struct PcsProCompanionRepository::State
{
    AuthenticationService *auth = nullptr;
    RealtimeDatabaseRestClient *databaseClient = nullptr;
    // The database client's endpoint: the display operations and the transactions need nothing
    // else of the client, which belongs to the session and may go away while they run.
    DatabaseEndpoint endpoint;
    QString clubId;
    QString sessionId;
    qint64 serverTimeOffsetMs = 0;
    std::function<qint64()> localClock;
    CloudHttpClient http;     // transactions of display records
    CloudHttpClient feedHttp; // the feed's requests: a shorter limit, abandoned for newer scores

    // The feed record as this companion last wrote it, and the ETag its write answered: while
    // the record still has that ETag, it is exactly this value. Empty: read it first.
    QByteArray feedEtag;
    QJsonObject feedRecord;

    // The logos as last read or written; nothing for a logo this repository never saw.
    std::optional<QString> teamLogo;
    std::optional<QString> sponsorLogo;

    // The database has no index for the owner query: listings read the whole displayDevices node.
    bool readsAllDisplays = false;
    // The displays a renewal pass reads: those this companion assigned and has not released, and
    // those its last listing showed with the feed.
    QStringList assignedIds;
    QStringList listedWithFeed;

    void forgetDisplay(const QString &displayId)
    {
        assignedIds.removeAll(displayId);
        listedWithFeed.removeAll(displayId);
    }

    State(QNetworkAccessManager *network, std::chrono::milliseconds timeLimit,
          std::chrono::milliseconds feedTimeLimit)
        : http(network, timeLimit), feedHttp(network, feedTimeLimit, feedWriteTimeoutMessage())
    {
    }

    void rememberFeed(const QByteArray &etag, const QJsonObject &record)
    {
        feedEtag = etag;
        feedRecord = etag.isEmpty() ? QJsonObject() : record;
    }

    qint64 now() const { return serverTimeOffsetMs + localClock(); }
    QString feedPath() const { return u"pcsProFeeds/"_s + clubId + u"/main"_s; }
    QString feedMatchId() const { return u"pcs-pro:"_s + clubId + u":main"_s; }
};

PcsProCompanionRepository::PcsProCompanionRepository(AuthenticationService *auth, QString clubId,
                                                     RealtimeDatabaseRestClient *databaseClient)
    : PcsProCompanionRepository(auth, std::move(clubId), databaseClient, Options())
{
}

PcsProCompanionRepository::PcsProCompanionRepository(AuthenticationService *auth, QString clubId,
                                                     RealtimeDatabaseRestClient *databaseClient,
                                                     Options options)
    : _state(std::make_shared<State>(options.network, options.timeLimit, options.feedTimeLimit))
{
    _state->auth = auth;
    _state->databaseClient = databaseClient;
    if (databaseClient)
        _state->endpoint = databaseClient->endpoint();
    _state->clubId = std::move(clubId);
    _state->sessionId = newSessionId();
    _state->localClock = options.localClock
                             ? std::move(options.localClock)
                             : std::function<qint64()>([] {
                                   return QDateTime::currentMSecsSinceEpoch();
                               });
}

PcsProCompanionRepository::~PcsProCompanionRepository() = default;

const QString &PcsProCompanionRepository::clubId() const
{
    return _state->clubId;
}

const QString &PcsProCompanionRepository::sessionId() const
{
    return _state->sessionId;
}

qint64 PcsProCompanionRepository::serverTimeOffsetMs() const
{
    return _state->serverTimeOffsetMs;
}

qint64 PcsProCompanionRepository::now() const
{
    return _state->now();
}

QString PcsProCompanionRepository::feedMatchId() const
{
    return _state->feedMatchId();
}

void PcsProCompanionRepository::dispose()
{
    _state->http.dispose();
    _state->feedHttp.dispose();
}

void PcsProCompanionRepository::abandonPublish()
{
    // The abandoned write may still land: no cached ETag can be trusted after it.
    _state->rememberFeed(QByteArray(), QJsonObject());
    _state->feedHttp.abandonRunning();
}

// ---- Server clock ------------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionRepository::syncClock()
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

// ---- Conditional writes ------------------------------------------------------------------------

void PcsProCompanionRepository::_requireSuccess(const HttpAnswer &answer)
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
    throw StateError(message);
}

QCoro::Task<QUrl> PcsProCompanionRepository::_uri(QString path)
{
    return signedUrl(_state, std::move(path));
}

QCoro::Task<QUrl> PcsProCompanionRepository::signedUrl(std::shared_ptr<State> state, QString path,
                                                      bool forceRefresh)
{
    if (!state->auth || !state->auth->currentUser())
        throw StateError(signInBeforeSharing);
    const QString token = co_await state->auth->idToken(forceRefresh);
    if (token.isEmpty())
        throw StateError(signInBeforeSharing);
    co_return state->endpoint.url(encodedPath(path), token);
}

QCoro::Task<HttpAnswer> PcsProCompanionRepository::sendSigned(
    std::shared_ptr<State> state, CloudHttpClient *http, QString path, QByteArray verb,
    QList<QPair<QByteArray, QByteArray>> headers, QByteArray body)
{
    for (bool renewed = false;; renewed = true) {
        // A fresh token each time; after a 401 (an expired token) a forced renewal.
        QNetworkRequest request(co_await signedUrl(state, path, renewed));
        if (!body.isNull())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        HttpAnswer answer = co_await http->send(request, verb, body);
        if (answer.status != 401 || renewed)
            co_return answer;
    }
}

QCoro::Task<bool> PcsProCompanionRepository::_transaction(QString path, Decide decide)
{
    const Written written = co_await transaction(_state, &_state->http, std::move(path),
                                                 std::move(decide));
    co_return written.committed;
}

QCoro::Task<PcsProCompanionRepository::Written>
PcsProCompanionRepository::transaction(std::shared_ptr<State> state, CloudHttpClient *http,
                                       QString path, Decide decide)
{
    for (int attempt = 0; attempt < maxTransactionAttempts; ++attempt) {
        const HttpAnswer stored =
            co_await sendSigned(state, http, path, "GET", {{"X-Firebase-ETag", "true"}});
        _requireSuccess(stored);
        const QString text = stored.text();
        const QJsonValue value = text.isEmpty() ? QJsonValue() : parseJsonValue(text);

        TransactionDecision decision = decide(value);
        if (!decision.commit)
            co_return Written{};

        const QByteArray etag = stored.header("etag");
        if (etag.isEmpty())
            throw StateError(u"Firebase did not return a transaction marker."_s);

        // Asking for the ETag of what is written lets the next write skip the read.
        const HttpAnswer written = co_await sendSigned(
            state, http, path, "PUT", {{"If-Match", etag}, {"X-Firebase-ETag", "true"}},
            QJsonDocument(decision.value).toJson(QJsonDocument::Compact));
        if (written.status == 412)
            continue; // the record changed since it was read: decide again on fresh data
        _requireSuccess(written);
        co_return Written{true, std::move(decision.value), written.header("etag")};
    }
    throw StateError(u"The scoreboard changed concurrently. Please try again."_s);
}

// ---- The live feed -----------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionRepository::publish(FeedRecord record)
{
    const std::shared_ptr<State> state = _state;
    const std::optional<AuthUser> user = state->auth ? state->auth->currentUser() : std::nullopt;
    if (!user)
        throw StateError(signInBeforeSharing);
    const QJsonObject content = record.toJson();
    const QString uid = user->uid;

    const Decide decide = [&](const QJsonValue &storedValue) {
        const QJsonObject stored = jsonObject(storedValue);
        const qint64 now = state->now();
        const bool ownSession = jsonText(stored, u"sessionId"_s) == state->sessionId;
        if (numberMember(stored, u"expiresAt"_s) > double(now) && !ownSession)
            return TransactionDecision::abort(); // another companion's lease is live
        const qint64 sequence = ownSession ? roundedMember(stored, u"sequence"_s) + 1 : 1;
        QJsonObject value = content;
        value.insert(u"ownerUid"_s, uid);
        value.insert(u"sessionId"_s, state->sessionId);
        value.insert(u"updatedAt"_s, now);
        value.insert(u"expiresAt"_s, now + feedLeaseMs);
        value.insert(u"sequence"_s, sequence);
        return TransactionDecision::write(std::move(value));
    };

    // One request: a conditional PUT against the ETag of this companion's last write, deciding on
    // the record it wrote (which is what is stored for as long as the ETag matches). The ETag is
    // used once: a failure, or an answer without a new one, leaves the next publish to read.
    const QByteArray etag = std::exchange(state->feedEtag, QByteArray());
    if (!etag.isEmpty()) {
        TransactionDecision decision = decide(state->feedRecord);
        if (decision.commit) {
            const HttpAnswer written = co_await sendSigned(
                state, &state->feedHttp, state->feedPath(), "PUT",
                {{"If-Match", etag}, {"X-Firebase-ETag", "true"}},
                QJsonDocument(decision.value).toJson(QJsonDocument::Compact));
            if (written.status != 412) {
                _requireSuccess(written);
                state->rememberFeed(written.header("etag"), decision.value);
                co_return;
            }
            // 412: somebody else wrote since; read, decide and write as a transaction.
        }
    }

    const Written written =
        co_await transaction(state, &state->feedHttp, state->feedPath(), decide);
    if (!written.committed)
        throw FeedHeldError();
    state->rememberFeed(written.etag, written.value);
}

QCoro::Task<> PcsProCompanionRepository::stop()
{
    const std::shared_ptr<State> state = _state;
    state->rememberFeed(QByteArray(), QJsonObject());
    const Written written = co_await transaction(
        state, &state->feedHttp, state->feedPath(), [&](const QJsonValue &storedValue) {
            if (!storedValue.isObject())
                return TransactionDecision::abort();
            QJsonObject record = storedValue.toObject();
            if (jsonText(record, u"sessionId"_s) != state->sessionId)
                return TransactionDecision::abort();
            const qint64 now = state->now();
            record.insert(u"updatedAt"_s, now);
            record.insert(u"expiresAt"_s, 0);
            record.insert(u"sequence"_s, roundedMember(record, u"sequence"_s) + 1);
            record.insert(u"sourceStatus"_s, u"stopped"_s);
            return TransactionDecision::write(record);
        });
    if (written.committed)
        state->rememberFeed(written.etag, written.value);
}

// ---- Displays ----------------------------------------------------------------------------------

QCoro::Task<QList<PcsDisplayDevice>> PcsProCompanionRepository::devices()
{
    return listDevices(_state);
}

bool PcsProCompanionRepository::readsAllDisplays() const
{
    return _state->readsAllDisplays;
}

QCoro::Task<HttpAnswer> PcsProCompanionRepository::read(std::shared_ptr<State> state, QString path,
                                                        QList<QPair<QString, QString>> query)
{
    // Signed while somebody is signed in; without a user the read goes out unsigned and the
    // database's rules decide. A 401 for a signed read (a token that expired at the database)
    // renews the token once, by force, and sends the read once more.
    HttpAnswer answer;
    for (bool renewed = false;; renewed = true) {
        QString token;
        if (state->auth && state->auth->currentUser())
            token = co_await state->auth->idToken(renewed);
        if (renewed && token.isEmpty())
            break; // signed out meanwhile: the refusal stands
        answer = co_await state->http.send(
            QNetworkRequest(pathUrl(state->endpoint, path, token, query)), "GET");
        if (answer.status != 401 || token.isEmpty() || renewed)
            break;
    }
    co_return answer;
}

QCoro::Task<QJsonValue> PcsProCompanionRepository::readValue(std::shared_ptr<State> state,
                                                             QString path)
{
    const HttpAnswer answer = co_await read(state, std::move(path));
    co_return RealtimeDatabaseRestClient::decodeResponse(answer);
}

QCoro::Task<QList<PcsDisplayDevice>>
PcsProCompanionRepository::listDevices(std::shared_ptr<State> state)
{
    const QString node = u"displayDevices"_s;
    QJsonObject all;
    bool answered = false; // by the owner query
    if (!state->readsAllDisplays) {
        const HttpAnswer answer = co_await read(
            state, node, {{u"orderBy"_s, quoted(u"ownerClubId"_s)}, {u"equalTo"_s, quoted(state->clubId)}});
        if (refusedForWantOfIndex(answer)) {
            if (!state->readsAllDisplays) {
                state->readsAllDisplays = true;
                std::fprintf(stderr,
                             "Scoriva Dudu: the database refused to look up the club's displays "
                             "by owner, as its rules declare no \".indexOn\": [\"ownerClubId\"] "
                             "on displayDevices; reading all of displayDevices instead from now "
                             "on.\n");
                std::fflush(stderr);
            }
        } else {
            all = RealtimeDatabaseRestClient::decodeResponse(answer).toObject();
            answered = true;
        }
    }
    if (!answered)
        all = (co_await readValue(state, node)).toObject();

    // The owner is checked here too: the server's filter alone is not trusted.
    QList<PcsDisplayDevice> devices;
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QJsonObject record = jsonObject(it.value());
        if (!record.contains(u"ownerClubId"_s) ||
            jsonText(record, u"ownerClubId"_s) != state->clubId)
            continue;
        const QString name = jsonText(record, u"friendlyName"_s);
        devices.append(PcsDisplayDevice{it.key(), name.isEmpty() ? it.key() : name,
                                        jsonText(record, u"currentMatchId"_s)});
    }
    std::stable_sort(devices.begin(), devices.end(),
                     [](const PcsDisplayDevice &a, const PcsDisplayDevice &b) {
                         return a.name.toLower() < b.name.toLower();
                     });
    QStringList withFeed;
    for (const PcsDisplayDevice &device : std::as_const(devices)) {
        if (device.currentMatchId == state->feedMatchId())
            withFeed << device.id;
    }
    state->listedWithFeed = withFeed;
    co_return devices;
}

QCoro::Task<> PcsProCompanionRepository::assign(QString displayId, bool release)
{
    return assignDisplay(_state, std::move(displayId), release);
}

QCoro::Task<> PcsProCompanionRepository::assignDisplay(std::shared_ptr<State> state,
                                                       QString displayId, bool release,
                                                       std::optional<QJsonObject> knownDevice)
{
    const QString devicePath = u"displayDevices/"_s + displayId;
    const QString claimPath = u"displayClaims/"_s + displayId;
    const QString feed = state->feedMatchId();

    const QJsonObject device =
        knownDevice ? *knownDevice : jsonObject(co_await readValue(state, devicePath));
    if (!device.contains(u"ownerClubId"_s) || jsonText(device, u"ownerClubId"_s) != state->clubId) {
        state->forgetDisplay(displayId);
        throw StateError(u"This display no longer belongs to your club."_s);
    }
    const QJsonObject claim = jsonObject(co_await readValue(state, claimPath));
    const bool claimLive = numberMember(claim, u"expiresAt"_s) > double(state->now());
    const QString shown = jsonText(claimLive ? claim : device, u"currentMatchId"_s);

    if (release) {
        if (shown != feed) {
            state->forgetDisplay(displayId);
            throw StateError(u"This display is no longer showing this PCS Pro feed."_s);
        }
        state->forgetDisplay(displayId);
        // Each half is conditional: a record somebody else changed meanwhile is left alone.
        co_await transaction(state, &state->http, claimPath, [&](const QJsonValue &stored) {
            if (jsonText(jsonObject(stored), u"currentMatchId"_s) != feed)
                return TransactionDecision::abort();
            return TransactionDecision::write(QJsonObject{
                {u"displayId"_s, displayId},
                {u"currentMatchId"_s, QString()},
                {u"controllerSessionId"_s, QString()},
                {u"controllerUid"_s, QString()},
                {u"expiresAt"_s, 0},
                {u"updatedAt"_s, state->now()},
            });
        });
        co_await transaction(state, &state->http, devicePath, [&](const QJsonValue &stored) {
            QJsonObject record = jsonObject(stored);
            if (jsonText(record, u"ownerClubId"_s) != state->clubId ||
                jsonText(record, u"currentMatchId"_s) != feed)
                return TransactionDecision::abort();
            record.insert(u"currentMatchId"_s, QString());
            record.insert(u"updatedAt"_s, state->now());
            return TransactionDecision::write(record);
        });
        co_return;
    }

    if (!shown.isEmpty() && shown != feed) {
        state->forgetDisplay(displayId);
        throw StateError(u"Release this display from its current match first."_s);
    }
    const std::optional<AuthUser> user = state->auth ? state->auth->currentUser() : std::nullopt;
    if (!user)
        throw StateError(u"Sign in before assigning a display."_s);
    const qint64 now = state->now();
    const QJsonObject updates{
        {claimPath, QJsonObject{
                        {u"displayId"_s, displayId},
                        {u"currentMatchId"_s, feed},
                        {u"controllerSessionId"_s, state->sessionId},
                        {u"controllerUid"_s, user->uid},
                        {u"expiresAt"_s, now + claimLeaseMs},
                        {u"updatedAt"_s, now},
                    }},
        {devicePath + u"/currentMatchId"_s, feed},
        {devicePath + u"/lastDetachedMatchId"_s, QString()},
        {devicePath + u"/updatedAt"_s, now},
    };
    // One multi-path update at the root, which the database applies whole or not at all.
    const HttpAnswer written =
        co_await sendSigned(state, &state->http, QString(), "PATCH", {},
                            QJsonDocument(updates).toJson(QJsonDocument::Compact));
    (void)RealtimeDatabaseRestClient::decodeResponse(written);
    if (!state->assignedIds.contains(displayId))
        state->assignedIds << displayId;
}

QCoro::Task<> PcsProCompanionRepository::renewAssignedDisplays()
{
    const std::shared_ptr<State> state = _state;
    const QString feed = state->feedMatchId();
    QStringList candidates = state->assignedIds;
    for (const QString &id : std::as_const(state->listedWithFeed)) {
        if (!candidates.contains(id))
            candidates << id;
    }

    // Each candidate's device record, by its id: only those of the club that still name the
    // feed are renewed, in name order.
    struct Showing
    {
        PcsDisplayDevice device;
        QJsonObject record;
    };
    QList<Showing> showing;
    for (const QString &id : std::as_const(candidates)) {
        const QJsonObject record =
            jsonObject(co_await readValue(state, u"displayDevices/"_s + id));
        if (!record.contains(u"ownerClubId"_s) ||
            jsonText(record, u"ownerClubId"_s) != state->clubId ||
            jsonText(record, u"currentMatchId"_s) != feed) {
            state->forgetDisplay(id);
            continue;
        }
        const QString name = jsonText(record, u"friendlyName"_s);
        showing.append({PcsDisplayDevice{id, name.isEmpty() ? id : name, feed}, record});
    }
    std::stable_sort(showing.begin(), showing.end(), [](const Showing &a, const Showing &b) {
        return a.device.name.toLower() < b.device.name.toLower();
    });
    for (const Showing &display : std::as_const(showing))
        co_await assignDisplay(state, display.device.id, false, display.record);
}

// ---- Branding ----------------------------------------------------------------------------------

QCoro::Task<ScoreboardBranding> PcsProCompanionRepository::branding()
{
    const std::shared_ptr<State> state = _state;
    const QJsonObject record =
        co_await state->databaseClient->getMap(u"pcsProBranding/"_s + state->clubId);
    const ScoreboardBranding branding{jsonText(record, u"teamLogoDataUrl"_s),
                                      jsonText(record, u"sponsorLogoDataUrl"_s)};
    state->teamLogo = branding.teamLogoDataUrl;
    state->sponsorLogo = branding.sponsorLogoDataUrl;
    co_return branding;
}

QCoro::Task<> PcsProCompanionRepository::saveBranding(ScoreboardBranding branding)
{
    const std::shared_ptr<State> state = _state;
    const std::optional<AuthUser> user = state->auth ? state->auth->currentUser() : std::nullopt;
    if (!user)
        throw StateError(u"Sign in before changing branding."_s);

    // The callers pass both logos, the one the user changed and the other as they last saw it.
    // Only a logo that differs from what was last read or written is written: so the other logo
    // is never blanked, not even when it was never read (it would be passed empty) or another
    // companion changed it meanwhile.
    const QString record = u"pcsProBranding/"_s + state->clubId + u'/';
    QJsonObject updates;
    const auto consider = [&](const QString &key, const std::optional<QString> &known,
                              const QString &passed) {
        if (known ? passed != *known : !passed.isEmpty())
            updates.insert(record + key, passed);
    };
    consider(u"teamLogoDataUrl"_s, state->teamLogo, branding.teamLogoDataUrl);
    consider(u"sponsorLogoDataUrl"_s, state->sponsorLogo, branding.sponsorLogoDataUrl);
    if (updates.isEmpty()) {
        if (state->teamLogo && state->sponsorLogo)
            co_return; // nothing changed
        // An empty logo for one never read: a removal, but of which logo cannot be told.
        throw StateError(u"The club's logos have not been loaded yet, so no logo was removed. "
                         u"Restart Scoriva Dudu once the internet connection works."_s);
    }
    updates.insert(record + u"ownerUid"_s, user->uid);
    updates.insert(record + u"updatedAt"_s, state->now());
    co_await state->databaseClient->patchMultiPath(updates);
    if (updates.contains(record + u"teamLogoDataUrl"_s))
        state->teamLogo = branding.teamLogoDataUrl;
    if (updates.contains(record + u"sponsorLogoDataUrl"_s))
        state->sponsorLogo = branding.sponsorLogoDataUrl;
}

} // namespace scoriva
