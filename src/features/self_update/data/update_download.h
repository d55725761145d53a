// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The self-update's transfers: the manifest fetch and the installer download, each within its
// time limits and size cap, and the installer's SHA-256 check. Redirects are never followed, so
// the manifest's host and path rules hold for the bytes that are actually fetched.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace scoriva {

// A time limit of an update transfer passed.
struct UpdateTimeout final : std::exception
{
    [[nodiscard]] const char *what() const noexcept override { return "The update timed out."; }
};

// The update's HTTP client: its connections, and the replies it has open so that closing it
// stops them.
class UpdateHttpClient
{
public:
    // `network` must outlive the client's transfers when given; without it the client makes its
    // own.
    explicit UpdateHttpClient(QNetworkAccessManager *network = nullptr);
    UpdateHttpClient(const UpdateHttpClient &) = delete;
    UpdateHttpClient &operator=(const UpdateHttpClient &) = delete;
    ~UpdateHttpClient();

    // A GET of `url` that follows no redirect and keeps at most 1 MiB unread. Throws StateError
    // once closed.
    [[nodiscard]] QNetworkReply *get(const QUrl &url);
    // Stops every open transfer (each ends as failed) and refuses new ones.
    void close();

private:
    std::unique_ptr<QNetworkAccessManager> _own;
    QPointer<QNetworkAccessManager> _network;
    QList<QPointer<QNetworkReply>> _open;
    bool _closed = false;
};

struct FetchedManifest
{
    QByteArray body;
    QString contentType;
};

// GETs the manifest and reads its whole body, within `limit` for both together. Throws
// UpdateTimeout when the limit passes, HttpException "The update service is unavailable." for
// an answer other than 200, FormatError "Invalid update manifest." for a body over `maxBytes`,
// and the network's failure otherwise.
QCoro::Task<FetchedManifest> fetchUpdateManifest(std::shared_ptr<UpdateHttpClient> http, QUrl url,
                                                 std::chrono::milliseconds limit, qint64 maxBytes);

struct InstallerDownload
{
    QUrl url;
    // Where the installer is written (replaced).
    QString path;
    // Its SHA-256 digest, 64 upper-case hexadecimal digits.
    QString sha256;
    // From the request to the response head.
    std::chrono::milliseconds headLimit{30000};
    // The longest wait for the next chunk.
    std::chrono::milliseconds inactivityLimit{30000};
    // The largest installer accepted, declared or received.
    qint64 maxBytes = 0;
};

// Downloads the installer to its path and checks its digest. `onProgress` hears the fraction
// received after each chunk when the head declares a length, and none once when it does not.
// `wanted` is asked after every wait and report: once false, the download stops and gives
// false without another report. True once the file is complete and its digest matches.
// Throws UpdateTimeout when a limit passes, HttpException "The update download failed." for an
// answer other than 200, FormatError "The update file is unexpectedly large." over the cap,
// FormatError "The downloaded update did not pass its security check." for another digest,
// FileSystemError when the file cannot be written, and the network's failure otherwise.
QCoro::Task<bool> downloadInstaller(std::shared_ptr<UpdateHttpClient> http, InstallerDownload download,
                                    std::function<void(std::optional<double>)> onProgress,
                                    std::function<bool()> wanted);

// The SHA-256 digest of a file as 64 upper-case hexadecimal digits, read off the UI thread.
// Throws FileSystemError when the file cannot be read.
QCoro::Task<QString> sha256OfFile(QString path);

} // namespace scoriva
