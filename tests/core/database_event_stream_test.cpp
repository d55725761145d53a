// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The event stream of a location on its own, over real HTTP on loopback: a server the test
// scripts byte by byte (the events the database sends, cut anywhere), and the breaks a stream is
// opened again after.
#include "cloud_emulator/http_server.h"
#include "common/wait_until.h"
#include "core/data/database_event_stream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::emulator;
using namespace scoriva::test;

namespace {

// A server of one location: every stream request is kept for the test to answer.
struct ScriptedServer
{
    ScriptedServer()
    {
        server.addRoute([](const HttpRequest &) { return true; },
                        [this](std::shared_ptr<HttpExchange> exchange) {
                            exchanges.append(std::move(exchange));
                        });
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("the test server cannot listen");
    }

    // The location's URL, with the token the stream asked for.
    [[nodiscard]] DatabaseEventStream::Locate locate()
    {
        return [this](bool renewToken) -> QCoro::Task<QUrl> {
            renewals.append(renewToken);
            co_return QUrl(u"http://127.0.0.1:%1/scores.json?auth=token-%2"_s.arg(server.port())
                               .arg(renewals.size()));
        };
    }

    [[nodiscard]] std::shared_ptr<HttpExchange> latest()
    {
        waitUntil([this] { return !exchanges.isEmpty() && exchanges.last()->isOpen(); });
        return exchanges.last();
    }

    HttpServer server;
    QList<std::shared_ptr<HttpExchange>> exchanges;
    QList<bool> renewals; // of each connection asked for: whether with a renewed token
};

DatabaseEventStream::Options quickRetry()
{
    DatabaseEventStream::Options options;
    options.firstRetry = std::chrono::milliseconds(20);
    return options;
}

} // namespace

class DatabaseEventStreamTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The value follows the events however the bytes are cut: "put" replaces at its path,
    // "patch" the members it lists, null removes (and a parent left empty with it), comments and
    // "keep-alive" change nothing, and an event's data may run over several lines.
    void followsTheEvents_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QByteArray>("expected"); // JSON text
        const QByteArray root =
            "event: put\ndata: {\"path\":\"/\",\"data\":{\"a\":1,\"b\":{\"c\":2}}}\n\n";
        QTest::newRow("put at the root, then below")
            << QByteArrayList{root, "event: put\ndata: {\"path\":\"/b/d\",\"data\":\"x\"}\n\n"}
            << QByteArray(R"({"a":1,"b":{"c":2,"d":"x"}})");
        QTest::newRow("patch")
            << QByteArrayList{root, "event: patch\ndata: {\"path\":\"/\",\"data\":{\"a\":null,"
                                    "\"e\":3}}\n\n"}
            << QByteArray(R"({"b":{"c":2},"e":3})");
        QTest::newRow("null empties its parent")
            << QByteArrayList{root, "event: put\ndata: {\"path\":\"/b/c\",\"data\":null}\n\n"}
            << QByteArray(R"({"a":1})");
        QTest::newRow("cut anywhere, CRLF, comments and keep-alive")
            << QByteArrayList{"event: pu", "t\r\ndata: {\"path\":\"/\",", "\"data\":5}\r",
                              "\n\r\n: a comment\n\nevent: keep-alive\ndata: null\n\n"}
            << QByteArray("5");
        QTest::newRow("data over two lines")
            << QByteArrayList{"event: put\ndata: {\"path\":\"/\",\ndata: \"data\":[1,2]}\n\n"}
            << QByteArray("[1,2]");
    }
    void followsTheEvents()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QByteArray, expected);
        ScriptedServer server;
        DatabaseEventStream stream(server.locate(), quickRetry());
        QSignalSpy changes(&stream, &DatabaseEventStream::valueChanged);
        stream.open();
        const std::shared_ptr<HttpExchange> exchange = server.latest();
        QCOMPARE(exchange->request().header("accept"), QByteArray("text/event-stream"));
        exchange->beginStream(200, "text/event-stream; charset=utf-8");
        for (const QByteArray &chunk : std::as_const(chunks)) {
            exchange->write(chunk);
            drainPostedEvents(); // mostly, each chunk arrives on its own
        }
        const QJsonValue want = QJsonDocument::fromJson("[" + expected + "]").array().at(0);
        QTRY_COMPARE(stream.value(), want);
        QVERIFY(stream.connected());
        QCOMPARE(server.exchanges.size(), 1); // nothing broke
        QCOMPARE(stream.attempts(), 1);
        stream.close();
        QVERIFY(!stream.connected());
    }

    // A refused token is renewed and the stream opened again at once; a stream that ends, one
    // the database cancels (which is told) and an event it cannot read are opened again after
    // a pause; "auth_revoked" at once with a renewed token. After each, the first "put" carries
    // the value as it is now.
    void isOpenedAgainAfterEveryBreak()
    {
        ScriptedServer server;
        DatabaseEventStream stream(server.locate(), quickRetry());
        QSignalSpy cancelled(&stream, &DatabaseEventStream::cancelled);
        stream.open();
        const auto put = [](int value) -> QByteArray {
            return "event: put\ndata: {\"path\":\"/\",\"data\":" + QByteArray::number(value) +
                   "}\n\n";
        };

        HttpResponse refusal;
        refusal.status = 401;
        refusal.body = R"({"error":"Auth token is expired"})";
        server.latest()->respond(refusal);
        std::shared_ptr<HttpExchange> exchange;
        qsizetype asked = 1;
        const auto next = [&](int value) {
            waitUntil([&] { return server.exchanges.size() > asked; });
            exchange = server.exchanges.at(asked++);
            exchange->beginStream(200, "text/event-stream");
            exchange->write(put(value));
            QTRY_COMPARE(stream.value(), QJsonValue(value));
        };
        next(1);
        QCOMPARE(server.renewals, (QList<bool>{false, true}));

        exchange->end(); // the connection ends
        next(2);
        exchange->write("event: cancel\ndata: \"Permission denied\"\n\n");
        QTRY_COMPARE(cancelled.size(), 1);
        QCOMPARE(cancelled.at(0).at(0).toString(), u"Permission denied"_s);
        next(3);
        exchange->write("event: put\ndata: {not json}\n\n");
        next(4);
        exchange->write("event: auth_revoked\ndata: \"credential is no longer valid\"\n\n");
        next(5);
        QCOMPARE(server.renewals, (QList<bool>{false, true, false, false, false, true}));
        QCOMPARE(stream.attempts(), 6);

        // Closed: nothing more is asked for.
        stream.close();
        QVERIFY(!stream.connected());
        exchange->write(put(6));
        drainPostedEvents();
        QCOMPARE(stream.value(), QJsonValue(5));
        QCOMPARE(server.exchanges.size(), asked);
    }

    // A connection that carries nothing for longer than the silence limit (keep-alives
    // included) died without closing: it is dropped and the stream opened again.
    void aSilentStreamIsOpenedAgain()
    {
        ScriptedServer server;
        DatabaseEventStream::Options options = quickRetry();
        options.silenceLimit = std::chrono::milliseconds(200);
        DatabaseEventStream stream(server.locate(), options);
        stream.open();
        const std::shared_ptr<HttpExchange> first = server.latest();
        first->beginStream(200, "text/event-stream");
        first->write("event: put\ndata: {\"path\":\"/\",\"data\":1}\n\n");
        QTRY_VERIFY(stream.connected());
        waitUntil([&] { return server.exchanges.size() == 2; });
        QCOMPARE(server.renewals, (QList<bool>{false, false}));
    }
};

QTEST_GUILESS_MAIN(DatabaseEventStreamTest)
#include "database_event_stream_test.moc"
