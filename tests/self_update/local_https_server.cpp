// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "local_https_server.h"

#include <QFile>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QStandardPaths>

#include <memory>

using namespace Qt::StringLiterals;

namespace scoriva::test {

// Makes a fresh key and self-signed certificate with the openssl command line, then loads both
// into Qt. Each failure sets *problem and returns an empty pair. If the files load but Qt cannot
// parse them, *problem is set and what was made is still returned, so a caller must check problem
// as well as the result.
TestCertificate TestCertificate::generate(QString *problem)
{
    const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
    if (openssl.isEmpty()) {
        *problem = u"openssl is not installed (scripts/bootstrap installs it)"_s;
        return TestCertificate();
    }
    // The directory and both PEM files are removed when it goes out of scope at return, which is
    // why their contents are read into memory below.
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(u"key.pem"_s);
    const QString certPath = dir.filePath(u"cert.pem"_s);
    QProcess process;
    process.start(openssl, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                            u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-keyout"_s, keyPath,
                            u"-out"_s, certPath, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=localhost"_s,
                            u"-addext"_s, u"subjectAltName=DNS:localhost,IP:127.0.0.1"_s});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        *problem = u"openssl failed: "_s + QString::fromLocal8Bit(process.readAllStandardError());
        return TestCertificate();
    }
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
        *problem = u"cannot read the made certificate"_s;
        return TestCertificate();
    }
    TestCertificate made{QSslCertificate(certFile.readAll(), QSsl::Pem),
                         QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem)};
    if (made.certificate.isNull() || made.key.isNull())
        *problem = u"the made certificate does not load"_s;
    return made;
}

QNetworkReply *TrustingNetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                           QIODevice *outgoingData)
{
    _requested.append(request.url());
    QNetworkRequest trusted(request);
    QSslConfiguration configuration = trusted.sslConfiguration();
    // setCaCertificates replaces the whole authority list, so for these requests only the given
    // certificates are trusted as roots.
    configuration.setCaCertificates(_authorities);
    trusted.setSslConfiguration(configuration);
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, trusted, outgoingData);
    // The count outlives the manager: the replies it still holds go after its own destructor ran.
    ++*_openReplies;
    // The lambda holds its own copy of the shared pointer, so the decrement stays valid after the
    // manager is gone. The reply is the context object, so the connection lasts exactly as long as
    // the reply.
    connect(reply, &QObject::destroyed, reply, [open = _openReplies] { --*open; });
    return reply;
}

LocalHttpsServer::LocalHttpsServer(TestCertificate certificate) : _certificate(std::move(certificate)) {}

bool LocalHttpsServer::start()
{
    // Port 0 lets the OS pick any free port; port() reports it once listening succeeds.
    return listen(QHostAddress::LocalHost, 0);
}

QString LocalHttpsServer::url(const QString &path, const QString &host) const
{
    return u"https://"_s + host + u':' + QString::number(port()) + path;
}

int LocalHttpsServer::requestCount(const QByteArray &path) const
{
    // Compares the raw request-target bytes, so a query string takes part in the match: "/a?x=1"
    // is not counted under "/a". Requests answered with 404 count too.
    return int(std::count_if(_requests.begin(), _requests.end(),
                             [&](const Request &r) { return r.path == path; }));
}

void LocalHttpsServer::writeHead(QSslSocket *socket, int status, std::optional<qint64> declaredLength,
                                 const QByteArray &extraHeaders)
{
    // For status 200, declaredLength 5 and no extra headers this gives "HTTP/1.1 200
    // Test\r\nConnection: close\r\nContent-Length: 5\r\n\r\n". Without a length, the client finds
    // the end of the body only when the connection closes.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Test\r\nConnection: close\r\n" +
                      extraHeaders;
    if (declaredLength)
        head += "Content-Length: " + QByteArray::number(*declaredLength) + "\r\n";
    head += "\r\n";
    socket->write(head);
}

void LocalHttpsServer::respond(QSslSocket *socket, int status, const QByteArray &body,
                               const QByteArray &extraHeaders)
{
    writeHead(socket, status, body.size(), extraHeaders);
    socket->write(body);
    // disconnectFromHost first writes out the buffered head and body, so closing does not cut the
    // response short.
    socket->disconnectFromHost();
}

void LocalHttpsServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(_certificate.certificate);
    socket->setPrivateKey(_certificate.key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    auto received = std::make_shared<QByteArray>();
    auto handled = std::make_shared<bool>(false);
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, received, handled] {
        // One request per connection: once the head is parsed, later bytes (a body or a second
        // request) are read and dropped.
        if (*handled) {
            socket->readAll();
            return;
        }
        received->append(socket->readAll());
        // Bytes collect until the blank line that ends the head, so a head split over several
        // reads is parsed once, when complete.
        const qsizetype end = received->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        *handled = true;
        const QList<QByteArray> lines = received->left(end).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        Request request;
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (const QByteArray &line : lines.mid(1)) {
            // The name is matched case-insensitively. For "Host: localhost:43210" the kept value
            // is "localhost:43210", port included.
            if (line.toLower().startsWith("host:"))
                request.host = line.mid(5).trimmed();
        }
        // Recorded before dispatch, so requests() lists a request even if its handler never
        // answers.
        _requests.append(request);
        const auto handler = _handlers.constFind(request.path);
        if (handler == _handlers.constEnd())
            respond(socket, 404, "not found");
        else
            (*handler)(request, socket);
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

} // namespace scoriva::test
