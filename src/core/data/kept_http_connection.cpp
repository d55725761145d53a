// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "kept_http_connection.h"

#include "core/completion_latch.h"
#include "core/network_error.h"

#include <QSslSocket>
#include <QTimer>

#include <optional>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// The most an answer may hold before it is refused: the feed's answers are a few hundred bytes.
constexpr qsizetype maxHeadBytes = 64 * 1024;
// The head limit counts the status line, headers, chunk-size lines and trailers together, while
// this one bounds the body, the sum of all its chunks, so a 60 MiB body passes but 70 MiB is
// refused in take().
constexpr qsizetype maxBodyBytes = 64 * 1024 * 1024;

// Shared text for every refusal of bytes that cannot be parsed, so each kind of malformed answer
// fails with the same words.
QString notHttpText()
{
    return u"The server's answer is not valid HTTP."_s;
}

// Used by _closed() when the socket reports a remote close or an unknown error, in place of the
// socket's own error string.
QString closedText()
{
    return u"The remote host closed the connection"_s;
}

} // namespace

// One request from send() to its end, held by shared_ptr in the queue or in _current and by send()
// while it waits; either `answer` or `failure` is filled before `done` is set.
struct KeptHttpConnection::Exchange
{
    QString host;
    quint16 port = 0;
    bool tls = false;
    bool head = false; // a HEAD request: its answer has no body
    QByteArray request;
    // Set when the request goes out again after a kept connection closed unheard, so it is
    // repeated at most once.
    bool resent = false;
    // Started by send() with the caller's time limit and stopped in _complete(); it lives inside
    // the exchange and is destroyed with it.
    QTimer deadline;
    std::optional<HttpAnswer> answer;
    std::exception_ptr failure;
    std::shared_ptr<CompletionLatch> done = std::make_shared<CompletionLatch>();
};

// Reads one answer from the bytes of a connection as they come.
class KeptHttpConnection::AnswerReader
{
public:
    // A fresh reader is made for each request in _next(), so no stage or count carries over from
    // an earlier answer.
    explicit AnswerReader(bool head) : _head(head) {}

    // Takes what it can of `in` (and removes it); true once the answer is whole. Fails with a
    // NetworkError when the bytes are not an HTTP answer or one too large.
    bool take(QByteArray &in)
    {
        // Each pass takes one line, takes body bytes, or returns. For example, "HTTP/1.1 200
        // OK\r\nContent-Length: 3\r\n\r\nabc" moves through statusLine, headers, the blank line
        // and then body; the body pass takes 3 bytes, _remaining reaches 0, the stage becomes
        // done, and the next pass returns true.
        for (;;) {
            switch (_stage) {
            case Stage::statusLine:
            case Stage::headers:
            case Stage::chunkSize:
            case Stage::chunkEnd:
            case Stage::trailers: {
                const qsizetype end = in.indexOf('\n');
                if (end < 0) {
                    // Bytes with no newline past the limit could never make a line within it, so
                    // they are refused now instead of being buffered further.
                    if (in.size() > maxHeadBytes)
                        throw NetworkError(notHttpText());
                    return false;
                }
                QByteArray line = in.left(end);
                in.remove(0, end + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                // _headBytes is never reset, so the lines of skipped 1xx answers and of every
                // chunk header count toward the same 64 KiB.
                if ((_headBytes += end + 1) > maxHeadBytes)
                    throw NetworkError(notHttpText());
                _line(line);
                break;
            }
            case Stage::body: {
                // With _remaining at -1 (until close) all input is taken; otherwise only up to
                // what is left of the body or chunk, and any bytes after it stay in `in`.
                qsizetype take = in.size();
                if (_remaining >= 0)
                    take = std::min<qsizetype>(take, qsizetype(_remaining));
                if (_answer.body.size() + take > maxBodyBytes)
                    throw NetworkError(u"The server's answer is too large."_s);
                _answer.body.append(in.left(take));
                in.remove(0, take);
                if (_remaining >= 0) {
                    _remaining -= take;
                    if (_remaining == 0)
                        _stage = _chunked ? Stage::chunkEnd : Stage::done;
                }
                // Still in the body means `in` is used up, so more bytes are needed.
                if (_stage == Stage::body)
                    return false;
                break;
            }
            case Stage::done:
                return true;
            }
        }
    }

    // The connection closed: an answer that runs until then is whole.
    [[nodiscard]] bool wholeAtClose() const
    {
        // Only a body with no length and no chunks ends at close; a close in the middle of a
        // length-bounded body or chunk leaves the answer unfinished.
        return _stage == Stage::done || (_stage == Stage::body && _remaining < 0);
    }
    [[nodiscard]] bool keepsConnection() const { return _keepAlive; }
    HttpAnswer take() { return std::move(_answer); }

private:
    enum class Stage { statusLine, headers, body, chunkSize, chunkEnd, trailers, done };

    void _line(const QByteArray &line)
    {
        switch (_stage) {
        case Stage::statusLine: {
            // "HTTP/1.1 200 OK"
            const QList<QByteArray> parts = line.split(' ');
            bool ok = false;
            // A missing second part gives an empty array, which fails toInt and leaves ok false.
            const int status = parts.value(1).toInt(&ok);
            if (!line.startsWith("HTTP/1.") || parts.size() < 2 || !ok || status < 100 ||
                status > 999)
                throw NetworkError(notHttpText());
            // Reset so the headers of a skipped 1xx answer do not carry into the final one.
            _answer = HttpAnswer();
            _answer.status = status;
            // HTTP/1.1 keeps the connection by default and 1.0 does not; a Connection header can
            // still change this in _startBody().
            _keepAlive = !line.startsWith("HTTP/1.0");
            _stage = Stage::headers;
            return;
        }
        case Stage::headers:
            if (!line.isEmpty()) {
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    throw NetworkError(notHttpText());
                // Headers are kept in arrival order, with repeated names appended, and both name
                // and value trimmed.
                _answer.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
                return;
            }
            _startBody();
            return;
        case Stage::chunkSize: {
            bool ok = false;
            // Chunk extensions after ';' are dropped and the size is hex: "1a;x=y" gives 26.
            const qint64 size = line.split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                throw NetworkError(notHttpText());
            _remaining = size;
            // A zero-size chunk ends the data; trailer lines follow until an empty one.
            _stage = size == 0 ? Stage::trailers : Stage::body;
            return;
        }
        case Stage::chunkEnd:
            if (!line.isEmpty())
                throw NetworkError(notHttpText());
            _stage = Stage::chunkSize;
            return;
        case Stage::trailers:
            if (line.isEmpty())
                _stage = Stage::done;
            return;
        case Stage::body:
        case Stage::done:
            return;
        }
    }

    void _startBody()
    {
        const int status = _answer.status;
        // For example "HTTP/1.1 100 Continue" followed by an empty line sends the reader back to
        // the status line for the answer that follows.
        if (status >= 100 && status < 200) { // an interim answer: the real one follows
            _stage = Stage::statusLine;
            return;
        }
        const QByteArray connection = _answer.header("connection").toLower();
        if (connection.contains("close"))
            _keepAlive = false;
        else if (connection.contains("keep-alive"))
            _keepAlive = true;
        // These answers have no body whatever their length headers say.
        if (_head || status == 204 || status == 304) {
            _remaining = 0;
            _stage = Stage::done;
            return;
        }
        // Chunked encoding is checked before Content-Length, so it wins when both are present.
        if (_answer.header("transfer-encoding").toLower().contains("chunked")) {
            _chunked = true;
            _stage = Stage::chunkSize;
            return;
        }
        const QByteArray length = _answer.header("content-length");
        if (!length.isEmpty()) {
            bool ok = false;
            _remaining = length.toLongLong(&ok);
            if (!ok || _remaining < 0)
                throw NetworkError(notHttpText());
            _stage = _remaining == 0 ? Stage::done : Stage::body;
            return;
        }
        // Until the connection closes: it cannot carry another request.
        _remaining = -1;
        _keepAlive = false;
        _stage = Stage::body;
    }

    bool _head;
    Stage _stage = Stage::statusLine;
    HttpAnswer _answer;
    qint64 _remaining = 0; // of the body or the chunk; -1: until the connection closes
    qsizetype _headBytes = 0;
    bool _chunked = false;
    bool _keepAlive = true;
};

KeptHttpConnection::KeptHttpConnection(QObject *parent) : QObject(parent) {}

KeptHttpConnection::~KeptHttpConnection()
{
    _dropSocket();
}

QCoro::Task<HttpAnswer> KeptHttpConnection::send(QUrl url, QByteArray verb, Headers headers,
                                                 QByteArray body,
                                                 std::chrono::milliseconds timeLimit)
{
    const auto exchange = std::make_shared<Exchange>();
    // Only http and https are accepted; any other scheme fails before anything is queued.
    exchange->tls = url.scheme() == u"https"_s;
    if (!exchange->tls && url.scheme() != u"http"_s)
        throw NetworkError(u"Protocol \"%1\" is unknown"_s.arg(url.scheme()));
    exchange->host = url.host();
    // Without an explicit port in the URL, 443 is used for https and 80 for http.
    exchange->port = quint16(url.port(exchange->tls ? 443 : 80));
    exchange->head = verb == "HEAD";

    // An empty path becomes "/", and the query is appended fully encoded.
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() >= 0)
        host += ':' + QByteArray::number(url.port());
    QByteArray &request = exchange->request;
    request.reserve(target.size() + body.size() + 256);
    request += verb + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &[name, value] : headers) {
        // A header taken from an answer (an ETag) must not add lines of its own.
        if (name.contains('\r') || name.contains('\n') || value.contains('\r') ||
            value.contains('\n') || name.contains(':'))
            throw NetworkError(u"The request's header %1 is not valid."_s.arg(QString::fromLatin1(name)));
        request += name + ": " + value + "\r\n";
    }
    // A non-null body always gets a length, and PUT, POST and PATCH send "Content-Length: 0" even
    // with a null body.
    if (!body.isNull() || verb == "PUT" || verb == "POST" || verb == "PATCH")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n";
    request += body;

    exchange->deadline.setSingleShot(true);
    const std::weak_ptr<Exchange> weak = exchange;
    // Only a weak reference is captured. When the exchange that timed out is the one on the wire,
    // the socket is dropped, because the rest of its answer would arrive out of step with the next
    // request.
    connect(&exchange->deadline, &QTimer::timeout, this, [this, weak] {
        if (const std::shared_ptr<Exchange> late = weak.lock()) {
            if (late == _current)
                _dropSocket(); // the rest of its answer has nowhere to go
            late->failure = std::make_exception_ptr(TimedOut());
            _complete(late);
        }
    });
    exchange->deadline.start(timeLimit);
    // Queued first, then _next() starts it at once when no other request is under way.
    _waiting.push_back(exchange);
    _next();

    co_await exchange->done->wait();
    if (exchange->failure)
        std::rethrow_exception(exchange->failure);
    // When no failure was set, the answer was filled by _read() or _closed().
    co_return std::move(*exchange->answer);
}

void KeptHttpConnection::failAll(const std::exception_ptr &reason)
{
    _dropSocket();
    // The members are emptied before anything is resumed, and the current exchange goes first, so
    // failures are told in sending order.
    std::deque<std::shared_ptr<Exchange>> all = std::exchange(_waiting, {});
    if (_current)
        all.push_front(std::exchange(_current, nullptr));
    for (const std::shared_ptr<Exchange> &exchange : all) {
        exchange->deadline.stop();
        exchange->failure = reason;
    }
    // Resumed last, as the waiters may send again at once.
    for (const std::shared_ptr<Exchange> &exchange : all)
        exchange->done->set();
}

// Starts the front exchange only when none is current, with a cleared buffer and a fresh reader.
void KeptHttpConnection::_next()
{
    if (_current || _waiting.empty())
        return;
    _current = _waiting.front();
    _waiting.pop_front();
    _heard = false;
    _in.clear();
    _reader = std::make_unique<AnswerReader>(_current->head);
    // A connection is left open only once it has carried an answer and may carry another.
    if (_socket && _answered && _current->host == _host && _current->port == _port &&
        _current->tls == _tls)
        _write();
    else
        _open();
}

// Any earlier socket is dropped; the host, port and TLS flag are recorded so _next() can tell
// whether a later request may reuse this connection.
void KeptHttpConnection::_open()
{
    _dropSocket();
    _host = _current->host;
    _port = _current->port;
    _tls = _current->tls;
    ++_opened;
    if (_tls) {
        auto socket = std::make_unique<QSslSocket>();
        // With TLS the request is written after the handshake; plain TCP writes once connected.
        connect(socket.get(), &QSslSocket::encrypted, this, [this] { _write(); });
        _socket = std::move(socket);
    } else {
        _socket = std::make_unique<QTcpSocket>();
        connect(_socket.get(), &QTcpSocket::connected, this, [this] { _write(); });
    }
    connect(_socket.get(), &QTcpSocket::readyRead, this, [this] { _read(); });
    connect(_socket.get(), &QTcpSocket::disconnected, this, [this] { _closed(); });
    connect(_socket.get(), &QTcpSocket::errorOccurred, this, [this] { _closed(); });
    // Last: a failure may be told from inside, and end the exchange there.
    if (_tls)
        static_cast<QSslSocket *>(_socket.get())->connectToHostEncrypted(_host, _port);
    else
        _socket->connectToHost(_host, _port);
}

void KeptHttpConnection::_write()
{
    if (_current && _socket)
        _socket->write(_current->request);
}

void KeptHttpConnection::_read()
{
    if (!_socket)
        return;
    _in += _socket->readAll();
    // Bytes with no request outstanding mean the connection is out of step, so it is dropped.
    if (!_current) { // nothing was asked: the connection is out of step
        _dropSocket();
        return;
    }
    if (_in.isEmpty())
        return;
    _heard = true;
    const std::shared_ptr<Exchange> exchange = _current;
    try {
        // An unfinished answer waits for the next readyRead.
        if (!_reader->take(_in))
            return;
    } catch (const NetworkError &) {
        _dropSocket();
        exchange->failure = std::current_exception();
        _complete(exchange);
        return;
    }
    // Bytes beyond the answer, or an answer that ends the connection: no further request on it.
    if (!_in.isEmpty() || !_reader->keepsConnection())
        _dropSocket();
    else
        _answered = true;
    exchange->answer = _reader->take();
    _complete(exchange);
}

// Reached from both disconnected and errorOccurred; the second call returns early because
// _dropSocket() has cleared _socket.
void KeptHttpConnection::_closed()
{
    if (!_socket)
        return;
    // The error is read here, before _dropSocket() gives up the socket.
    const QAbstractSocket::SocketError socketError = _socket->error();
    const QString error = socketError == QAbstractSocket::RemoteHostClosedError ||
                                  socketError == QAbstractSocket::UnknownSocketError
                              ? closedText()
                              : _socket->errorString();
    // Saved now because _dropSocket() clears _answered.
    const bool wasKept = _answered;
    // What came with the end may complete the answer.
    if (_current)
        _in += _socket->readAll();
    _dropSocket();
    if (!_current)
        return;
    const std::shared_ptr<Exchange> exchange = _current;
    if (!_in.isEmpty())
        _heard = true;
    try {
        // For example, a body with no length reaches the close still in the body stage: take()
        // returns false, but wholeAtClose() is true.
        if (_heard && (_reader->take(_in) || _reader->wholeAtClose())) {
            exchange->answer = _reader->take();
            _complete(exchange);
            return;
        }
    } catch (const NetworkError &) {
        exchange->failure = std::current_exception();
        _complete(exchange);
        return;
    }
    // A kept connection the server closed as the request went out: once more on a new one.
    if (wasKept && !_heard && !exchange->resent) {
        exchange->resent = true;
        _open();
        return;
    }
    exchange->failure = std::make_exception_ptr(NetworkError(error));
    _complete(exchange);
}

void KeptHttpConnection::_dropSocket()
{
    // Cleared on every drop, so a new connection must carry an answer before _next() will reuse
    // it.
    _answered = false;
    if (!_socket)
        return;
    QTcpSocket *socket = _socket.release();
    // Disconnected first so that abort() does not call _closed() again.
    socket->disconnect(this);
    socket->abort();
    // It may be in one of its own signals.
    socket->deleteLater();
}

void KeptHttpConnection::_complete(const std::shared_ptr<Exchange> &exchange)
{
    exchange->deadline.stop();
    if (_current == exchange) {
        _current.reset();
    } else {
        const auto waiting = std::find(_waiting.begin(), _waiting.end(), exchange);
        if (waiting != _waiting.end())
            _waiting.erase(waiting);
    }
    // The next request is started before this waiter resumes, so a send() made from the waiter
    // queues behind any exchanges already waiting.
    _next();
    exchange->done->set();
}

} // namespace scoriva
