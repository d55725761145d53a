// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A small HTTPS server on a free loopback port for tests. Each request is handed, with its
// connection, to the handler of its path; the handler writes the response as the test needs it
// (whole, without a length, slowly, or not at all). One request per connection.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace scoriva::test {

// A self-signed certificate for "localhost" and 127.0.0.1, made with openssl at test time.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;

    // Empty certificate when openssl is missing or fails; `problem` says why.
    static TestCertificate generate(QString *problem);
};

// An HTTP client that trusts exactly the given certificates as authorities.
class TrustingNetworkAccessManager : public QNetworkAccessManager
{
public:
    explicit TrustingNetworkAccessManager(QList<QSslCertificate> authorities)
        : _authorities(std::move(authorities))
    {
    }

    // The URLs of the requests made through it so far, in order: a request shows here the moment
    // it is made, before any byte reaches a server.
    [[nodiscard]] const QList<QUrl> &requested() const { return _requested; }
    // How many of the replies it made still exist (not yet deleted by whoever took them).
    [[nodiscard]] int openReplies() const { return *_openReplies; }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    QList<QSslCertificate> _authorities;
    QList<QUrl> _requested;
    std::shared_ptr<int> _openReplies = std::make_shared<int>(0);
};

class LocalHttpsServer : public QTcpServer
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray host;
    };
    using Handler = std::function<void(const Request &, QSslSocket *)>;

    explicit LocalHttpsServer(TestCertificate certificate);

    // Listens on 127.0.0.1 on a free port.
    bool start();
    [[nodiscard]] quint16 port() const { return serverPort(); }
    // "https://localhost:{port}{path}" (or another host name).
    [[nodiscard]] QString url(const QString &path, const QString &host = QStringLiteral("localhost")) const;

    void handle(const QByteArray &path, Handler handler) { _handlers.insert(path, std::move(handler)); }
    [[nodiscard]] const QList<Request> &requests() const { return _requests; }
    [[nodiscard]] int requestCount(const QByteArray &path) const;

    // The status line, "Connection: close", the extra header lines ("Name: value\r\n" each) and
    // a Content-Length unless `declaredLength` is none.
    static void writeHead(QSslSocket *socket, int status, std::optional<qint64> declaredLength,
                          const QByteArray &extraHeaders = {});
    // A whole response with its length; the connection closes after it.
    static void respond(QSslSocket *socket, int status, const QByteArray &body,
                        const QByteArray &extraHeaders = {});

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    TestCertificate _certificate;
    QHash<QByteArray, Handler> _handlers;
    QList<Request> _requests;
};

} // namespace scoriva::test
