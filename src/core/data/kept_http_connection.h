// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// HTTP/1.1 over one kept connection (TLS for https URLs), run on the caller's thread: a request is
// written to the open connection and its answer read back there, with no hand-over to a thread of
// the network layer. For a client that sends one small request at a time, often: the live feed's
// write after every ball, which through QNetworkAccessManager (a thread of its own, and a dozen
// signals between the threads for each request) costs a small box several times the processor
// time.
//
// Requests are carried out one at a time, in the order they were sent. When the server has closed
// the kept connection, the next request opens a new one; a request the server took without a word
// of answer because it closed the connection just then is sent once more on a new one. Answers
// may come with a length, in chunks, or until the connection closes; 1xx answers are skipped;
// redirects are answers like any other. Proxies are the sockets' (the application's proxy).
#pragma once

#include "core/data/cloud_http_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>

class QTcpSocket;

namespace scoriva {

class KeptHttpConnection : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // The request took longer than its time limit (it is then given up).
    struct TimedOut
    {};

    explicit KeptHttpConnection(QObject *parent = nullptr);
    ~KeptHttpConnection() override;

    // Sends one request (Host and Content-Length are added) and completes with the server's
    // answer, whatever its status. Fails with TimedOut when no whole answer came within
    // `timeLimit` of the call, with a NetworkError when the connection could not be opened or
    // ended before the answer was whole (or the answer was not HTTP), and with what failAll()
    // gives.
    [[nodiscard]] QCoro::Task<HttpAnswer> send(QUrl url, QByteArray verb, Headers headers,
                                               QByteArray body,
                                               std::chrono::milliseconds timeLimit);

    // Fails every request under way or waiting with `reason`, and closes the connection.
    void failAll(const std::exception_ptr &reason);

    // How many connections have been opened (each TLS connection costs a handshake).
    [[nodiscard]] int connectionsOpened() const { return _opened; }

private:
    struct Exchange;
    class AnswerReader;

    void _next();
    void _open();
    void _write();
    void _read();
    void _closed();
    void _dropSocket();
    // Ends the exchange with its answer or failure and lets the next one go.
    void _complete(const std::shared_ptr<Exchange> &exchange);

    std::deque<std::shared_ptr<Exchange>> _waiting;
    std::shared_ptr<Exchange> _current;
    std::unique_ptr<QTcpSocket> _socket; // a QSslSocket for https
    QByteArray _in;                     // read, not yet taken by the reader
    std::unique_ptr<AnswerReader> _reader;
    QString _host;
    quint16 _port = 0;
    bool _tls = false;
    bool _answered = false; // an answer was read on this connection, which stays open
    bool _heard = false;    // the current request has had a byte of answer
    int _opened = 0;
};

} // namespace scoriva
