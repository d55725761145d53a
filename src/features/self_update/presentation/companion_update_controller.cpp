// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "companion_update_controller.h"

#include "core/errors.h"
#include "core/http_exception.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include "core/build_config.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace scoriva {

namespace {

const QString checkingText = u"Checking for updates…"_s;
const QString notSetUpText = u"Updates are not set up for this build."_s;
const QString upToDateText = u"Scoriva Dudu is up to date."_s;
const QString checkTimedOutText = u"The update check timed out. Try again later."_s;
const QString serviceUnavailableText = u"The update service is unavailable."_s;
const QString invalidManifestText = u"Invalid update manifest."_s;
const QString onlyWindowsText = u"Automatic installation is available only in the Windows app."_s;
const QString downloadTimedOutText = u"The update download timed out. Try again later."_s;
const QString downloadFailedText = u"The update download failed."_s;
const QString tooLargeText = u"The update file is unexpectedly large."_s;
const QString securityCheckText = u"The downloaded update did not pass its security check."_s;
const QString startingText = u"Starting the verified installer…"_s;

// The installer technology's switches: no windows, no message boxes, close and restart the
// running application, no system restart.
const QStringList installerSwitches = {u"/VERYSILENT"_s, u"/SUPPRESSMSGBOXES"_s,
                                       u"/CLOSEAPPLICATIONS"_s, u"/RESTARTAPPLICATIONS"_s,
                                       u"/NORESTART"_s};

// At most this much of a response waits in memory before it is read.
constexpr qint64 readBufferBytes = 1048576;

// A time limit passed.
struct UpdateTimeout final : std::exception
{
    [[nodiscard]] const char *what() const noexcept override { return "The update timed out."; }
};

// Fires `news` when a reply has news for a waiting transfer: its head, body data, its end, or
// its destruction.
class ReplyNews : public QObject
{
    Q_OBJECT

public:
    explicit ReplyNews(QNetworkReply *reply)
    {
        connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyNews::news);
        connect(reply, &QNetworkReply::readyRead, this, &ReplyNews::news);
        connect(reply, &QNetworkReply::finished, this, &ReplyNews::news);
        connect(reply, &QObject::destroyed, this, &ReplyNews::news);
    }

Q_SIGNALS:
    void news();
};

// Waits until `reply` has unread data or has finished, or has any news, at most `limit`.
// False when the limit passed first.
QCoro::Task<bool> waitForNews(QPointer<QNetworkReply> reply, std::chrono::milliseconds limit)
{
    if (!reply || reply->isFinished() || reply->bytesAvailable() > 0)
        co_return true;
    if (limit <= 0ms)
        co_return false;
    ReplyNews news(reply);
    const auto result = co_await qCoro(&news, &ReplyNews::news, limit);
    co_return result.has_value();
}

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    return std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
}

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

bool headArrived(const QNetworkReply *reply)
{
    return reply->isFinished() || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// After the head: fails with the network failure when there is no HTTP answer, and with the
// HTTP error `failureText` when the answer is not 200. Redirects are not followed, so a redirect
// fails here too.
void requireStatusOk(const QNetworkReply *reply, const QString &failureText)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw PlainError(reply->errorString());
    if (status.toInt() != 200)
        throw HttpException(failureText);
}

void requireReply(const ReplyHandle &reply)
{
    if (!reply)
        throw PlainError(u"The update connection was closed."_s);
}

struct FetchedManifest
{
    QByteArray body;
    QString contentType;
};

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

// The SHA-256 digest of a file as 64 upper-case hexadecimal digits, read off the UI thread.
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

} // namespace

namespace detail {

// The controller's HTTP client: its connections, and the replies it has open so that closing
// it stops them. Redirects are never followed: the host and path rules hold for the bytes that
// are actually fetched.
class UpdateHttpClient
{
public:
    explicit UpdateHttpClient(QNetworkAccessManager *network) : _network(network)
    {
        if (!_network) {
            _own = std::make_unique<QNetworkAccessManager>();
            _network = _own.get();
        }
    }
    UpdateHttpClient(const UpdateHttpClient &) = delete;
    UpdateHttpClient &operator=(const UpdateHttpClient &) = delete;
    ~UpdateHttpClient() { close(); }

    [[nodiscard]] QNetworkReply *get(const QUrl &url)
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

    void close()
    {
        _closed = true;
        const auto open = std::exchange(_open, {});
        for (const QPointer<QNetworkReply> &reply : open) {
            if (reply && !reply->isFinished())
                reply->abort();
        }
    }

private:
    std::unique_ptr<QNetworkAccessManager> _own;
    QPointer<QNetworkAccessManager> _network;
    QList<QPointer<QNetworkReply>> _open;
    bool _closed = false;
};

} // namespace detail

namespace {

// GETs the manifest and reads its whole body, within `limit` for both together.
QCoro::Task<FetchedManifest> fetchManifest(std::shared_ptr<detail::UpdateHttpClient> http, QUrl url,
                                           std::chrono::milliseconds limit, qint64 maxBytes)
{
    const QDeadlineTimer deadline(limit);
    ReplyHandle reply(http->get(url));
    QByteArray body;
    bool headChecked = false;
    for (;;) {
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
        if (!co_await waitForNews(reply.get(), remaining(deadline)))
            throw UpdateTimeout();
    }
    if (reply->error() != QNetworkReply::NoError)
        throw PlainError(reply->errorString());
    co_return FetchedManifest{body, QString::fromLatin1(reply->rawHeader("Content-Type"))};
}

} // namespace

bool isNewerCompanionVersion(QStringView candidate, QStringView installed)
{
    const auto candidateParts = _versionParts(candidate);
    const auto installedParts = _versionParts(installed);
    if (!candidateParts || !installedParts)
        return false;
    return *candidateParts > *installedParts; // major, then minor, then patch
}

void startDetachedInstaller(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        throw PlainError(u"The installer could not be started ("_s + process.errorString() +
                         u"), path = '"_s + program + u"'"_s);
}

CompanionUpdateController::CompanionUpdateController(CompanionUpdateOptions options, QObject *parent)
    : QObject(parent), _options(std::move(options)),
      _httpClient(std::make_shared<detail::UpdateHttpClient>(_options.network)),
      _status(checkingText)
{
}

CompanionUpdateController::~CompanionUpdateController()
{
    dispose();
}

QString CompanionUpdateController::manifestVersion() const
{
    return _manifest ? _manifest->version() : QString();
}

QString CompanionUpdateController::manifestNotes() const
{
    return _manifest ? _manifest->notes() : QString();
}

void CompanionUpdateController::_notify()
{
    if (!_disposed)
        Q_EMIT changed();
}

bool CompanionUpdateController::_installSupported() const
{
    if (_options.installSupported)
        return _options.installSupported();
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

QString CompanionUpdateController::_installerPath(const QString &version) const
{
    const QString folder =
        _options.temporaryFolder.isEmpty() ? QDir::tempPath() : _options.temporaryFolder;
    return QDir::toNativeSeparators(
        QDir(folder).filePath(QString(u"ScorivaDuduSetup-"_s + version + u".exe"_s)));
}

QString CompanionUpdateController::runningApplicationVersion()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(SCORIVA_APP_VERSION);
    const qsizetype plus = version.indexOf(u'+');
    if (plus >= 0)
        version.truncate(plus);
    return version;
}

QString CompanionUpdateController::_message(const std::exception &error)
{
    QString text = failureDescription(error);
    const QLatin1StringView format("FormatException: ");
    const qsizetype at = text.indexOf(format);
    if (at >= 0)
        text.remove(at, format.size());
    const QLatin1StringView http("HttpException: ");
    if (text.startsWith(http))
        text.remove(0, http.size());
    return text;
}

QString CompanionUpdateController::_message(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return _message(e);
    } catch (...) {
        return failureDescription(error);
    }
}

QCoro::Task<> CompanionUpdateController::initialize()
{
    if (_disposed)
        co_return;
    _installedVersion = runningApplicationVersion();
    _notify();
    co_await check();
}

QCoro::Task<> CompanionUpdateController::check()
{
    if (_checking || _installing || _disposed)
        co_return;
    const std::optional<QUrl> url = _options.channel.manifestUrl();
    if (!url) {
        _status = notSetUpText;
        _notify();
        co_return;
    }
    const auto alive = _alive;
    const auto http = _httpClient;
    const CompanionUpdateChannel channel = _options.channel;
    _checking = true;
    _status = checkingText;
    _notify();

    std::exception_ptr failure;
    bool timedOut = false;
    try {
        const FetchedManifest fetched =
            co_await fetchManifest(http, *url, _options.checkLimit, _options.maxManifestBytes);
        if (!*alive)
            co_return;
        const CompanionUpdateManifest found = CompanionUpdateManifest::parse(
            CompanionUpdateManifest::decodeBody(fetched.body, fetched.contentType), channel);
        if (isNewerCompanionVersion(found.version(), _installedVersion)) {
            _manifest = found;
            _status = u"Version "_s + found.version() + u" is ready."_s;
        } else {
            _manifest.reset();
            _status = upToDateText;
        }
    } catch (const UpdateTimeout &) {
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (timedOut)
        _status = checkTimedOutText;
    else if (failure)
        _status = _message(failure); // the update found earlier stays offered
    _checking = false;
    _notify();
}

QCoro::Task<bool> CompanionUpdateController::install()
{
    if (!_manifest || _installing || _disposed)
        co_return false;
    if (!_installSupported()) {
        _status = onlyWindowsText;
        _notify();
        co_return false;
    }
    const auto alive = _alive;
    const auto http = _httpClient;
    const CompanionUpdateManifest manifest = *_manifest; // a check may replace it meanwhile
    const qint64 maxBytes = _options.maxInstallerBytes;
    const auto headLimit = _options.headLimit;
    const auto inactivityLimit = _options.inactivityLimit;
    const QString path = _installerPath(manifest.version());
    _installing = true;
    _progress = 0.0;
    _status = u"Downloading version "_s + manifest.version() + u"…"_s;
    _notify();

    std::exception_ptr failure;
    bool timedOut = false;
    try {
        {
            ReplyHandle reply(http->get(manifest.downloadUrl()));
            const QDeadlineTimer headDeadline(headLimit);
            for (;;) {
                requireReply(reply);
                if (headArrived(reply.get()))
                    break;
                if (!co_await waitForNews(reply.get(), remaining(headDeadline)))
                    throw UpdateTimeout();
                if (!*alive)
                    co_return false;
            }
            requireStatusOk(reply.get(), downloadFailedText);
            std::optional<qint64> declared;
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                declared = length.toLongLong();
            if (declared && *declared > maxBytes)
                throw FormatError(tooLargeText);
            if (!declared || *declared <= 0) {
                // Without a declared length there is no fraction to show.
                _progress.reset();
                _notify();
            }

            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw FileSystemError(u"Cannot open file"_s, path, file.errorString());
            qint64 total = 0;
            for (;;) {
                requireReply(reply);
                if (reply->bytesAvailable() > 0) {
                    const QByteArray chunk = reply->read(readBufferBytes);
                    total += chunk.size();
                    if (total > maxBytes)
                        throw FormatError(tooLargeText);
                    if (file.write(chunk) != chunk.size())
                        throw FileSystemError(u"Cannot write to file"_s, path, file.errorString());
                    if (declared && *declared > 0) {
                        _progress = double(total) / double(*declared);
                        _notify();
                        if (!*alive)
                            co_return false;
                    }
                    continue;
                }
                if (reply->isFinished())
                    break;
                if (!co_await waitForNews(reply.get(), inactivityLimit))
                    throw UpdateTimeout();
                if (!*alive)
                    co_return false;
            }
            if (reply->error() != QNetworkReply::NoError)
                throw PlainError(reply->errorString());
            if (!file.flush())
                throw FileSystemError(u"Cannot write to file"_s, path, file.errorString());
        } // the body is no longer read and the file is closed

        const QString digest = co_await sha256OfFile(path);
        if (!*alive)
            co_return false;
        if (digest != manifest.sha256())
            throw FormatError(securityCheckText);

        _status = startingText;
        _progress.reset();
        _notify();
        if (!*alive)
            co_return false;
        if (_options.startProcess)
            _options.startProcess(path, installerSwitches);
        else
            startDetachedInstaller(path, installerSwitches);
        co_return true; // `installing` stays set: the application closes now
    } catch (const UpdateTimeout &) {
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return false;
    _status = timedOut ? downloadTimedOutText : _message(failure);
    _installing = false;
    _progress.reset();
    _notify();
    co_return false;
}

void CompanionUpdateController::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    *_alive = false;
    _httpClient->close();
}

void CompanionUpdateController::requestCheck()
{
    QCoro::connect(check(), this, [] {});
}

void CompanionUpdateController::requestInstall()
{
    QCoro::connect(install(), this, [this](bool started) {
        if (started && !_disposed)
            Q_EMIT installerStarted();
    });
}

} // namespace scoriva

#include "companion_update_controller.moc"
