// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A small HTTP/1.1 server over QTcpServer with full control of the connection: an answer can be
// given at once, later, never, cut off half-way, or streamed. Requests are routed to handlers;
// the first route whose matcher accepts a request handles it.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QSslConfiguration;
class QTcpServer;
class QTcpSocket;

namespace scoriva::emulator {

struct HttpRequest
{
    QByteArray method;  // upper case, as sent
    QByteArray target;  // the request target as sent ("/a/b.json?ns=x")
    QByteArray rawPath; // the path part, still percent-encoded
    QString path;       // the path part, percent-decoded
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QHostAddress peer;

    [[nodiscard]] QByteArray header(const QByteArray &lowerCaseName) const
    {
        return headers.value(lowerCaseName);
    }
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool closeConnection = false;
};

class HttpConnection;

// One request and its answer. Handlers keep the shared pointer for as long as they want to answer
// later; once the connection is gone, answering does nothing.
class HttpExchange
{
public:
    HttpExchange(HttpRequest request, QPointer<HttpConnection> connection);

    [[nodiscard]] const HttpRequest &request() const { return _request; }
    [[nodiscard]] bool isOpen() const;

    // The whole answer.
    void respond(HttpResponse response);
    // The head and about half of the body, announcing the full length; then the connection is cut.
    void respondAndDrop(HttpResponse response);
    // No answer at all: the connection is cut at once.
    void cut();
    // A streamed answer: the head without a length, then any number of writes, then end(), which
    // closes the connection.
    void beginStream(int status, QByteArray contentType,
                     QList<QPair<QByteArray, QByteArray>> headers = {});
    void write(const QByteArray &data);
    void end();
    // Called once when the connection closes before or while answering.
    void onClosed(std::function<void()> callback);

private:
    friend class HttpConnection;
    HttpRequest _request;
    QPointer<HttpConnection> _connection;
    bool _answered = false;
    std::function<void()> _closed;
};

using HttpHandler = std::function<void(std::shared_ptr<HttpExchange>)>;
using HttpMatcher = std::function<bool(const HttpRequest &)>;

[[nodiscard]] QByteArray httpReasonPhrase(int status);

class HttpServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    // Answers over TLS with `configuration` (its certificate and private key); before listen().
    void useTls(const QSslConfiguration &configuration);
    [[nodiscard]] bool tls() const { return _tls; }
    bool listen(const QHostAddress &address, quint16 port);
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QString errorString() const;

    // Routes are tried in order (a route added with `first` goes before all others); without a
    // match the answer is 404.
    void addRoute(HttpMatcher matcher, HttpHandler handler, bool first = false);

    // Closes every open connection (answers under way are abandoned).
    void closeAllConnections();

private:
    friend class HttpConnection;
    void dispatch(std::shared_ptr<HttpExchange> exchange);

    void _takeConnections();

    QTcpServer *_server;
    bool _tls = false;
    QList<QPair<HttpMatcher, HttpHandler>> _routes;
    QList<QPointer<HttpConnection>> _connections;
};

// One client connection: parses requests one after another and hands each to the server; the
// next request on the connection waits until the current one has been answered.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, HttpServer *server);
    ~HttpConnection() override;

    void close();

private:
    friend class HttpExchange;
    void readMore();
    void parseNext();
    void sendRaw(const QByteArray &data);
    void finishAnswer(bool closeAfter);
    void abortConnection();
    void failRequest(int status, const QByteArray &message);

    QTcpSocket *_socket;
    HttpServer *_server;
    QByteArray _buffer;
    std::shared_ptr<HttpExchange> _current;
    bool _closing = false;
    bool _continueSent = false;
};

} // namespace scoriva::emulator
