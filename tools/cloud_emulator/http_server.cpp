// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "http_server.h"

#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace scoriva::emulator {

namespace {
// Heads are limited to 64 KiB and bodies to 64 MiB (67108864 bytes).
constexpr qsizetype maxHeadBytes = 64 * 1024;
constexpr qsizetype maxBodyBytes = 64 * 1024 * 1024;

// A negative length leaves out Content-Length, as streams and 204/304 answers need. Every answer
// carries no-cache and a CORS header that allows any origin.
QByteArray head(int status, const QByteArray &contentType,
                const QList<QPair<QByteArray, QByteArray>> &headers, qsizetype length,
                bool closeConnection)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + httpReasonPhrase(status) +
                      "\r\n";
    if (!contentType.isEmpty())
        text += "Content-Type: " + contentType + "\r\n";
    if (length >= 0)
        text += "Content-Length: " + QByteArray::number(length) + "\r\n";
    text += "Cache-Control: no-cache\r\n";
    text += "Access-Control-Allow-Origin: *\r\n";
    for (const auto &[name, value] : headers)
        text += name + ": " + value + "\r\n";
    text += closeConnection ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    text += "\r\n";
    return text;
}
} // namespace

// Any status not listed, 431 among them, gets the reason phrase "Status".
QByteArray httpReasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// --- HttpExchange -----------------------------------------------------------------------------

HttpExchange::HttpExchange(HttpRequest request, QPointer<HttpConnection> connection)
    : _request(std::move(request)), _connection(std::move(connection))
{
}

bool HttpExchange::isOpen() const
{
    // The QPointer becomes null once the connection has been deleted. _closing is set earlier, by
    // close() or finishAnswer(true).
    return _connection && !_connection->_closing;
}

void HttpExchange::respond(HttpResponse response)
{
    // Only the first of respond, respondAndDrop, cut or beginStream has any effect; later calls on
    // the same exchange are ignored.
    if (_answered || !isOpen())
        return;
    _answered = true;
    // A client that asks for Connection: close gets it, whatever the handler chose.
    if (_request.header("connection").toLower() == "close")
        response.closeConnection = true;
    // 204 and 304 are sent with no body, content type or length.
    const bool noBody = response.status == 204 || response.status == 304;
    _connection->sendRaw(head(response.status, noBody ? QByteArray() : response.contentType,
                              response.headers, noBody ? -1 : response.body.size(),
                              response.closeConnection) +
                         (noBody ? QByteArray() : response.body));
    _connection->finishAnswer(response.closeConnection);
}

void HttpExchange::respondAndDrop(HttpResponse response)
{
    if (_answered || !isOpen())
        return;
    _answered = true;
    // At least one byte short of the announced length, so that the cut is always visible.
    const qsizetype length = qMax<qsizetype>(response.body.size(), 2);
    const QByteArray body = response.body.leftJustified(length, ' ');
    _connection->sendRaw(head(response.status, response.contentType, response.headers, length,
                              false) +
                         body.left(length / 2));
    _connection->abortConnection();
}

void HttpExchange::cut()
{
    if (_answered || !isOpen())
        return;
    _answered = true;
    _connection->abortConnection();
}

void HttpExchange::beginStream(int status, QByteArray contentType,
                               QList<QPair<QByteArray, QByteArray>> headers)
{
    if (_answered || !isOpen())
        return;
    _answered = true;
    // The head announces no length and says Connection: close, so the client sees the body end
    // when the connection closes. _current stays set until end(), so no further request is parsed
    // meanwhile.
    _connection->sendRaw(head(status, contentType, headers, -1, true));
}

void HttpExchange::write(const QByteArray &data)
{
    if (isOpen())
        _connection->sendRaw(data);
}

void HttpExchange::end()
{
    // The connection closes only after the bytes already queued have been written.
    if (isOpen())
        _connection->finishAnswer(true);
}

void HttpExchange::onClosed(std::function<void()> callback)
{
    // Only one callback is kept, and a later call replaces it. HttpConnection::close runs it only
    // while this exchange is still the connection's current one.
    _closed = std::move(callback);
}

// --- HttpServer -------------------------------------------------------------------------------

HttpServer::HttpServer(QObject *parent) : QObject(parent), _server(new QTcpServer(this))
{
    connect(_server, &QTcpServer::newConnection, this, &HttpServer::_takeConnections);
}

void HttpServer::useTls(const QSslConfiguration &configuration)
{
    // A TLS server hands a connection over once its handshake is done.
    auto *server = new QSslServer(this);
    server->setSslConfiguration(configuration);
    // The old server is deleted along with its listening socket, so this has to run before
    // listen().
    delete std::exchange(_server, server);
    // QSslServer signals a connection only once its handshake has finished.
    connect(_server, &QTcpServer::pendingConnectionAvailable, this, &HttpServer::_takeConnections);
    _tls = true;
}

void HttpServer::_takeConnections()
{
    // Drains every pending socket. Each connection is a child of this server, and the list holds
    // only QPointers, whose dead entries are pruned here.
    while (QTcpSocket *socket = _server->nextPendingConnection())
        _connections << QPointer<HttpConnection>(new HttpConnection(socket, this));
    _connections.removeAll(nullptr);
}

HttpServer::~HttpServer()
{
    closeAllConnections();
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    return _server->listen(address, port);
}

quint16 HttpServer::port() const
{
    return _server->serverPort();
}

QString HttpServer::errorString() const
{
    return _server->errorString();
}

void HttpServer::addRoute(HttpMatcher matcher, HttpHandler handler, bool first)
{
    if (first)
        _routes.prepend({std::move(matcher), std::move(handler)});
    else
        _routes.append({std::move(matcher), std::move(handler)});
}

void HttpServer::closeAllConnections()
{
    // The list is taken out first, so it is already empty while each connection closes.
    const auto connections = std::exchange(_connections, {});
    for (const QPointer<HttpConnection> &connection : connections) {
        if (connection)
            connection->close();
    }
}

void HttpServer::dispatch(std::shared_ptr<HttpExchange> exchange)
{
    for (const auto &[matcher, handler] : _routes) {
        if (matcher(exchange->request())) {
            // The first matching route gets the exchange, and dispatch returns right away without
            // touching the moved-from pointer.
            handler(std::move(exchange));
            return;
        }
    }
    HttpResponse notFound;
    notFound.status = 404;
    notFound.contentType = "text/plain; charset=utf-8";
    notFound.body = "Not found\n";
    exchange->respond(notFound);
}

// --- HttpConnection ---------------------------------------------------------------------------

HttpConnection::HttpConnection(QTcpSocket *socket, HttpServer *server)
    : QObject(server), _socket(socket), _server(server)
{
    // Reparenting means the socket is deleted together with this connection.
    _socket->setParent(this);
    connect(_socket, &QTcpSocket::readyRead, this, &HttpConnection::readMore);
    connect(_socket, &QTcpSocket::disconnected, this, &HttpConnection::close);
    connect(_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // Only a close by the peer ends the connection here; other socket errors are ignored.
        if (error == QAbstractSocket::RemoteHostClosedError)
            close();
    });
    // Over TLS the request may have come with the end of the handshake, before this connection
    // listened for it.
    if (_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::readMore, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::close()
{
    // close() may be reached several times, through the disconnected signal, errors, aborts or the
    // server. Only the first call acts.
    if (_closing)
        return;
    _closing = true;
    if (_current && _current->_closed)
        std::exchange(_current->_closed, nullptr)();
    _current.reset();
    // Signals are cut before abort(), so the resulting disconnected signal cannot call close()
    // again.
    _socket->disconnect(this);
    _socket->abort();
    // Deletion is deferred so that the close can come from inside this connection's own signal
    // handlers.
    deleteLater();
}

void HttpConnection::readMore()
{
    _buffer += _socket->readAll();
    parseNext();
}

void HttpConnection::sendRaw(const QByteArray &data)
{
    if (!_closing)
        _socket->write(data);
}

// Clears the current exchange and the 100-continue flag, so the next request starts fresh.
void HttpConnection::finishAnswer(bool closeAfter)
{
    _current.reset();
    _continueSent = false;
    if (closeAfter) {
        // With _closing set, sendRaw drops any further writes and isOpen() turns false. The socket
        // is closed once everything queued has been written, and this object is deleted when it
        // disconnects.
        _closing = true;
        _socket->disconnect(this);
        connect(_socket, &QTcpSocket::bytesWritten, this, [this] {
            if (_socket->bytesToWrite() == 0)
                _socket->disconnectFromHost();
        });
        connect(_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        if (_socket->bytesToWrite() == 0)
            _socket->disconnectFromHost();
        return;
    }
    // A pipelined request may already be waiting.
    QMetaObject::invokeMethod(this, &HttpConnection::parseNext, Qt::QueuedConnection);
}

void HttpConnection::abortConnection()
{
    _current.reset();
    // Flush tries to push out bytes already written before the abort throws away what is left.
    _socket->flush();
    close();
}

void HttpConnection::failRequest(int status, const QByteArray &message)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = message + '\n';
    response.closeConnection = true;
    // The exchange has an empty request, and closeConnection makes the connection close once the
    // message has gone out.
    auto exchange = std::make_shared<HttpExchange>(HttpRequest(), QPointer<HttpConnection>(this));
    _current = exchange;
    exchange->respond(response);
}

void HttpConnection::parseNext()
{
    // Only one request is handled at a time; the next one stays in _buffer until the current
    // answer finishes.
    if (_closing || _current)
        return;
    const qsizetype headEnd = _buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // More than 64 KiB without a blank line ends the connection with 431.
        if (_buffer.size() > maxHeadBytes)
            failRequest(431, "Request header fields too large");
        return;
    }
    const QList<QByteArray> lines = _buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // The request line must have exactly three parts, the last one starting "HTTP/1.".
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        failRequest(400, "Malformed request line");
        return;
    }
    HttpRequest request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or starting with one, are skipped. A repeated header name keeps
        // its last value.
        if (colon <= 0)
            continue;
        request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    if (!request.header("transfer-encoding").isEmpty()) {
        failRequest(411, "Send the body with a Content-Length");
        return;
    }
    bool lengthOk = true;
    const QByteArray lengthText = request.header("content-length");
    // A missing Content-Length means no body. "abc" gets 400, while "-5" and anything over 64 MiB
    // get 413.
    const qsizetype length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&lengthOk);
    if (!lengthOk || length < 0 || length > maxBodyBytes) {
        failRequest(lengthOk ? 413 : 400, "Bad Content-Length");
        return;
    }
    // Parsing waits until the whole body has arrived. 100 Continue is sent at most once per
    // request.
    if (_buffer.size() < headEnd + 4 + length) {
        if (!_continueSent && request.header("expect").toLower() == "100-continue") {
            _continueSent = true;
            sendRaw("HTTP/1.1 100 Continue\r\n\r\n");
        }
        return;
    }
    request.body = _buffer.mid(headEnd + 4, length);
    // Only this request's bytes are removed, so a pipelined request after it stays in the buffer.
    _buffer.remove(0, headEnd + 4 + length);

    const qsizetype queryAt = request.target.indexOf('?');
    request.rawPath = queryAt < 0 ? request.target : request.target.left(queryAt);
    request.path = QUrl::fromPercentEncoding(request.rawPath);
    // The query is decoded from the UTF-8 text after the first '?'.
    if (queryAt >= 0)
        request.query.setQuery(QString::fromUtf8(request.target.mid(queryAt + 1)));
    request.peer = _socket->peerAddress();

    auto exchange = std::make_shared<HttpExchange>(std::move(request),
                                                   QPointer<HttpConnection>(this));
    // _current is set before dispatch, so a handler that answers at once can clear it through
    // finishAnswer.
    _current = exchange;
    _server->dispatch(exchange);
}

} // namespace scoriva::emulator
