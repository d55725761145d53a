// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The database client against the local cloud over real HTTP on loopback.
#include "common/await_task.h"
#include "common/cloud_emulator_fixture.h"
#include "common/test_authentication_service.h"
#include "core/data/realtime_database_rest_client.h"
#include "core/errors.h"
#include "core/network_error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QDateTime>
#include <QTest>
#include <QTimer>

#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::awaitTask;
using scoriva::test::CloudEmulatorFixture;

namespace {

// The fixed message the client gives for 401 and 403 answers, whatever text the database body
// holds.
const QString denial = u"Firebase denied this database request. Check that the signed-in account "
                       u"has access to the selected club."_s;

// The emulator's starting contents: one user record, which the test token's account reads, plus
// one value of each JSON kind, so getJson can be checked kind by kind.
QJsonObject seed()
{
    return QJsonObject{
        {u"users"_s, QJsonObject{{u"u1"_s, QJsonObject{{u"email"_s, u"u1@example.org"_s},
                                                      {u"workspaceName"_s, u"Club"_s}}}}},
        {u"number"_s, 42},
        {u"text"_s, u"hello"_s},
        {u"list"_s, QJsonArray{1, u"two"_s, true}},
        {u"flag"_s, false},
    };
}

// Runs a task that must fail and returns the failure's description and kind.
template<typename T>
std::pair<QString, QString> failureOf(QCoro::Task<T> task)
{
    // Handlers are tried in order, so the first listed type that matches sets the kind; anything
    // else derived from std::exception is "other". A task that succeeds gives an empty description
    // and kind "none", so an expected failure fails the comparison.
    try {
        awaitTask(std::move(task));
    } catch (const RealtimeDatabaseException &e) {
        return {e.description(), u"database"_s};
    } catch (const NetworkError &e) {
        return {e.description(), u"network"_s};
    } catch (const FormatError &e) {
        return {e.description(), u"format"_s};
    } catch (const StateError &e) {
        return {e.description(), u"state"_s};
    } catch (const std::exception &e) {
        return {failureDescription(e), u"other"_s};
    }
    return {QString(), u"none"_s};
}

} // namespace

class RealtimeDatabaseRestClientTest : public QObject
{
    Q_OBJECT

    CloudEmulatorFixture _cloud;
    // The client keeps a pointer to this service, which asks for tokens, counts requests and
    // forced refreshes, and can be signed out or made to fail.
    test::TestAuthenticationService _auth;
    std::unique_ptr<RealtimeDatabaseRestClient> _client;

    // The token of the sign-in (its times are of the second it was made, so it is made once).
    QString _token;
    // One token is kept for the whole test so later checks compare against exactly the string that
    // was sent.
    [[nodiscard]] const QString &token() const { return _token; }

private Q_SLOTS:
    // Every test function gets a freshly seeded emulator, a new signed-in service and a new client
    // at the emulator's endpoint, so request logs and counters start empty.
    void init()
    {
        _cloud.start(seed());
        // Assigning a new service clears the counters and any sign-out or failure left by the
        // previous test.
        _auth = test::TestAuthenticationService();
        _token = CloudEmulatorFixture::idToken(u"u1"_s);
        _auth.signIn(u"u1"_s, _token);
        _client = std::make_unique<RealtimeDatabaseRestClient>(_cloud.endpoint(), &_auth);
    }

    // The client goes first so no request of it is still aimed at an emulator that has already
    // stopped.
    void cleanup()
    {
        _client.reset();
        _cloud.stop();
    }

    // Blanks around segments and empty segments are dropped before ".json" is appended: "  users /
    // u1 //" becomes "/users/u1.json", and an empty path or a lone slash becomes the root
    // "/.json".
    void getJson_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("expected");
        QTest::addColumn<QString>("requestedPath");
        QTest::newRow("nothing stored") << u"missing/child"_s << QJsonValue() << u"/missing/child.json"_s;
        QTest::newRow("number") << u"number"_s << QJsonValue(42) << u"/number.json"_s;
        QTest::newRow("string") << u"text"_s << QJsonValue(u"hello"_s) << u"/text.json"_s;
        QTest::newRow("false") << u"flag"_s << QJsonValue(false) << u"/flag.json"_s;
        QTest::newRow("array") << u"list"_s << QJsonValue(QJsonArray{1, u"two"_s, true})
                               << u"/list.json"_s;
        QTest::newRow("object") << u"users/u1"_s
                                << QJsonValue(seed()[u"users"_s].toObject()[u"u1"_s])
                                << u"/users/u1.json"_s;
        QTest::newRow("blanks and doubled slashes")
            << u"  users / u1 //"_s << QJsonValue(seed()[u"users"_s].toObject()[u"u1"_s])
            << u"/users/u1.json"_s;
        QTest::newRow("leading and trailing slashes") << u"//number/"_s << QJsonValue(42)
                                                      << u"/number.json"_s;
        QTest::newRow("root") << QString() << QJsonValue(seed()) << u"/.json"_s;
        QTest::newRow("lone slash") << u" / "_s << QJsonValue(seed()) << u"/.json"_s;
    }

    void getJson()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, expected);
        QFETCH(QString, requestedPath);
        const QJsonValue value = awaitTask(_client->getJson(path));
        // A node that does not exist reads back as JSON null, not undefined.
        QCOMPARE(value, expected.isUndefined() ? QJsonValue(QJsonValue::Null) : expected);
        QCOMPARE(_cloud.emulator().requests().constLast().path, requestedPath);

        // getMap gives an empty object for anything that is not an object, including null, numbers
        // and arrays.
        const QJsonObject map = awaitTask(_client->getMap(path));
        QCOMPARE(map, expected.toObject());
    }

    // The token is asked for before each request and not cached by the client: after setToken the
    // second request carries the new token, with two token requests and no forced refresh. The
    // database name goes along as the "ns" query item.
    void everyRequestCarriesTheCurrentToken()
    {
        awaitTask(_client->getJson(u"number"_s));
        const QString renewed = CloudEmulatorFixture::idToken(u"u1"_s, 1800);
        _auth.setToken(renewed);
        awaitTask(_client->putJson(u"users/u1/settings"_s, QJsonObject{{u"a"_s, 1}}));
        const auto requests = _cloud.emulator().requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].query.allQueryItemValues(u"auth"_s), QStringList{token()});
        QCOMPARE(requests[1].query.allQueryItemValues(u"auth"_s), QStringList{renewed});
        QCOMPARE(requests[1].query.queryItemValue(u"ns"_s), _cloud.emulator().databaseName());
        QCOMPARE(_auth.tokenRequests, 2);
        QCOMPARE(_auth.forcedRefreshes, 0);
    }

    // A 401 for a signed request (the token expired at the database: the laptop slept) renews
    // the token once, by force, and sends the request once more; a second 401 is final.
    void unauthorizedRenewsTheTokenOnce_data()
    {
        // "expired" sends an expired token that the service can renew, "refused twice" makes the
        // emulator answer 401 twice, "nobody" signs out.
        QTest::addColumn<QString>("who"); // "expired", "refused twice", "nobody"
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("renewals");
        // Expired: the first request gets 401, one forced renewal follows, and the second request,
        // carrying the fresh token, reads 42.
        QTest::newRow("expired token: renewed, then read") << u"expired"_s << u"42"_s << 2 << 1;
        // Two 401s in a row: one renewal, a second try, then the denial; no third request is sent.
        QTest::newRow("refused twice") << u"refused twice"_s << denial << 2 << 1;
        // Signed out: the unsigned request gets 401 and no retry is made, since there is no token
        // to renew.
        QTest::newRow("nobody signed in: nothing to renew") << u"nobody"_s << denial << 1 << 0;
    }

    void unauthorizedRenewsTheTokenOnce()
    {
        QFETCH(QString, who);
        QFETCH(QString, outcome);
        QFETCH(int, requests);
        QFETCH(int, renewals);
        const QString fresh = CloudEmulatorFixture::idToken(u"u1"_s, 1800);
        // Only "expired" sets up a renewal that will be accepted; the other rows leave the current
        // token in place.
        if (who == u"expired"_s) {
            _auth.setToken(CloudEmulatorFixture::idToken(u"u1"_s, -30));
            _auth.setRenewedToken(fresh);
        } else if (who == u"refused twice"_s) {
            _cloud.emulator().failNextRequests(2, 401, "{\"error\" : \"Permission denied\"}");
        } else {
            _auth.signOut();
        }
        if (outcome == u"42"_s)
            QCOMPARE(awaitTask(_client->getJson(u"number"_s)), QJsonValue(42));
        else
            QCOMPARE(failureOf(_client->getJson(u"number"_s)).first, outcome);
        const auto seen = _cloud.emulator().requests();
        QCOMPARE(seen.size(), requests);
        // Every row starts with a refused first request, which is what triggers or skips the
        // renewal.
        QCOMPARE(seen[0].status, 401);
        QCOMPARE(_auth.forcedRefreshes, renewals);
        if (who == u"expired"_s) {
            // The retried request must carry the renewed token, decoded from the query before
            // comparing.
            QCOMPARE(seen[1].query.queryItemValue(u"auth"_s, QUrl::FullyDecoded), fresh);
            QCOMPARE(seen[1].status, 200);
        }
    }

    // The server's clock as the latest answer's Date header told it (to the second).
    void serverClock()
    {
        // No answer has been received yet, so there is no Date header to estimate from.
        QVERIFY(!_client->serverClockNow()); // no answer yet
        // The emulator's clock is set back one day (86400000 ms).
        _cloud.emulator().setServerTimeOffset(-86400000);
        (void)failureOf(_client->getJson(u".info/serverTimeOffset"_s)); // refused: still dated
        const auto estimate = _client->serverClockNow();
        QVERIFY(estimate);
        const qint64 serverNow = QDateTime::currentMSecsSinceEpoch() - 86400000;
        // The Date header has whole-second precision, so the estimate may be off by up to 1000 ms.
        QVERIFY2(std::abs(*estimate - serverNow) <= 1000, qPrintable(QString::number(*estimate - serverNow)));
    }

    // Signed out, the request goes out with no "auth" query item and no token is asked for; the
    // database's 401 comes back as the fixed denial.
    void withoutUserTheRequestGoesOutUnsigned()
    {
        _auth.signOut();
        const auto [message, kind] = failureOf(_client->getJson(u"number"_s));
        QCOMPARE(kind, u"database"_s);
        QCOMPARE(message, denial);
        const auto request = _cloud.emulator().requests().constLast();
        QVERIFY(!request.query.hasQueryItem(u"auth"_s));
        QCOMPARE(request.status, 401);
        QCOMPARE(_auth.tokenRequests, 0);
    }

    // A failing token fetch ends the call before any request is sent, and the service's own error
    // reaches the caller unchanged, as kind "other".
    void aFailingTokenFetchReachesTheCaller()
    {
        _auth.failTokensWith(std::make_exception_ptr(PlainError(u"The token could not be renewed."_s)));
        const auto [message, kind] = failureOf(_client->getJson(u"number"_s));
        QCOMPARE(kind, u"other"_s);
        QCOMPARE(message, u"The token could not be renewed."_s);
        QVERIFY(_cloud.emulator().requests().isEmpty());
    }

    // The path is normalised the same way as for reads, " feeds//c1/main " becoming
    // "/feeds/c1/main.json"; the answer echoes the stored value, and the body check shows
    // 1735689600123, beyond 32-bit range, is sent as a plain integer.
    void putReplacesAndEchoes()
    {
        const QJsonObject value{{u"ownerUid"_s, u"u1"_s},
                                {u"updatedAt"_s, qint64(1735689600123)},
                                {u"score"_s, QJsonObject{{u"runs"_s, 123}}}};
        const QJsonValue echo = awaitTask(_client->putJson(u" feeds//c1/main "_s, value));
        QCOMPARE(echo, QJsonValue(value));
        QCOMPARE(_cloud.emulator().value(u"feeds/c1/main"_s), QJsonValue(value));
        const auto request = _cloud.emulator().requests().constLast();
        QCOMPARE(request.method, QByteArray("PUT"));
        QCOMPARE(request.path, u"/feeds/c1/main.json"_s);
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        QVERIFY(request.body.contains("\"updatedAt\":1735689600123"));
    }

    // "?", a space and "%20" in a key are encoded so the emulator stores the literal key "a?b
    // c%20d" under "odd" instead of reading a query or decoding the space.
    void keysWithUrlCharactersStayKeys()
    {
        awaitTask(_client->putJson(u"odd/a?b c%20d"_s, QJsonObject{{u"x"_s, 1}}));
        QCOMPARE(_cloud.emulator().value(u"odd"_s),
                 QJsonValue(QJsonObject{{u"a?b c%20d"_s, QJsonObject{{u"x"_s, 1}}}}));
    }

    // Each key is a path from the root, all sent in one PATCH to "/.json"; a null value deletes
    // "number", while an empty string is stored as a value. "devices/d1" holds only the two
    // written children.
    void patchWritesAllPathsAtTheRoot()
    {
        const QJsonObject updates{{u"claims/d1"_s, QJsonObject{{u"displayId"_s, u"d1"_s}}},
                                  {u"devices/d1/currentMatchId"_s, u"pcs-pro:c1:main"_s},
                                  {u"devices/d1/lastDetachedMatchId"_s, u""_s},
                                  {u"number"_s, QJsonValue()}};
        awaitTask(_client->patchMultiPath(updates));
        QCOMPARE(_cloud.emulator().value(u"claims/d1/displayId"_s), QJsonValue(u"d1"_s));
        QCOMPARE(_cloud.emulator().value(u"devices/d1"_s),
                 QJsonValue(QJsonObject{{u"currentMatchId"_s, u"pcs-pro:c1:main"_s},
                                        {u"lastDetachedMatchId"_s, u""_s}}));
        QCOMPARE(_cloud.emulator().value(u"number"_s), QJsonValue(QJsonValue::Null));
        const auto request = _cloud.emulator().requests().constLast();
        QCOMPARE(request.method, QByteArray("PATCH"));
        QCOMPARE(request.path, u"/.json"_s);
    }

    // An empty update returns null at once: no request is sent and no token is asked for.
    void anEmptyPatchSendsNothing()
    {
        const QJsonValue result = awaitTask(_client->patchMultiPath(QJsonObject()));
        QVERIFY(result.isNull());
        QVERIFY(_cloud.emulator().requests().isEmpty());
        QCOMPARE(_auth.tokenRequests, 0);
    }

    // 401 and 403 always give the fixed denial. Other statuses use the body's "error" only when it
    // is a string inside a JSON object in valid UTF-8, as in the 400 row; otherwise the text is
    // "Firebase returned HTTP <status>.", as with 500 or 503.
    void errorAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("401 denial") << 401 << QByteArray("{\"error\" : \"Permission denied\"}")
                                    << denial;
        QTest::newRow("403 with its own text") << 403 << QByteArray("{\"error\":\"Custom words\"}")
                                               << denial;
        QTest::newRow("400 with a string error")
            << 400 << QByteArray("{\"error\":\"Custom words\"}") << u"Custom words"_s;
        QTest::newRow("500 empty") << 500 << QByteArray() << u"Firebase returned HTTP 500."_s;
        QTest::newRow("500 not JSON") << 500 << QByteArray("<html>Server Error</html>")
                                      << u"Firebase returned HTTP 500."_s;
        QTest::newRow("500 numeric error") << 500 << QByteArray("{\"error\":12}")
                                           << u"Firebase returned HTTP 500."_s;
        QTest::newRow("503 object error") << 503 << QByteArray("{\"error\":{\"code\":1}}")
                                          << u"Firebase returned HTTP 503."_s;
        QTest::newRow("423 JSON string, not object")
            << 423 << QByteArray("\"deactivated\"") << u"Firebase returned HTTP 423."_s;
        QTest::newRow("500 invalid UTF-8") << 500 << QByteArray("{\"error\":\"\xff\"}")
                                           << u"Firebase returned HTTP 500."_s;
    }

    void errorAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // Twice: a 401 is sent once more after a forced renewal of the token.
        _cloud.emulator().failNextRequests(2, status, body);
        const auto [text, kind] = failureOf(_client->putJson(u"a"_s, QJsonObject{{u"b"_s, 1}}));
        QCOMPARE(kind, u"database"_s);
        QCOMPARE(text, message);
        // Building the exception from the text and asking failureStatusText for it gives the same
        // text back.
        QCOMPARE(failureStatusText(RealtimeDatabaseException(text)), message);
    }

    // The emulator refuses "$" in a path, and its own error text reaches the caller unchanged.
    void theDatabasesOwnWordsReachTheCaller()
    {
        const auto [text, kind] = failureOf(_client->getJson(u"a$b"_s));
        QCOMPARE(kind, u"database"_s);
        QCOMPARE(text, u"Invalid path: Invalid token in path"_s);
    }

    // An empty body, "null" and a 204 all read as JSON null. The charset in the content type
    // decides decoding: the Latin-1 byte 0xE9 reads as "é", and with no charset the body is read
    // as UTF-8.
    void successBodies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QJsonValue>("expected");
        const QByteArray json = "application/json; charset=utf-8";
        QTest::newRow("empty") << 200 << json << QByteArray() << QJsonValue(QJsonValue::Null);
        QTest::newRow("null") << 200 << json << QByteArray("null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("204") << 204 << json << QByteArray() << QJsonValue(QJsonValue::Null);
        QTest::newRow("201 object") << 201 << json << QByteArray("{\"a\":1}")
                                    << QJsonValue(QJsonObject{{u"a"_s, 1}});
        QTest::newRow("latin-1") << 200 << QByteArray("application/json; charset=iso-8859-1")
                                 << QByteArray("\"caf\xe9\"") << QJsonValue(u"caf\u00e9"_s);
        QTest::newRow("no charset: UTF-8") << 200 << QByteArray("application/json")
                                           << QByteArray("\"caf\xc3\xa9\"")
                                           << QJsonValue(u"caf\u00e9"_s);
    }

    void successBodies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QJsonValue, expected);
        _cloud.emulator().failNextRequests(1, status, body, contentType);
        QCOMPARE(awaitTask(_client->getJson(u"x"_s)), expected);
    }

    // Text that is not JSON, a second value after the first, or bad UTF-8 in a 200 answer gives a
    // FormatError whose description starts with "FormatException: ".
    void unreadableSuccessBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << QByteArray("not json");
        QTest::newRow("two values") << QByteArray("1 2");
        QTest::newRow("invalid UTF-8") << QByteArray("\"\xc3\x28\"");
    }

    void unreadableSuccessBodies()
    {
        QFETCH(QByteArray, body);
        _cloud.emulator().failNextRequests(1, 200, body);
        const auto [text, kind] = failureOf(_client->getJson(u"x"_s));
        QCOMPARE(kind, u"format"_s);
        QVERIFY2(text.startsWith(u"FormatException: "_s), qPrintable(text));
    }

    // The client's limit is 200 ms and the emulator holds back one answer, so the call ends on the
    // limit; the fixed message is the same whatever limit the client was given.
    void aRequestWithoutAnswerRunsOutOfTime()
    {
        RealtimeDatabaseRestClient hasty(_cloud.endpoint(), &_auth, nullptr,
                                         std::chrono::milliseconds(200));
        _cloud.emulator().hangNextRequests(1);
        const auto [text, kind] = failureOf(hasty.getJson(u"number"_s));
        QCOMPARE(kind, u"database"_s);
        QCOMPARE(text, u"Firebase did not answer within 30 seconds. Check the internet connection."_s);
        // A timed-out request leaves the client usable: the next call on it reads normally.
        QCOMPARE(awaitTask(hasty.getJson(u"number"_s)), QJsonValue(42));
    }

    // The defaults: 30 s for cloud requests and for a client built without a limit, 8 s for feed
    // writes.
    void theTimeLimitIsThirtySecondsByDefault()
    {
        QCOMPARE(cloudRequestTimeLimit, std::chrono::milliseconds(30000));
        QCOMPARE(feedWriteTimeLimit, std::chrono::milliseconds(8000));
        QCOMPARE(CloudHttpClient().timeLimit(), std::chrono::milliseconds(30000));
    }

    // A connection dropped mid-request and one refused by a stopped emulator both come back as
    // network errors, and neither message contains the token.
    void connectionFailuresReachTheCaller()
    {
        _cloud.emulator().dropNextRequests(1);
        const auto [dropped, droppedKind] = failureOf(_client->getJson(u"users/u1"_s));
        QCOMPARE(droppedKind, u"network"_s);
        QVERIFY(!dropped.contains(token()));

        _cloud.stop();
        const auto [refused, refusedKind] = failureOf(_client->getJson(u"number"_s));
        QCOMPARE(refusedKind, u"network"_s);
        QVERIFY(!refused.contains(token()));
    }

    // dispose runs 50 ms into a held request and ends it with a network error; any call made after
    // dispose fails with a state error.
    void disposeEndsRequestsUnderWay()
    {
        _cloud.emulator().hangNextRequests(1);
        QTimer::singleShot(50, [&] { _client->dispose(); });
        QCOMPARE(failureOf(_client->getJson(u"number"_s)).second, u"network"_s);
        QCOMPARE(failureOf(_client->getJson(u"number"_s)).second, u"state"_s);
    }

    // The client is destroyed while its task still waits; the task is kept and ends with a network
    // error instead of waiting forever.
    void theClientMayGoAwayWhileRequestsWait()
    {
        _cloud.emulator().hangNextRequests(1);
        auto task = _client->getJson(u"number"_s);
        QTimer::singleShot(50, [&] { _client.reset(); });
        const auto [text, kind] = failureOf(std::move(task));
        QCOMPARE(kind, u"network"_s);
    }
};

QTEST_GUILESS_MAIN(RealtimeDatabaseRestClientTest)
#include "realtime_database_rest_client_test.moc"
