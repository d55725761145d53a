// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "cloud_http_client.h"

#include "core/data/kept_http_connection.h"
#include "core/data/realtime_database_exception.h"
#include "core/errors.h"
#include "core/network_error.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace scoriva {

QString cloudRequestTimeoutMessage()
{
    return u"Firebase did not answer within 30 seconds. Check the internet connection."_s;
}

QString feedWriteTimeoutMessage()
{
    return u"Firebase did not answer within 8 seconds. Check the internet connection."_s;
}

std::optional<qint64> HttpAnswer::dateMs() const
{
    // IMF-fixdate, the form servers send; Qt reads it once the zone is written as an offset.
    QString text = QString::fromLatin1(header("date")).trimmed();
    // A Date header in any other zone form gives nothing rather than a time read in the wrong
    // zone.
    if (!text.endsWith(u" GMT"_s))
        return std::nullopt;
    text.chop(4);
    const QDateTime date = QDateTime::fromString(text + u" +0000"_s, Qt::RFC2822Date);
    if (!date.isValid())
        return std::nullopt;
    return date.toMSecsSinceEpoch();
}

QByteArray HttpAnswer::header(QByteArrayView name) const
{
    // A linear scan where the first matching header wins when a name repeats; an absent header
    // gives an empty array, which `dateMs` and `text` treat as no header.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

QString HttpAnswer::text() const
{
    QByteArray charset = "utf-8";
    // Part 0 is the media type itself, so the scan starts at 1, and a later charset parameter
    // overrides an earlier one. Example: `text/plain; Charset="ISO-8859-1"` gives ISO-8859-1. Only
    // the comparison is lower-cased; the value keeps its case.
    const QList<QByteArray> parts = header("content-type").split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        if (part.toLower().startsWith("charset=")) {
            charset = part.mid(8).trimmed();
            // The size check keeps a lone '"', which both starts and ends with a quote, from being
            // cut to nothing.
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    // Stateless, so a multibyte sequence cut off at the end of the body is not held back for a
    // later call that never comes.
    QStringDecoder decoder(charset.constData(), QStringConverter::Flag::Stateless);
    // An unknown character set name falls back to UTF-8 instead of failing.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString result = decoder.decode(body);
    // The error names the decoder actually used, which is UTF-8 after the fallback above.
    if (decoder.hasError()) {
        throw FormatError(u"The answer is not valid text in the character set "_s +
                          QString::fromLatin1(decoder.name()) + u'.');
    }
    return result;
}

namespace {

struct ReplyDeleter
{
    // `deleteLater` keeps the reply alive until control returns to the event loop, so it is not
    // freed while it may still be emitting a signal.
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// True for the reply errors that mean "no (complete) answer": connection, proxy and transfer
// failures. HTTP statuses outside 2xx show up as other errors and are answers.
bool isTransportError(QNetworkReply::NetworkError error)
{
    // Relies on the order of the NetworkError enumerators: the two ranges are the connection block
    // and the proxy block. HTTP-level errors such as ContentNotFoundError lie outside them, so
    // those replies go on to be read as answers.
    return (error >= QNetworkReply::ConnectionRefusedError &&
            error <= QNetworkReply::UnknownNetworkError) ||
           (error >= QNetworkReply::ProxyConnectionRefusedError &&
            error <= QNetworkReply::UnknownProxyError) ||
           error == QNetworkReply::ProtocolFailure;
}

// The network layer's text without the request's query, which may hold a token.
QString transportErrorText(const QNetworkReply &reply)
{
    QString text = reply.errorString();
    const QUrl url = reply.request().url();
    // Each written form of the full URL is first swapped for the URL without its query. Any query
    // text still left, encoded or decoded, becomes "…". Example: "…/x.json?auth=abc" in the text
    // becomes "…/x.json".
    if (url.hasQuery()) {
        const QString bare = url.toString(QUrl::RemoveQuery);
        for (const QString &form : {url.toString(), url.toString(QUrl::FullyEncoded),
                                    url.toDisplayString()})
            text.replace(form, bare);
        text.replace(url.query(QUrl::FullyEncoded), u"…"_s);
        text.replace(url.query(QUrl::FullyDecoded), u"…"_s);
    }
    return text;
}

// What a request given up by closing the client fails with, as the network layer words it.
QString canceledText()
{
    return u"Operation canceled"_s;
}

} // namespace

struct CloudHttpClient::State
{
    std::unique_ptr<KeptHttpConnection> kept;
    std::unique_ptr<QNetworkAccessManager> ownNetwork;
    // Points at `ownNetwork` or at the caller's manager; it stays null when `kept` is set, and
    // `kept` then carries every request.
    QNetworkAccessManager *network = nullptr;
    std::chrono::milliseconds timeLimit;
    QString timeoutMessage;
    bool disposed = false;
    // Replies still waiting for an answer. `dispose` and `abandonRunning` empty the set, so each
    // reply is aborted by one of them at most once.
    QSet<QNetworkReply *> running;
    QSet<QNetworkReply *> abandoned; // given up by abandonRunning(), until their waits end
};

CloudHttpClient::CloudHttpClient(QNetworkAccessManager *network,
                                 std::chrono::milliseconds timeLimit, QString timeoutMessage)
    : _state(std::make_shared<State>())
{
    // The manager made here lives in the shared state, so it lasts as long as any request
    // coroutine that still holds the state.
    if (!network) {
        _state->ownNetwork = std::make_unique<QNetworkAccessManager>();
        network = _state->ownNetwork.get();
    }
    _state->network = network;
    _state->timeLimit = timeLimit;
    _state->timeoutMessage = std::move(timeoutMessage);
}

CloudHttpClient::CloudHttpClient(KeptConnection, std::chrono::milliseconds timeLimit,
                                 QString timeoutMessage)
    : _state(std::make_shared<State>())
{
    _state->kept = std::make_unique<KeptHttpConnection>();
    _state->timeLimit = timeLimit;
    _state->timeoutMessage = std::move(timeoutMessage);
}

CloudHttpClient::~CloudHttpClient()
{
    // Destruction closes the client like `dispose`; waits still under way resume with a failure,
    // and the shared state lives on in their coroutines.
    dispose();
}

void CloudHttpClient::dispose()
{
    _state->disposed = true;
    // An aborted direct reply ends with OperationCanceledError, which falls in the transport
    // range, so its wait fails with a NetworkError too. Both kinds of request therefore fail the
    // same way.
    if (_state->kept)
        _state->kept->failAll(std::make_exception_ptr(NetworkError(canceledText())));
    // Emptied before the aborts, so a wait that resumes inside `abort()` finds its reply already
    // out of the set.
    const QSet<QNetworkReply *> running = std::exchange(_state->running, {});
    for (QNetworkReply *reply : running)
        reply->abort();
}

void CloudHttpClient::abandonRunning()
{
    if (_state->kept)
        _state->kept->failAll(std::make_exception_ptr(AbandonedRequestError()));
    // The waits may resume (and send new requests) from inside abort(): work on a copy.
    const QSet<QNetworkReply *> running = std::exchange(_state->running, {});
    // Every reply is marked before the first abort, so whichever wait resumes finds its own reply
    // in `abandoned` and fails with an AbandonedRequestError rather than a NetworkError.
    for (QNetworkReply *reply : running)
        _state->abandoned.insert(reply);
    for (QNetworkReply *reply : running)
        reply->abort();
}

bool CloudHttpClient::isDisposed() const
{
    return _state->disposed;
}

std::chrono::milliseconds CloudHttpClient::timeLimit() const
{
    return _state->timeLimit;
}

QCoro::Task<HttpAnswer> CloudHttpClient::send(QNetworkRequest request, QByteArray verb,
                                              QByteArray body)
{
    return sendRequest(_state, std::move(request), std::move(verb), std::move(body));
}

QCoro::Task<HttpAnswer> CloudHttpClient::sendRequest(std::shared_ptr<State> state,
                                                     QNetworkRequest request, QByteArray verb,
                                                     QByteArray body)
{
    // Checked only here at the start; a client closed while the request is under way fails it
    // through `dispose` instead.
    if (state->disposed)
        throw StateError(u"The cloud connection has been closed."_s);
    // The kept connection gets the request's raw headers as pairs and the same time limit. Its own
    // timeout is turned into the client's CloudTimeoutError with the client's message.
    if (state->kept) {
        KeptHttpConnection::Headers headers;
        for (const QByteArray &name : request.rawHeaderList())
            headers.append({name, request.rawHeader(name)});
        try {
            co_return co_await state->kept->send(request.url(), std::move(verb),
                                                 std::move(headers), std::move(body),
                                                 state->timeLimit);
        } catch (const KeptHttpConnection::TimedOut &) {
            throw CloudTimeoutError(state->timeoutMessage);
        }
    }

    // A null body sends no upload device at all, while an empty but non-null body sends an empty
    // one.
    std::unique_ptr<QBuffer> upload;
    if (!body.isNull()) {
        upload = std::make_unique<QBuffer>();
        upload->setData(body);
        upload->open(QIODevice::ReadOnly);
    }
    ReplyPtr reply(state->network->sendCustomRequest(request, verb, upload.get()));
    // Parented to the reply, the buffer lives as long as the reply may read from it and is deleted
    // with it.
    if (upload)
        upload.release()->setParent(reply.get());
    state->running.insert(reply.get());

    // A reply that has already finished skips the wait. The wait gives false when the time limit
    // passed before the reply finished.
    const bool finished =
        reply->isFinished() || co_await qCoro(reply.get()).waitForFinished(state->timeLimit);
    state->running.remove(reply.get());
    // The abandon mark is tested before the timeout and cleared by this removal, so an abandoned
    // reply always fails as abandoned.
    if (state->abandoned.remove(reply.get()))
        throw AbandonedRequestError();
    if (!finished) {
        // The reply was already taken out of `running`, so this abort is its only one; `ReplyPtr`
        // deletes it later.
        reply->abort();
        throw CloudTimeoutError(state->timeoutMessage);
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 404 carries ContentNotFoundError but also a valid status, so it passes here and comes back
    // as an answer with status 404.
    if (isTransportError(reply->error()) || !status.isValid())
        throw NetworkError(transportErrorText(*reply));

    HttpAnswer answer;
    answer.status = status.toInt();
    answer.body = reply->readAll();
    answer.headers = reply->rawHeaderPairs();
    co_return answer;
}

} // namespace scoriva
