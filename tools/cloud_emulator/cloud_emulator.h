// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A local stand-in for the Firebase Realtime Database REST interface, for the tests and the demo:
// GET, PUT, PATCH (multi-path), POST and DELETE on /{path}.json, conditional requests with
// ETags, queries of a location's children (orderBy with startAt, endAt, equalTo, limitToFirst
// and limitToLast; a child key or "$value" only where the rules' ".indexOn" indexes it), event
// streams of locations (GET with Accept: text/event-stream), access rules checked against
// Firebase Auth emulator ID tokens (an expired or unreadable one is refused with 401), seed
// data, persistence, a configurable server clock (answered in every Date header; .info paths
// refused over REST unless served on request), and fault injection for tests, driven in-process
// or over the admin paths under /.emulator/ (see README.md).
#pragma once

#include "access_rules.h"
#include "database_tree.h"
#include "http_server.h"

#include <QHash>
#include <QJsonValue>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <memory>
#include <optional>

class QTimer;

namespace scoriva::emulator {

struct CloudEmulatorOptions
{
    QString projectId = QStringLiteral("demo-scoriva");
    // The database's name ("ns"); empty: "{projectId}-default-rtdb".
    QString databaseName;
    // Saved after every change and loaded at start when it exists; empty: kept in memory.
    QString persistFile;
    // One line per request on standard error.
    bool log = false;
    // Keep every database request for requests() (tests); off for a long-running server.
    bool recordRequests = true;
    // Answer GET .info/serverTimeOffset (and /.info.json) over REST. Off by default: the real
    // service is reported to refuse .info paths over REST (400, "Invalid token in path").
    bool serveInfo = false;
    // Answer over TLS with this configuration's certificate and private key; unset: plain HTTP.
    std::optional<QSslConfiguration> tls;
};

class CloudEmulator : public QObject
{
    Q_OBJECT
public:
    using Options = CloudEmulatorOptions;

    // A database request as it arrived, with the status it was answered with (0: no answer).
    struct RecordedRequest
    {
        QByteArray method;
        QString path; // percent-decoded, with ".json"
        QUrlQuery query;
        QHash<QByteArray, QByteArray> headers;
        QByteArray body;
        int status = 0;
        qint64 receivedAt = 0; // monotonic milliseconds
        qsizetype responseBytes = 0; // the answer's body
    };

    explicit CloudEmulator(Options options = Options(), QObject *parent = nullptr);
    ~CloudEmulator() override;

    // Listens on the loopback address; port 0 takes a free port. Fails with a StateError.
    void listen(quint16 port = 0);
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QString host() const; // "127.0.0.1:{port}"
    [[nodiscard]] QUrl baseUrl() const; // "http://127.0.0.1:{port}" ("https://" over TLS)
    [[nodiscard]] QString projectId() const;
    [[nodiscard]] QString databaseName() const;
    // The HTTP server, for further routes (pages); the database answers paths ending in ".json"
    // (event streams among them), the admin interface those under "/.emulator/".
    [[nodiscard]] HttpServer &http() { return *_http; }

    // Data, bypassing the rules. Paths are slash-separated; values in any JSON form. setValue
    // fails with a FormatError for a bad path or value.
    [[nodiscard]] QJsonValue value(const QString &path = QString()) const;
    void setValue(const QString &path, const QJsonValue &value);
    [[nodiscard]] QByteArray etag(const QString &path) const;
    // Replaces all data with the JSON file's content. Fails with FileSystemError or FormatError.
    void loadDataFile(const QString &file);

    // Access rules (default: signed-in users read and write everything).
    void setRules(const AccessRules &rules);
    void loadRulesFile(const QString &file); // fails with FileSystemError or FormatError

    // How far the server's clock runs ahead of this machine's (milliseconds): for server
    // timestamps, the Date header of every database answer, and what .info/serverTimeOffset
    // answers when served.
    void setServerTimeOffset(double milliseconds);
    [[nodiscard]] double serverTimeOffset() const { return _serverTimeOffset; }
    void setServeInfo(bool serve) { _options.serveInfo = serve; }
    [[nodiscard]] bool servesInfo() const { return _options.serveInfo; }

    // Faults for tests. They apply to database requests in this order: latency first, then a
    // cut (the connection closed at once: no answer, nothing carried out, as when the network is
    // gone), a hang (no answer until the client gives up), a drop (carried out, the answer cut
    // off half-way) or a canned answer (any status: 500, 502, 503, 504, 429, 401, 403, ...), each
    // counted down by the requests it hits; conflicts hit only conditional writes (PUT or DELETE
    // with if-match), answering 412 without writing. With a path ("pcsProFeeds/club-1"), a fault
    // hits only requests at that location or below it.
    void setLatency(std::chrono::milliseconds latency);
    void cutNextRequests(int count, const QString &path = QString());
    void hangNextRequests(int count, const QString &path = QString());
    void dropNextRequests(int count, const QString &path = QString());
    void failNextRequests(int count, int status, QByteArray body,
                          QByteArray contentType = "application/json; charset=utf-8",
                          const QString &path = QString());
    void conflictNextConditionalWrites(int count, const QString &path = QString());
    void clearFaults();

    [[nodiscard]] QList<RecordedRequest> requests() const { return _requests; }
    void clearRequests() { _requests.clear(); }

    // Event streams, as the service streams a location: a "put" of the whole value at the start,
    // then a "put" for every change ({"path": "/" or the changed place below, "data": value}),
    // "keep-alive" every interval, "cancel" when the reader loses its right to read, and
    // "auth_revoked" when its ID token expires. Fault injection does not touch streams.
    [[nodiscard]] int openStreams() const { return int(_streams.size()); }
    void setKeepAliveInterval(std::chrono::milliseconds interval);
    // Ends every open stream: with the event ("auth_revoked", "cancel") and the words the service
    // ends one with, or without an event by closing its connection (a stream that breaks).
    void endStreams(const QByteArray &event = QByteArray());
    // While on, a new stream is refused with 503, as by a service that is down.
    void setStreamsRefused(bool refused) { _streamsRefused = refused; }

Q_SIGNALS:
    // After every change of the data: the locations written (slash-separated, "" for the root).
    void changed(const QStringList &paths);

private:
    // A fault's remaining count and the location it is limited to (empty: everywhere).
    struct Fault
    {
        int count = 0;
        QStringList path;
        // Whether it hits a request at `requestPath`; counts it down when so.
        bool take(const QStringList &requestPath);
    };
    struct Faults
    {
        std::chrono::milliseconds latency{0};
        Fault cut;
        Fault hang;
        Fault drop;
        Fault fail;
        int failStatus = 500;
        QByteArray failBody;
        QByteArray failContentType;
        Fault conflict;
    };

    struct Stream
    {
        std::shared_ptr<HttpExchange> exchange;
        QStringList path;
        QString token;
        bool admin = false;
        QJsonValue last; // the value last sent
    };

    void handleStream(const std::shared_ptr<HttpExchange> &exchange);
    void updateStreams(const QStringList &changedPaths);
    void sendKeepAlives();
    // Whether the stream's reader may still read; ends the stream with "auth_revoked" or
    // "cancel" when not.
    bool streamStillReadable(const std::shared_ptr<Stream> &stream);
    void endStream(const std::shared_ptr<Stream> &stream, const QByteArray &event,
                   const QJsonValue &data);
    void handleDatabase(std::shared_ptr<HttpExchange> exchange);
    void answerDatabase(const std::shared_ptr<HttpExchange> &exchange, qsizetype record,
                        qint64 received);
    HttpResponse databaseResponse(const HttpRequest &request);
    void handleAdmin(const std::shared_ptr<HttpExchange> &exchange);
    void finish(const std::shared_ptr<HttpExchange> &exchange, qsizetype record, qint64 received,
                HttpResponse response, bool drop = false);
    // One line on standard error: the request (its token hidden), the status, the time it took
    // and the size of the answer's body.
    void logLine(const HttpRequest &request, int status, qint64 elapsedMs,
                 qsizetype bodyBytes = 0) const;
    void persist() const;
    [[nodiscard]] qint64 serverNow() const;

    Options _options;
    HttpServer *_http;
    DatabaseTree _data;
    AccessRules _rules;
    double _serverTimeOffset = 0;
    Faults _faults;
    QList<RecordedRequest> _requests;
    QList<std::shared_ptr<Stream>> _streams;
    bool _streamsRefused = false;
    QTimer *_keepAlive;
};

} // namespace scoriva::emulator
