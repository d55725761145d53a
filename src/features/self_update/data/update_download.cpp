// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "update_download.h"

#include "core/errors.h"
#include "core/http_exception.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace scoriva {

namespace {

const QString serviceUnavailableText = u"The update service is unavailable."_s;
const QString invalidManifestText = u"Invalid update manifest."_s;
const QString downloadFailedText = u"The update download failed."_s;
const QString tooLargeText = u"The update file is unexpectedly large."_s;
const QString securityCheckText = u"The downloaded update did not pass its security check."_s;

// At most this much of a response waits in memory before it is read.
constexpr qint64 readBufferBytes = 1048576;

// Owns a reply for one transfer: when the transfer ends, for whatever reason, the reply stops
// and goes away.
class ReplyHandle
{
public:
    explicit ReplyHandle(QNetworkReply *reply) : _reply(reply) {}
    ReplyHandle(const ReplyHandle &) = delete;
    ReplyHandle &operator=(const ReplyHandle &) = delete;
    ~ReplyHandle()
    {
        if (!_reply)
            return;
        if (!_reply->isFinished())
            _reply->abort();
        _reply->deleteLater();
    }

    [[nodiscard]] QNetworkReply *get() const { return _reply.data(); }
    QNetworkReply *operator->() const { return _reply.data(); }
    explicit operator bool() const { return !_reply.isNull(); }

private:
    QPointer<QNetworkReply> _reply;
};

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    return std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
}

// Waits until the reply has data to read, has failed or has finished, at most `limit`. False
// when the limit passed first.
QCoro::Task<bool> readable(QNetworkReply *reply, std::chrono::milliseconds limit)
{
    if (limit <= 0ms)
        co_return false; // a limit of -1 would mean "no limit" to the wait
    co_return co_await qCoro(reply).waitForReadyRead(limit);
}

bool headArrived(const QNetworkReply *reply)
{
    return reply->isFinished() || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Fires `arrived` when the reply's head arrives or the reply ends without one. (A head without
// body data does not make the reply readable, so the reply's own read wait would miss it.)
class HeadWatch : public QObject
{
    Q_OBJECT

public:
    explicit HeadWatch(QNetworkReply *reply)
    {
        connect(reply, &QNetworkReply::metaDataChanged, this, &HeadWatch::arrived);
        connect(reply, &QNetworkReply::finished, this, &HeadWatch::arrived);
    }

Q_SIGNALS:
    void arrived();
};

// Waits until the reply's head has arrived or the reply has ended, at most `limit`. False when
// the limit passed first.
QCoro::Task<bool> headOrEnd(QNetworkReply *reply, std::chrono::milliseconds limit)
{
    if (headArrived(reply))
        co_return true;
    if (limit <= 0ms)
        co_return false;
    HeadWatch watch(reply);
    co_return (co_await qCoro(&watch, &HeadWatch::arrived, limit)).has_value();
}

// After the head: fails with the network failure when there is no HTTP answer, and with the
// HTTP error `failureText` when the answer is not 200 (a redirect included).
void requireStatusOk(const QNetworkReply *reply, const QString &failureText)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw PlainError(reply->errorString());
    if (status.toInt() != 200)
        throw HttpException(failureText);
}

// The reply goes away only with its connections (the client's network), which ends the transfer.
void requireReply(const ReplyHandle &reply)
{
    if (!reply)
        throw PlainError(u"The update connection was closed."_s);
}

QString sha256OfFileNow(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(u"Cannot open file"_s, path, file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        throw FileSystemError(u"Cannot read file"_s, path, file.errorString());
    return QString::fromLatin1(hash.result().toHex().toUpper());
}

} // namespace

UpdateHttpClient::UpdateHttpClient(QNetworkAccessManager *network) : _network(network)
{
    if (!_network) {
        _own = std::make_unique<QNetworkAccessManager>();
        _network = _own.get();
    }
}

UpdateHttpClient::~UpdateHttpClient()
{
    close();
}

QNetworkReply *UpdateHttpClient::get(const QUrl &url)
{
    if (_closed || !_network)
        throw StateError(u"The update connection is closed."_s);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = _network->get(request);
    reply->setReadBufferSize(readBufferBytes);
    _open.removeIf([](const QPointer<QNetworkReply> &r) { return r.isNull(); });
    _open.append(reply);
    return reply;
}

void UpdateHttpClient::close()
{
    _closed = true;
    const auto open = std::exchange(_open, {});
    for (const QPointer<QNetworkReply> &reply : open) {
        if (reply && !reply->isFinished())
            reply->abort();
    }
}

QCoro::Task<FetchedManifest> fetchUpdateManifest(std::shared_ptr<UpdateHttpClient> http, QUrl url,
                                                 std::chrono::milliseconds limit, qint64 maxBytes)
{
    const QDeadlineTimer deadline(limit);
    ReplyHandle reply(http->get(url));
    QByteArray body;
    bool headChecked = false;
    while (true) {
        requireReply(reply);
        if (!headChecked && headArrived(reply.get())) {
            requireStatusOk(reply.get(), serviceUnavailableText);
            headChecked = true;
        }
        if (reply->bytesAvailable() > 0) {
            body += reply->readAll();
            if (body.size() > maxBytes)
                throw FormatError(invalidManifestText);
            continue;
        }
        if (reply->isFinished())
            break;
        const bool news = headChecked ? co_await readable(reply.get(), remaining(deadline))
                                      : co_await headOrEnd(reply.get(), remaining(deadline));
        requireReply(reply);
        if (!news)
            throw UpdateTimeout();
    }
    if (reply->error() != QNetworkReply::NoError)
        throw PlainError(reply->errorString());
    co_return FetchedManifest{body, QString::fromLatin1(reply->rawHeader("Content-Type"))};
}

QCoro::Task<bool> downloadInstaller(std::shared_ptr<UpdateHttpClient> http, InstallerDownload download,
                                    std::function<void(std::optional<double>)> onProgress,
                                    std::function<bool()> wanted)
{
    {
        ReplyHandle reply(http->get(download.url));
        const QDeadlineTimer headDeadline(download.headLimit);
        while (!headArrived(reply.get())) {
            const bool news = co_await headOrEnd(reply.get(), remaining(headDeadline));
            if (!wanted())
                co_return false;
            requireReply(reply);
            if (!news)
                throw UpdateTimeout();
        }
        requireStatusOk(reply.get(), downloadFailedText);
        std::optional<qint64> declared;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            declared = length.toLongLong();
        if (declared && *declared > download.maxBytes)
            throw FormatError(tooLargeText);
        if (!declared || *declared <= 0) {
            // Without a declared length there is no fraction to show.
            onProgress(std::nullopt);
            if (!wanted())
                co_return false;
        }

        QFile file(download.path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileSystemError(u"Cannot open file"_s, download.path, file.errorString());
        qint64 total = 0;
        while (true) {
            requireReply(reply);
            if (reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(readBufferBytes);
                total += chunk.size();
                if (total > download.maxBytes)
                    throw FormatError(tooLargeText);
                if (file.write(chunk) != chunk.size())
                    throw FileSystemError(u"Cannot write to file"_s, download.path, file.errorString());
                if (declared && *declared > 0) {
                    onProgress(double(total) / double(*declared));
                    if (!wanted())
                        co_return false;
                }
                continue;
            }
            if (reply->isFinished())
                break;
            const bool news = co_await readable(reply.get(), download.inactivityLimit);
            if (!wanted())
                co_return false;
            requireReply(reply);
            if (!news)
                throw UpdateTimeout();
        }
        if (reply->error() != QNetworkReply::NoError)
            throw PlainError(reply->errorString());
        if (!file.flush())
            throw FileSystemError(u"Cannot write to file"_s, download.path, file.errorString());
    } // the body is no longer read and the file is closed

    const QString digest = co_await sha256OfFile(download.path);
    if (!wanted())
        co_return false;
    if (digest != download.sha256)
        throw FormatError(securityCheckText);
    co_return true;
}

QCoro::Task<QString> sha256OfFile(QString path)
{
    struct Result
    {
        QString digest;
        std::exception_ptr failure;
    };
    const Result result = co_await QtConcurrent::run([path]() {
        Result r;
        try {
            r.digest = sha256OfFileNow(path);
        } catch (...) {
            r.failure = std::current_exception();
        }
        return r;
    });
    if (result.failure)
        std::rethrow_exception(result.failure);
    co_return result.digest;
}

} // namespace scoriva

#include "update_download.moc"
