// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "realtime_database_rest_client.h"

#include "core/auth/authentication_service.h"
#include "core/errors.h"
#include "core/json_value.h"
#include "core/text.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace scoriva {

struct RealtimeDatabaseRestClient::State
{
    State(DatabaseEndpoint endpoint, AuthenticationService *auth, QNetworkAccessManager *network,
          std::chrono::milliseconds timeLimit)
        : endpoint(std::move(endpoint)), auth(auth), http(network, timeLimit)
    {
    }

    DatabaseEndpoint endpoint;
    AuthenticationService *auth;
    CloudHttpClient http;
    bool disposed = false;
    // The Date of the latest answer that had one, and the monotonic time since it arrived.
    std::optional<qint64> lastDateMs;
    QElapsedTimer sinceLastDate;
};

RealtimeDatabaseRestClient::RealtimeDatabaseRestClient(DatabaseEndpoint endpoint,
                                                       AuthenticationService *auth,
                                                       QNetworkAccessManager *network,
                                                       std::chrono::milliseconds timeLimit)
    : _state(std::make_shared<State>(std::move(endpoint), auth, network, timeLimit))
{
}

RealtimeDatabaseRestClient::~RealtimeDatabaseRestClient()
{
    dispose();
}

void RealtimeDatabaseRestClient::dispose()
{
    _state->disposed = true;
    _state->http.dispose();
}

std::optional<qint64> RealtimeDatabaseRestClient::serverClockNow() const
{
    return serverClock()();
}

std::function<std::optional<qint64>()> RealtimeDatabaseRestClient::serverClock() const
{
    return [state = _state]() -> std::optional<qint64> {
        constexpr qint64 freshForMs = 60000;
        if (!state->lastDateMs || state->sinceLastDate.elapsed() > freshForMs)
            return std::nullopt;
        return *state->lastDateMs + 500 + state->sinceLastDate.elapsed();
    };
}

const DatabaseEndpoint &RealtimeDatabaseRestClient::endpoint() const
{
    return _state->endpoint;
}

QString RealtimeDatabaseRestClient::cleanPath(QStringView path)
{
    QStringList pieces;
    for (const QStringView piece : path.split(u'/')) {
        const QString trimmed = trimmedUnicode(piece);
        if (!trimmed.isEmpty())
            pieces << trimmed;
    }
    return pieces.join(u'/');
}

QString RealtimeDatabaseRestClient::buildErrorMessage(int status, const QString &body)
{
    if (status == 401 || status == 403) {
        return u"Firebase denied this database request. Check that the signed-in account has "
               u"access to the selected club."_s;
    }
    if (!body.isEmpty()) {
        try {
            const QJsonValue parsed = parseJsonValue(body);
            const QJsonValue error = parsed.toObject().value(u"error"_s);
            if (parsed.isObject() && error.isString())
                return error.toString();
        } catch (const FormatError &) {
            // Not JSON: the generic message below.
        }
    }
    return u"Firebase returned HTTP "_s + QString::number(status) + u'.';
}

QJsonValue RealtimeDatabaseRestClient::decodeResponse(const HttpAnswer &answer)
{
    if (answer.isSuccess()) {
        const QString text = answer.text();
        if (text.isEmpty() || text == u"null"_s)
            return QJsonValue(QJsonValue::Null);
        return parseJsonValue(text);
    }
    QString body;
    if (answer.status != 401 && answer.status != 403) {
        try {
            body = answer.text();
        } catch (const FormatError &) {
            // An error body that is not even text cannot name the error: the generic message.
        }
    }
    throw RealtimeDatabaseException(buildErrorMessage(answer.status, body), answer.status);
}

QCoro::Task<QJsonValue> RealtimeDatabaseRestClient::getJson(QString path)
{
    return request(_state, "GET", std::move(path), QByteArray());
}

QCoro::Task<QJsonObject> RealtimeDatabaseRestClient::getMap(QString path)
{
    const QJsonValue value = co_await request(_state, "GET", std::move(path), QByteArray());
    co_return value.toObject();
}

QCoro::Task<QJsonValue> RealtimeDatabaseRestClient::putJson(QString path, QJsonObject value)
{
    return request(_state, "PUT", std::move(path),
                   QJsonDocument(value).toJson(QJsonDocument::Compact));
}

QCoro::Task<QJsonValue> RealtimeDatabaseRestClient::patchMultiPath(QJsonObject updates)
{
    if (updates.isEmpty()) {
        if (_state->disposed)
            throw StateError(u"The cloud connection has been closed."_s);
        co_return QJsonValue(QJsonValue::Null);
    }
    co_return co_await request(_state, "PATCH", QString(),
                               QJsonDocument(updates).toJson(QJsonDocument::Compact));
}

QCoro::Task<QJsonValue> RealtimeDatabaseRestClient::request(std::shared_ptr<State> state,
                                                            QByteArray verb, QString path,
                                                            QByteArray body)
{
    if (state->disposed)
        throw StateError(u"The cloud connection has been closed."_s);

    // The pieces are percent-encoded one by one, so that a character such as "?" or "%" inside a
    // key stays part of that key instead of changing the address.
    QStringList encoded;
    const QString clean = cleanPath(path);
    if (!clean.isEmpty()) {
        for (const QString &piece : clean.split(u'/'))
            encoded << QString::fromLatin1(QUrl::toPercentEncoding(piece));
    }

    // A fresh token for every request; the authentication service renews an expired one itself.
    // A 401 for a request that carried a token (the token expired at the database, for instance
    // after the laptop slept) renews it once, by force, and sends the request once more.
    HttpAnswer answer;
    for (bool renewed = false;; renewed = true) {
        QString token;
        if (state->auth && state->auth->currentUser())
            token = co_await state->auth->idToken(renewed);
        if (renewed && token.isEmpty())
            break; // signed out meanwhile: the refusal stands

        QNetworkRequest request(state->endpoint.url(encoded.join(u'/'), token));
        if (!body.isNull())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        answer = co_await state->http.send(request, verb, body);
        if (const auto date = answer.dateMs()) {
            state->lastDateMs = date;
            state->sinceLastDate.start();
        }
        if (answer.status != 401 || token.isEmpty() || renewed)
            break;
    }
    co_return decodeResponse(answer);
}

} // namespace scoriva
