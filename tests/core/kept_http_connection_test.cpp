// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// HTTP over one kept connection: the answers servers send (with a length, in chunks, until the
// connection closes, after an interim answer, a byte at a time) read whole, and the connection
// kept only when the answer allows it; answers that are not HTTP or cut short fail as network
// errors; against the local cloud over plain HTTP and TLS, one connection carries every request,
// and a connection the server closes as a request arrives is opened again and the request sent
// once more (once); the time limit, failAll for requests under way and waiting, a header that
// would add lines of its own, and nobody listening.
#include "common/await_task.h"
#include "common/cloud_emulator_fixture.h"
#include "common/loopback_tls.h"
#include "common/wait_until.h"
#include "core/data/kept_http_connection.h"
#include "core/network_error.h"

#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace scoriva;

namespace {

const QByteArray plainOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// A server that answers each request on a connection with the next of its scripted answers, each
// written in the pieces given a millisecond apart; then closes the connection when told to.
class ScriptedServer : public QObject
{
public:
    struct Answer
    {
        QList<QByteArray> pieces;
        bool closeAfter = false;
    };

    explicit ScriptedServer(QList<Answer> answers) : _answers(std::move(answers))
    {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                ++connections;
                auto *buffer = new QByteArray;
                connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    qsizetype end;
                    while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                        requests.append(buffer->left(end));
                        buffer->remove(0, end + 4);
                        _answer(socket);
                    }
                });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    ++closed;
                    socket->deleteLater();
                });
            }
        });
        _server.listen(QHostAddress::LocalHost);
    }

    [[nodiscard]] QUrl url() const { return QUrl(u"http://127.0.0.1:%1/scores.json"_s.arg(_server.serverPort())); }

    int connections = 0;
    int closed = 0;
    QList<QByteArray> requests;

private:
    void _answer(QTcpSocket *socket)
    {
        const Answer answer = _answers.isEmpty() ? Answer{{plainOk}} : _answers.takeFirst();
        int delay = 0;
        for (const QByteArray &piece : answer.pieces)
            QTimer::singleShot(delay++, socket, [socket, piece] { socket->write(piece); });
        if (answer.closeAfter)
            QTimer::singleShot(delay, socket, [socket] { socket->disconnectFromHost(); });
    }

    QTcpServer _server;
    QList<Answer> _answers;
};

QList<QByteArray> bytesOf(const QByteArray &text)
{
    QList<QByteArray> bytes;
    for (const char c : text)
        bytes.append(QByteArray(1, c));
    return bytes;
}

// The text of the NetworkError a request fails with; empty when it was answered.
QString failureOf(KeptHttpConnection &connection, const QUrl &url)
{
    try {
        (void)test::awaitTask(connection.send(url, "GET", {}, QByteArray(), 10s));
    } catch (const NetworkError &error) {
        return error.description().isEmpty() ? u"(no words)"_s : error.description();
    }
    return QString();
}

} // namespace

class KeptHttpConnectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<bool>("closeAfter"); // the server closes the connection after answering
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("kept"); // the next request goes over the same connection

        QTest::newRow("with a length")
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag: \"e1\"\r\n\r\nhello"}
            << false << 200 << QByteArray("hello") << true;
        QTest::newRow("in chunks, with an extension and a trailer")
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                 "5;name=value\r\nhello\r\n6\r\n world\r\n", "0\r\nX-Trailer: t\r\n\r\n"}
            << false << 200 << QByteArray("hello world") << true;
        QTest::newRow("until the connection closes")
            << QList<QByteArray>{"HTTP/1.0 200 OK\r\n\r\n", "until the end"} << true << 200
            << QByteArray("until the end") << false;
        QTest::newRow("Connection: close")
            << QList<QByteArray>{"HTTP/1.1 412 Precondition Failed\r\nConnection: close\r\nContent-Length: 2\r\n\r\nno"}
            << true << 412 << QByteArray("no") << false;
        QTest::newRow("an interim answer first")
            << QList<QByteArray>{"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"}
            << false << 201 << QByteArray() << true;
        QTest::newRow("no content") << QList<QByteArray>{"HTTP/1.1 204 No Content\r\n\r\n"} << false
                                    << 204 << QByteArray() << true;
        QTest::newRow("a byte at a time")
            << bytesOf("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")
            << false << 200 << QByteArray("ok") << true;
        QTest::newRow("lines ended by LF alone")
            << QList<QByteArray>{"HTTP/1.1 200 OK\nContent-Length: 2\n\nok"} << false << 200
            << QByteArray("ok") << true;
        QTest::newRow("kept, then closed by the server while idle")
            << QList<QByteArray>{plainOk} << true << 200 << QByteArray("ok") << false;
    }
    void answers()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(bool, closeAfter);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, kept);
        ScriptedServer server({{pieces, closeAfter}});
        KeptHttpConnection connection;
        const HttpAnswer answer = test::awaitTask(
            connection.send(server.url(), "GET", {{"X-Firebase-ETag", "true"}}, QByteArray(), 10s));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, body);
        QCOMPARE(server.requests.value(0),
                 QByteArray("GET /scores.json HTTP/1.1\r\nHost: 127.0.0.1:") +
                     QByteArray::number(server.url().port()) + "\r\nX-Firebase-ETag: true");
        if (closeAfter) // the server has closed its end
            QVERIFY(test::pollUntil([&] { return server.closed == 1; }, 10000));

        // The next request: over the same connection when the answer allowed it.
        const HttpAnswer next = test::awaitTask(connection.send(server.url(), "GET", {}, QByteArray(), 10s));
        QCOMPARE(next.body, QByteArray("ok"));
        QCOMPARE(server.connections, kept ? 1 : 2);
        QCOMPARE(connection.connectionsOpened(), kept ? 1 : 2);
    }

    void failures_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::newRow("not HTTP") << QList<QByteArray>{"hello there\r\n\r\n"};
        QTest::newRow("no status") << QList<QByteArray>{"HTTP/1.1 OK\r\n\r\n"};
        QTest::newRow("a bad length") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n"};
        QTest::newRow("a bad chunk") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"};
        QTest::newRow("cut in the body") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"};
        QTest::newRow("cut in the head") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Le"};
        QTest::newRow("closed without a word") << QList<QByteArray>{};
    }
    void failures()
    {
        QFETCH(QList<QByteArray>, pieces);
        ScriptedServer server({{pieces, true}});
        KeptHttpConnection connection;
        QVERIFY(!failureOf(connection, server.url()).isEmpty());
        // The connection is not used again: the next request opens a new one, and is answered.
        QCOMPARE(failureOf(connection, server.url()), QString());
        QCOMPARE(server.connections, 2);
    }

    // The local cloud over plain HTTP and over TLS: one connection for every request; a
    // connection closed as a request arrives is opened again and the request sent once more, but
    // only once.
    void localCloud_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain HTTP") << false;
        QTest::newRow("TLS") << true;
    }
    void localCloud()
    {
        QFETCH(bool, tls);
        const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(original); });
        emulator::CloudEmulatorOptions options;
        if (tls) {
            options.tls = test::loopbackServerTls();
            QSslConfiguration trusting = original;
            trusting.addCaCertificates(test::loopbackCertificateFile);
            QSslConfiguration::setDefaultConfiguration(trusting);
        }
        QTemporaryDir work;
        QFile rules(work.filePath(u"rules.json"_s));
        QVERIFY(rules.open(QIODevice::WriteOnly));
        rules.write(R"({"rules": [{"path": "scores", "read": true, "write": true}]})");
        rules.close();
        test::CloudEmulatorFixture cloud;
        cloud.start(QJsonObject{{u"scores"_s, 0}}, rules.fileName(), options);
        const QUrl url = cloud.url(u"scores"_s);
        QCOMPARE(url.scheme(), tls ? u"https"_s : u"http"_s);

        KeptHttpConnection connection;
        const auto put = [&](int runs) {
            return test::awaitTask(connection.send(url, "PUT", {{"Content-Type", "application/json"}},
                                                   QByteArray::number(runs), 10s));
        };
        for (int runs = 1; runs <= 3; ++runs)
            QCOMPARE(put(runs).status, 200);
        QCOMPARE(cloud.emulator().value(u"scores"_s).toInt(), 3);
        QCOMPARE(connection.connectionsOpened(), 1);

        cloud.emulator().cutNextRequests(1);
        QCOMPARE(put(4).status, 200);
        QCOMPARE(cloud.emulator().value(u"scores"_s).toInt(), 4);
        QCOMPARE(connection.connectionsOpened(), 2);

        cloud.emulator().cutNextRequests(2);
        QVERIFY_THROWS_EXCEPTION(NetworkError, put(5));
        QCOMPARE(cloud.emulator().value(u"scores"_s).toInt(), 4);
        QCOMPARE(put(6).status, 200);
        QCOMPARE(cloud.emulator().value(u"scores"_s).toInt(), 6);
    }

    void timeLimitAndRefusals()
    {
        ScriptedServer server({{{}, false}}); // the first request is never answered
        KeptHttpConnection connection;
        QVERIFY_THROWS_EXCEPTION(KeptHttpConnection::TimedOut,
                                 test::awaitTask(connection.send(server.url(), "GET", {}, QByteArray(), 100ms)));
        // The stuck connection was given up: the next request is answered on a new one.
        QCOMPARE(failureOf(connection, server.url()), QString());
        QCOMPARE(server.connections, 2);

        // Two requests at once: the first under way and never answered, the second waiting.
        ScriptedServer silent({{{}, false}, {{}, false}});
        QList<std::exception_ptr> failures;
        int ended = 0;
        const auto start = [&] {
            return [](KeptHttpConnection &connection, QUrl url, QList<std::exception_ptr> &failures,
                      int &ended) -> QCoro::Task<> {
                try {
                    (void)co_await connection.send(url, "GET", {}, QByteArray(), 10s);
                } catch (...) {
                    failures.append(std::current_exception());
                }
                ++ended;
            }(connection, silent.url(), failures, ended);
        };
        auto first = start();
        auto second = start();
        QVERIFY(test::pollUntil([&] { return silent.requests.size() == 1; }, 10000));
        connection.failAll(std::make_exception_ptr(NetworkError(u"given up"_s)));
        QVERIFY(test::pollUntil([&] { return ended == 2; }, 10000));
        for (const std::exception_ptr &failure : failures)
            QVERIFY_THROWS_EXCEPTION(NetworkError, std::rethrow_exception(failure));
        QCOMPARE(silent.requests.size(), 1); // the waiting request was never sent

        // A header that would add lines of its own (an ETag from a bad answer) is not sent.
        ScriptedServer listening({});
        QVERIFY_THROWS_EXCEPTION(NetworkError, test::awaitTask(connection.send(
                                                   listening.url(), "PUT", {{"If-Match", "\"e1\"\r\nX-Injected: 1"}},
                                                   QByteArray("1"), 10s)));
        QVERIFY(listening.requests.isEmpty());

        // Nobody listens.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        QVERIFY(!failureOf(connection, QUrl(u"http://127.0.0.1:%1/x.json"_s.arg(port))).isEmpty());
    }
};

QTEST_GUILESS_MAIN(KeptHttpConnectionTest)
#include "kept_http_connection_test.moc"
