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

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// The feed lease lasts one minute from each publish. Once expiresAt has passed, another session's
// publish takes the feed over.
constexpr qint64 feedLeaseMs = 60000;
// A display claim lasts two minutes from each assign, which renewAssignedDisplays repeats.
constexpr qint64 claimLeaseMs = 120000;
// This counts only attempts that end in a 412 conflict; every other failure throws at once.
constexpr int maxTransactionAttempts = 5;

const QString signInBeforeSharing = u"Sign in before sharing."_s;

// Each of the 32 draws picks one of 16 hex digits, giving 128 random bits.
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
    // A missing or null member reads as 0. A missing expiresAt is therefore a lapsed lease, and a
    // missing sequence leads to 1.
    const QJsonValue value = record.value(key);
    if (value.isUndefined() || value.isNull())
        return 0;
    // A value such as the string "5" throws. Inside a transaction's decision this propagates out
    // before any PUT, so nothing is written.
    if (!value.isDouble())
        throw FormatError(u"The stored record's "_s + key + u" is not a number."_s);
    return value.toDouble();
}

// A stored number rounded half away from zero to a whole number.
qint64 roundedMember(const QJsonObject &record, const QString &key)
{
    const double value = numberMember(record, key);
    // The 9e15 bound stays below 2^53, where every whole number is exact in a double, and well
    // inside qint64. llround turns 2.5 into 3 and -2.5 into -3.
    if (!std::isfinite(value) || std::fabs(value) > 9.0e15)
        throw FormatError(u"The stored record's "_s + key + u" is out of range."_s);
    return qint64(std::llround(value));
}

QString encodedPath(const QString &path)
{
    // Each segment is encoded on its own so slashes stay separators; for example "a b/c" becomes
    // "a%20b/c".
    QStringList pieces = path.split(u'/');
    for (QString &piece : pieces)
        piece = QString::fromLatin1(QUrl::toPercentEncoding(piece));
    return pieces.join(u'/');
}

} // namespace

// The coroutines below hold State through a shared_ptr copy, so it lives on across suspensions
// even if the repository is destroyed meanwhile.
struct PcsProCompanionRepository::State
{
    AuthenticationService *auth = nullptr;
    RealtimeDatabaseRestClient *databaseClient = nullptr;
    QString clubId;
    QString sessionId;
    // This stays 0 until syncClock succeeds, so now() is the plain local clock until then.
    qint64 serverTimeOffsetMs = 0;
    std::function<qint64()> localClock;
    CloudHttpClient http;

    State(QNetworkAccessManager *network, std::chrono::milliseconds timeLimit)
        : http(network, timeLimit)
    {
    }

    // Example: offset 250 and local clock 1,000,000 give 1,000,250.
    qint64 now() const { return serverTimeOffsetMs + localClock(); }
    // Each club has a single feed record, "main".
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
    : _state(std::make_shared<State>(options.network, options.timeLimit))
{
    _state->auth = auth;
    _state->databaseClient = databaseClient;
    _state->clubId = std::move(clubId);
    // A fresh session id for each repository, used to recognise this companion's own feed record
    // and claims.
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
}

// ---- Server clock ------------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionRepository::syncClock()
{
    // The copy keeps State alive across the await.
    const std::shared_ptr<State> state = _state;
    const QJsonValue offset = co_await state->databaseClient->getJson(u".info/serverTimeOffset"_s);
    // A non-number answer, or a value out of range on the next line, leaves the offset at 0.
    const double value = offset.isDouble() ? offset.toDouble() : 0.0;
    state->serverTimeOffsetMs =
        std::isfinite(value) && std::fabs(value) < 9.0e15 ? qint64(std::llround(value)) : 0;
}

// ---- Conditional writes ------------------------------------------------------------------------

void PcsProCompanionRepository::_requireSuccess(const HttpAnswer &answer)
{
    if (answer.isSuccess())
        return;
    QString message = u"Firebase returned HTTP "_s + QString::number(answer.status) + u'.';
    try {
        // parseJsonValue throws a ScorivaError for a body that is not JSON; that is caught below.
        // A body {"error":"Permission denied"} yields that text, and a non-string error yields its
        // JSON text.
        const QJsonValue body = parseJsonValue(answer.text());
        const QJsonValue error = body.toObject().value(u"error"_s);
        // body.isObject() is checked because toObject() on a non-object gives an empty object.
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

QCoro::Task<QUrl> PcsProCompanionRepository::signedUrl(std::shared_ptr<State> state, QString path)
{
    // Both a missing user and an empty token give the same sign-in error.
    if (!state->auth || !state->auth->currentUser())
        throw StateError(signInBeforeSharing);
    const QString token = co_await state->auth->idToken(false);
    if (token.isEmpty())
        throw StateError(signInBeforeSharing);
    // The token travels in the URL. Each call fetches it again, so every transaction attempt has a
    // current one.
    co_return state->databaseClient->endpoint().url(encodedPath(path), token);
}

QCoro::Task<bool> PcsProCompanionRepository::_transaction(QString path, Decide decide)
{
    return transaction(_state, std::move(path), std::move(decide));
}

QCoro::Task<bool> PcsProCompanionRepository::transaction(std::shared_ptr<State> state,
                                                         QString path, Decide decide)
{
    for (int attempt = 0; attempt < maxTransactionAttempts; ++attempt) {
        const QUrl url = co_await signedUrl(state, path);

        QNetworkRequest read(url);
        // This header asks the Realtime Database REST API to return the record's ETag, which the
        // conditional PUT needs.
        read.setRawHeader("X-Firebase-ETag", "true");
        const HttpAnswer stored = co_await state->http.send(read, "GET");
        _requireSuccess(stored);
        const QString text = stored.text();
        // An empty body becomes a null value, so decide sees a missing record the same way as a
        // stored null.
        const QJsonValue value = text.isEmpty() ? QJsonValue() : parseJsonValue(text);

        const TransactionDecision decision = decide(value);
        // An abort ends the transaction with false and is never retried.
        if (!decision.commit)
            co_return false;

        const QByteArray etag = stored.header("etag");
        if (etag.isEmpty())
            throw StateError(u"Firebase did not return a transaction marker."_s);

        QNetworkRequest write(url);
        write.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        write.setRawHeader("If-Match", etag);
        // The PUT replaces the whole record at the path. It applies only if the ETag still
        // matches.
        const HttpAnswer written = co_await state->http.send(
            write, "PUT", QJsonDocument(decision.value).toJson(QJsonDocument::Compact));
        // A 412 means the ETag no longer matches. The loop re-reads and calls decide again, so
        // decide must depend only on the value it is given.
        if (written.status == 412)
            continue; // the record changed since it was read: decide again on fresh data
        _requireSuccess(written);
        co_return true;
    }
    // This is reached only after five consecutive 412 answers.
    throw StateError(u"The scoreboard changed concurrently. Please try again."_s);
}

// ---- The live feed -----------------------------------------------------------------------------

QCoro::Task<> PcsProCompanionRepository::publish(PcsScoreSnapshotPtr snapshot, QString layout,
                                                 QString scale, QString sourceStatus,
                                                 QString theme)
{
    const std::shared_ptr<State> state = _state;
    const std::optional<AuthUser> user = state->auth ? state->auth->currentUser() : std::nullopt;
    if (!user)
        throw StateError(signInBeforeSharing);
    // snapshot is dereferenced unchecked, so callers must pass a non-null score.
    const QJsonObject snapshotJson = snapshot->toJsonObject();
    const QString uid = user->uid;

    // The lambda captures locals by reference, which holds because the transaction is awaited
    // right here.
    const bool written = co_await transaction(
        state, state->feedPath(), [&](const QJsonValue &storedValue) {
            const QJsonObject stored = jsonObject(storedValue);
            const qint64 now = state->now();
            const bool ownSession = jsonText(stored, u"sessionId"_s) == state->sessionId;
            // Example: stored expiresAt 1,060,000 from another session. At now 1,030,000 the
            // publish aborts. At 1,060,001 it takes the feed over, and the sequence restarts at 1.
            if (numberMember(stored, u"expiresAt"_s) > double(now) && !ownSession)
                return TransactionDecision::abort(); // another companion's lease is live
            // Only the owning session continues the sequence; a takeover resets it to 1.
            const qint64 sequence = ownSession ? roundedMember(stored, u"sequence"_s) + 1 : 1;
            return TransactionDecision::write(QJsonObject{
                {u"ownerUid"_s, uid},
                {u"sessionId"_s, state->sessionId},
                {u"updatedAt"_s, now},
                {u"expiresAt"_s, now + feedLeaseMs},
                {u"sequence"_s, sequence},
                {u"sourceStatus"_s, sourceStatus},
                {u"snapshot"_s, snapshotJson},
                {u"theme"_s, theme},
                {u"layout"_s, layout},
                {u"scale"_s, scale},
            });
        });
    // An abort is the only way written is false here. A stored record with a malformed number
    // throws FormatError instead.
    if (!written)
        throw StateError(
            u"This club already has an active PCS Pro companion. Exit it or wait one minute."_s);
}

QCoro::Task<> PcsProCompanionRepository::stop()
{
    const std::shared_ptr<State> state = _state;
    // The result is ignored. A missing record, a record from another session or a malformed one
    // does nothing, apart from a FormatError on a malformed sequence.
    co_await transaction(state, state->feedPath(), [&](const QJsonValue &storedValue) {
        if (!storedValue.isObject())
            return TransactionDecision::abort();
        QJsonObject record = storedValue.toObject();
        if (jsonText(record, u"sessionId"_s) != state->sessionId)
            return TransactionDecision::abort();
        const qint64 now = state->now();
        record.insert(u"updatedAt"_s, now);
        // expiresAt 0 makes the lease lapse at once, so another companion can publish immediately.
        record.insert(u"expiresAt"_s, 0);
        record.insert(u"sequence"_s, roundedMember(record, u"sequence"_s) + 1);
        record.insert(u"sourceStatus"_s, u"stopped"_s);
        return TransactionDecision::write(record);
    });
}

// ---- Displays ----------------------------------------------------------------------------------

QCoro::Task<QList<PcsDisplayDevice>> PcsProCompanionRepository::devices()
{
    return listDevices(_state);
}

QCoro::Task<QList<PcsDisplayDevice>>
PcsProCompanionRepository::listDevices(std::shared_ptr<State> state)
{
    const QJsonObject all = co_await state->databaseClient->getMap(u"displayDevices"_s);
    QList<PcsDisplayDevice> devices;
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QJsonObject record = jsonObject(it.value());
        // Devices without ownerClubId, or owned by another club, are left out.
        if (!record.contains(u"ownerClubId"_s) ||
            jsonText(record, u"ownerClubId"_s) != state->clubId)
            continue;
        const QString name = jsonText(record, u"friendlyName"_s);
        // A display without a friendly name is listed under its id.
        devices.append(PcsDisplayDevice{it.key(), name.isEmpty() ? it.key() : name,
                                        jsonText(record, u"currentMatchId"_s)});
    }
    // The sort is stable, so displays whose names differ only in case keep the map's key order.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const PcsDisplayDevice &a, const PcsDisplayDevice &b) {
                         return a.name.toLower() < b.name.toLower();
                     });
    co_return devices;
}

QCoro::Task<> PcsProCompanionRepository::assign(QString displayId, bool release)
{
    return assignDisplay(_state, std::move(displayId), release);
}

QCoro::Task<> PcsProCompanionRepository::assignDisplay(std::shared_ptr<State> state,
                                                       QString displayId, bool release)
{
    const QString devicePath = u"displayDevices/"_s + displayId;
    const QString claimPath = u"displayClaims/"_s + displayId;
    const QString feed = state->feedMatchId();

    const QJsonObject device = jsonObject(co_await state->databaseClient->getJson(devicePath));
    if (!device.contains(u"ownerClubId"_s) || jsonText(device, u"ownerClubId"_s) != state->clubId)
        throw StateError(u"This display no longer belongs to your club."_s);
    const QJsonObject claim = jsonObject(co_await state->databaseClient->getJson(claimPath));
    // A claim counts only while its expiresAt is still ahead of server time. Otherwise the device
    // record's own currentMatchId says what is shown.
    const bool claimLive = numberMember(claim, u"expiresAt"_s) > double(state->now());
    const QString shown = jsonText(claimLive ? claim : device, u"currentMatchId"_s);

    if (release) {
        // Releasing is allowed only while this feed is what the display shows.
        if (shown != feed)
            throw StateError(u"This display is no longer showing this PCS Pro feed."_s);
        // Each half is conditional: a record somebody else changed meanwhile is left alone.
        co_await transaction(state, claimPath, [&](const QJsonValue &stored) {
            // The claim is blanked and expired only if it still names this feed.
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
        // The two transactions are independent: an abort of one does not stop the other, and both
        // results are ignored.
        co_await transaction(state, devicePath, [&](const QJsonValue &stored) {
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

    // An empty display, or one already showing this feed, can be assigned; the second case simply
    // renews the claim.
    if (!shown.isEmpty() && shown != feed)
        throw StateError(u"Release this display from its current match first."_s);
    const std::optional<AuthUser> user = state->auth ? state->auth->currentUser() : std::nullopt;
    if (!user)
        throw StateError(u"Sign in before assigning a display."_s);
    const qint64 now = state->now();
    // One multi-path patch writes the claim and three device fields together. Unlike release, this
    // write is not conditional.
    co_await state->databaseClient->patchMultiPath(QJsonObject{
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
    });
}

QCoro::Task<> PcsProCompanionRepository::renewAssignedDisplays()
{
    const std::shared_ptr<State> state = _state;
    // Each device's currentMatchId comes from the device record, not from the claim.
    const QList<PcsDisplayDevice> all = co_await listDevices(state);
    for (const PcsDisplayDevice &device : all) {
        // Every match is re-checked and reclaimed by assignDisplay. The first failure throws and
        // skips the remaining displays.
        if (device.currentMatchId == state->feedMatchId())
            co_await assignDisplay(state, device.id, false);
    }
}

// ---- Branding ----------------------------------------------------------------------------------

QCoro::Task<ScoreboardBranding> PcsProCompanionRepository::branding()
{
    const std::shared_ptr<State> state = _state;
    const QJsonObject record =
        co_await state->databaseClient->getMap(u"pcsProBranding/"_s + state->clubId);
    co_return ScoreboardBranding{jsonText(record, u"teamLogoDataUrl"_s),
                                 jsonText(record, u"sponsorLogoDataUrl"_s)};
}

QCoro::Task<> PcsProCompanionRepository::saveBranding(ScoreboardBranding branding)
{
    const std::shared_ptr<State> state = _state;
    const std::optional<AuthUser> user = state->auth ? state->auth->currentUser() : std::nullopt;
    if (!user)
        throw StateError(u"Sign in before changing branding."_s);
    // putJson replaces the whole branding record unconditionally, with the signed-in user as
    // owner.
    co_await state->databaseClient->putJson(u"pcsProBranding/"_s + state->clubId,
                                            QJsonObject{
                                                {u"ownerUid"_s, user->uid},
                                                {u"teamLogoDataUrl"_s, branding.teamLogoDataUrl},
                                                {u"sponsorLogoDataUrl"_s, branding.sponsorLogoDataUrl},
                                                {u"updatedAt"_s, state->now()},
                                            });
}

} // namespace scoriva
