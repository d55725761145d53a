// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The local cloud's REST behaviour, over real HTTP on loopback.
#include "common/cloud_emulator_fixture.h"
#include "core/data/realtime_database_exception.h"
#include "core/json_value.h"
#include "core/network_error.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::CloudEmulatorFixture;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;
// Default headers for the requests below; an expired token in the URL still gets 200 when these
// are sent too (see badTokensAreRefused), and an anonymous read gets 401 once the rules are
// cleared (see adminPaths).
const Headers owner{{"Authorization", "Bearer owner"}};

// The list is taken by value, so the caller's list, such as the const owner, is left untouched;
// calls nest to add several pairs, e.g. with(with(owner, "if-match", tag), "X-Firebase-ETag",
// "true") yields three.
Headers with(Headers headers, const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return headers;
}

QJsonValue json(const HttpAnswer &answer)
{
    // An empty body, as in a 204 answer, becomes a null JSON value instead of being handed to the
    // parser.
    return answer.body.isEmpty() ? QJsonValue() : parseJsonValue(QString::fromUtf8(answer.body));
}

QString errorText(const HttpAnswer &answer)
{
    // Yields an empty string when the body is not an object or has no "error" member, which is
    // what the rows that expect success compare against.
    return json(answer).toObject().value(u"error"_s).toString();
}

// The seconds since the epoch of an answer's Date header ("Sun, 06 Nov 1994 08:49:37 GMT").
qint64 dateOf(const HttpAnswer &answer)
{
    // A Date header that does not end in " GMT" gives -1, which lies outside every time window the
    // tests check.
    QString text = QString::fromLatin1(answer.header("date"));
    if (!text.endsWith(u" GMT"_s))
        return -1;
    // Removes the four characters of " GMT" so that a numeric offset can be put in their place
    // before parsing as RFC 2822.
    text.chop(4);
    const QDateTime date = QDateTime::fromString(text + u" +0000"_s, Qt::RFC2822Date);
    return date.isValid() ? date.toSecsSinceEpoch() : -1;
}

} // namespace

// QtTest runs init before and cleanup after each test function and each data row, so every case
// starts from the same seeded feed, {sequence: 7, owner: "a"}, and sees no writes from the others.
class CloudEmulatorTest : public QObject
{
    Q_OBJECT

    CloudEmulatorFixture _cloud;

    // Sends with the owner's headers unless told otherwise; passing {} makes an anonymous request,
    // as serverClock and adminPaths do.
    HttpAnswer get(const QString &path, const Headers &headers = owner)
    {
        return _cloud.send("GET", _cloud.url(path), QByteArray(), headers);
    }
    // Sends any verb with a body to a database path; it uses the same default headers as get.
    HttpAnswer write(const QByteArray &verb, const QString &path, const QByteArray &body,
                     const Headers &headers = owner)
    {
        return _cloud.send(verb, _cloud.url(path), body, headers);
    }

private Q_SLOTS:
    void init()
    {
        // Seeds the whole database with only "feed"; most tests rely on sequence being 7 and owner
        // being "a".
        _cloud.start(QJsonObject{{u"feed"_s, QJsonObject{{u"sequence"_s, 7}, {u"owner"_s, u"a"_s}}}});
    }

    // Stops the emulator so the next init starts from a fresh state.
    void cleanup() { _cloud.stop(); }

    void etagRoundTrip()
    {
        // The tag comes back only when X-Firebase-ETag is true, and it must equal the emulator's
        // own tag for the location.
        const HttpAnswer read = get(u"feed"_s, with(owner, "X-Firebase-ETag", "true"));
        QCOMPARE(read.status, 200);
        const QByteArray etag = read.header("etag");
        QVERIFY(!etag.isEmpty());
        QCOMPARE(etag, _cloud.emulator().etag(u"feed"_s));
        QVERIFY(get(u"feed"_s).header("etag").isEmpty()); // only when asked for

        // A PUT whose if-match carries the current tag is carried out, and it echoes the written
        // value.
        const HttpAnswer put = write("PUT", u"feed"_s, "{\"sequence\":8}", with(owner, "if-match", etag));
        QCOMPARE(put.status, 200);
        QCOMPARE(json(put), QJsonValue(QJsonObject{{u"sequence"_s, 8}}));
        // The write did not ask for a tag, so none comes back.
        QVERIFY(put.header("etag").isEmpty());
        QCOMPARE(_cloud.emulator().value(u"feed/sequence"_s), QJsonValue(8));

        // The old tag no longer matches: 412 with the current value and its tag, nothing written.
        const HttpAnswer stale = write("PUT", u"feed"_s, "{\"sequence\":9}", with(owner, "if-match", etag));
        QCOMPARE(stale.status, 412);
        QCOMPARE(json(stale), QJsonValue(QJsonObject{{u"sequence"_s, 8}}));
        QCOMPARE(stale.header("etag"), _cloud.emulator().etag(u"feed"_s));
        // The refusal hands back the new tag, so a client can retry with it without reading again.
        QVERIFY(stale.header("etag") != etag);
        QCOMPARE(_cloud.emulator().value(u"feed/sequence"_s), QJsonValue(8));
    }

    void aConditionalWriteAskingForTheTagGetsTheNewOne()
    {
        // Because this write asks for the tag, its answer must carry the tag of the value just
        // written, equal to what a fresh read reports, so a client can chain conditional writes
        // without reading in between.
        const QByteArray etag = _cloud.emulator().etag(u"feed"_s);
        Headers headers = with(with(owner, "if-match", etag), "X-Firebase-ETag", "true");
        const HttpAnswer put = write("PUT", u"feed"_s, "{\"sequence\":8}", headers);
        QCOMPARE(put.status, 200);
        QCOMPARE(put.header("etag"), get(u"feed"_s, with(owner, "X-Firebase-ETag", "true")).header("etag"));
    }

    void nullEtag()
    {
        // A location that holds nothing reads as the body null, with the fixed tag "null_etag".
        const HttpAnswer empty = get(u"claims/d1"_s, with(owner, "X-Firebase-ETag", "true"));
        QCOMPARE(empty.status, 200);
        QCOMPARE(empty.body, QByteArray("null"));
        QCOMPARE(empty.header("etag"), QByteArray("null_etag"));

        // Matching against "null_etag" makes a create-only write: the first PUT finds the location
        // empty, and the second finds {a: 1} there, so it gets 412 along with that value.
        const Headers onlyIfEmpty = with(owner, "if-match", "null_etag");
        QCOMPARE(write("PUT", u"claims/d1"_s, "{\"a\":1}", onlyIfEmpty).status, 200);
        const HttpAnswer second = write("PUT", u"claims/d1"_s, "{\"a\":2}", onlyIfEmpty);
        QCOMPARE(second.status, 412);
        QCOMPARE(json(second), QJsonValue(QJsonObject{{u"a"_s, 1}}));
    }

    void conditionalDelete()
    {
        // Feed holds a value, so "null_etag" does not match and the delete is refused.
        QCOMPARE(write("DELETE", u"feed"_s, QByteArray(), with(owner, "if-match", "null_etag")).status, 412);
        const HttpAnswer removed =
            write("DELETE", u"feed"_s, QByteArray(),
                  with(with(owner, "if-match", _cloud.emulator().etag(u"feed"_s)), "X-Firebase-ETag", "true"));
        // With the real tag the delete goes through, and the answer describes the now empty
        // location: the body null and the tag "null_etag".
        QCOMPARE(removed.status, 200);
        QCOMPARE(removed.body, QByteArray("null"));
        QCOMPARE(removed.header("etag"), QByteArray("null_etag"));
        QVERIFY(_cloud.emulator().value(u"feed"_s).isNull());
    }

    void refusedConditions_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        // Only PUT and DELETE may carry if-match; each of these rows sends a matching tag and
        // still expects 400.
        QTest::newRow("GET") << QByteArray("GET") << QByteArray();
        QTest::newRow("PATCH") << QByteArray("PATCH") << QByteArray("{\"sequence\":1}");
        QTest::newRow("POST") << QByteArray("POST") << QByteArray("1");
    }

    void refusedConditions()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        const HttpAnswer answer = write(verb, u"feed"_s, body,
                                        with(owner, "if-match", _cloud.emulator().etag(u"feed"_s)));
        QCOMPARE(answer.status, 400);
        QVERIFY(errorText(answer).contains(u"not supported"_s));
        // The refusal writes nothing; sequence keeps its seeded 7.
        QCOMPARE(_cloud.emulator().value(u"feed/sequence"_s), QJsonValue(7));
    }

    void ifNoneMatchAnswersNotModified()
    {
        const Headers headers = with(owner, "if-none-match", _cloud.emulator().etag(u"feed"_s));
        // The tag still matches, so the answer is 304; after the value changes, the same header no
        // longer matches and the full value comes back with 200.
        QCOMPARE(get(u"feed"_s, headers).status, 304);
        _cloud.emulator().setValue(u"feed/sequence"_s, 8);
        QCOMPARE(get(u"feed"_s, headers).status, 200);
    }

    void conflictFaultHitsOnlyConditionalWrites()
    {
        // Arms one forced conflict; the unconditional PUT to "other" passes and leaves the count
        // unspent.
        _cloud.emulator().conflictNextConditionalWrites(1);
        QCOMPARE(write("PUT", u"other"_s, "1").status, 200); // not conditional
        const Headers matching = with(owner, "if-match", _cloud.emulator().etag(u"feed"_s));
        const HttpAnswer conflict = write("PUT", u"feed"_s, "{\"sequence\":8}", matching);
        // The tag matched, yet the write is refused with 412, and the tag sent back equals the
        // current one, which shows nothing was written.
        QCOMPARE(conflict.status, 412);
        QCOMPARE(conflict.header("etag"), _cloud.emulator().etag(u"feed"_s));
        // The same request passes a second time, so the count of one was used by the first
        // conditional write.
        QCOMPARE(write("PUT", u"feed"_s, "{\"sequence\":8}", matching).status, 200);
    }

    void valuesAsTheServiceStoresThem_data()
    {
        // Each row PUTs "written" at x/y and expects exactly these bytes back from a GET.
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("nulls vanish") << QByteArray("{\"a\":1,\"b\":null}") << QByteArray("{\"a\":1}");
        // Nested empty objects leave nothing behind, so the location reads as null.
        QTest::newRow("empty objects vanish") << QByteArray("{\"a\":{},\"b\":{\"c\":{}}}")
                                              << QByteArray("null");
        // A single null inside an array of five is kept in place.
        QTest::newRow("array") << QByteArray("[1,\"two\",false,null,5]")
                               << QByteArray("[1,\"two\",false,null,5]");
        // With three nulls, only indexes 0 and 4 hold values, and the array is read back as an
        // object keyed "0" and "4".
        QTest::newRow("sparse array becomes object") << QByteArray("[1,null,null,null,5]")
                                                     << QByteArray("{\"0\":1,\"4\":5}");
        QTest::newRow("string") << QByteArray("\"text\"") << QByteArray("\"text\"");
        QTest::newRow("number") << QByteArray("-2.5") << QByteArray("-2.5");
        // A thirteen-digit integer must come back digit for digit.
        QTest::newRow("big integer") << QByteArray("1735689600123") << QByteArray("1735689600123");
        QTest::newRow("boolean") << QByteArray("true") << QByteArray("true");
        QTest::newRow("null deletes") << QByteArray("null") << QByteArray("null");
    }

    void valuesAsTheServiceStoresThem()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, read);
        // A PUT of null also returns 200; when the row expects null, the check that follows also
        // requires that x itself is gone.
        QCOMPARE(write("PUT", u"x/y"_s, written).status, 200);
        QCOMPARE(get(u"x/y"_s).body, read);
        if (read == "null")
            QVERIFY(!_cloud.emulator().value().toObject().contains(u"x"_s)); // parent pruned
    }

    void badRequests_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // The texts must match the service's word for word, since errorText compares them with
        // QCOMPARE.
        const QString badPath = u"Invalid path: Invalid token in path"_s;
        const QString unparsable = u"Invalid data; couldn't parse JSON object, array, or value."_s;
        const QString badObject = u"Invalid data; couldn't parse JSON object. Are you sending a JSON "
                                  u"object with valid key names?"_s;
        QTest::newRow("dollar in path") << QByteArray("GET") << u"a$b"_s << QByteArray() << badPath;
        QTest::newRow("bracket in path") << QByteArray("PUT") << u"a/[b]"_s << QByteArray("1") << badPath;
        // The "#" is sent as %23 so that it stays in the path instead of starting a URL fragment.
        QTest::newRow("hash in path") << QByteArray("GET") << u"a%23b"_s << QByteArray() << badPath;
        QTest::newRow("dot in path") << QByteArray("GET") << u"a.b"_s << QByteArray() << badPath;
        QTest::newRow("unparsable body") << QByteArray("PUT") << u"a"_s << QByteArray("{oops") << unparsable;
        // An empty body counts as unparsable, the same as a broken one.
        QTest::newRow("empty body") << QByteArray("PUT") << u"a"_s << QByteArray("") << unparsable;
        QTest::newRow("bad key in body") << QByteArray("PUT") << u"a"_s << QByteArray("{\"b.c\":1}")
                                         << badObject;
        // PATCH needs an object body; a bare number gets the object error text.
        QTest::newRow("PATCH of a number") << QByteArray("PATCH") << u"a"_s << QByteArray("1") << badObject;
        // PATCH at the root, where each key is a path; a key ending in "$" is refused with the
        // object error text.
        QTest::newRow("PATCH with a bad path") << QByteArray("PATCH") << QString()
                                               << QByteArray("{\"a/b$\":1}") << badObject;
        // A ".sv" placeholder with a name the emulator does not know is refused as unparsable
        // data.
        QTest::newRow("unknown server value") << QByteArray("PUT") << u"a"_s
                                              << QByteArray("{\".sv\":\"later\"}") << unparsable;
    }

    void badRequests()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // The root tag before the request; comparing it afterwards proves nothing was written
        // anywhere in the tree.
        const QByteArray root = _cloud.emulator().etag(QString());
        QUrl url = _cloud.url(QString());
        // The URL is built by hand so that the path reaches the server as written; TolerantMode
        // keeps %23 as an escape.
        url.setPath(u"/"_s + path + u".json"_s, QUrl::TolerantMode);
        const HttpAnswer answer = _cloud.send(verb, url, body, owner);
        QCOMPARE(answer.status, 400);
        QCOMPARE(errorText(answer), error);
        // The exact error body: two-space indent, " : " between key and value, and a trailing
        // newline.
        QCOMPARE(answer.body, "{\n  \"error\" : " + jsonValueText(error) + "\n}\n");
        QCOMPARE(_cloud.emulator().etag(QString()), root); // nothing written
    }

    void multiPathPatchIsAllOrNothing()
    {
        // Counts changed signals, so the test can check that one multi-path PATCH makes exactly
        // one.
        QSignalSpy changes(&_cloud.emulator(), &emulator::CloudEmulator::changed);
        // Keys at the root are full paths; the null at feed/owner deletes that child within the
        // same write.
        const HttpAnswer patched = write("PATCH", QString(),
                                         "{\"feed/sequence\":8,\"claims/d1\":{\"id\":\"d1\"},\"feed/owner\":null}");
        QCOMPARE(patched.status, 200);
        QCOMPARE(_cloud.emulator().value(u"feed"_s), QJsonValue(QJsonObject{{u"sequence"_s, 8}}));
        QCOMPARE(_cloud.emulator().value(u"claims/d1/id"_s), QJsonValue(u"d1"_s));
        QCOMPARE(changes.size(), 1);
        // The signal carries every changed path, here in key order rather than the order of the
        // body.
        QCOMPARE(changes.first().first().toStringList(),
                 (QStringList{u"claims/d1"_s, u"feed/owner"_s, u"feed/sequence"_s}));

        // Paths that overlap are refused whole.
        const QByteArray before = _cloud.emulator().etag(QString());
        // "feed" and "feed/sequence" overlap, so the whole patch, including the valid "x", is
        // refused; the root tag and the signal count stay as they were.
        const HttpAnswer overlap = write("PATCH", QString(), "{\"x\":1,\"feed\":{\"a\":1},\"feed/sequence\":9}");
        QCOMPARE(overlap.status, 400);
        QCOMPARE(_cloud.emulator().etag(QString()), before);
        QCOMPARE(changes.size(), 1);
    }

    void patchBelowALocation()
    {
        // Keys are relative to feed: "extra/deep" creates a nested child, owner is replaced, and
        // sequence, which is not named, keeps 7.
        QCOMPARE(write("PATCH", u"feed"_s, "{\"extra/deep\":true,\"owner\":\"b\"}").status, 200);
        QCOMPARE(_cloud.emulator().value(u"feed"_s),
                 QJsonValue(QJsonObject{{u"sequence"_s, 7}, {u"owner"_s, u"b"_s},
                                        {u"extra"_s, QJsonObject{{u"deep"_s, true}}}}));
    }

    void postAddsAChildWithAPushId()
    {
        // Each POST answers {"name": id} and stores the body under that new child.
        const HttpAnswer first = write("POST", u"log"_s, "{\"n\":1}");
        const HttpAnswer second = write("POST", u"log"_s, "{\"n\":2}");
        QCOMPARE(first.status, 200);
        const QString a = json(first).toObject().value(u"name"_s).toString();
        const QString b = json(second).toObject().value(u"name"_s).toString();
        // The ids are 20 characters long, and the second sorts after the first, so ids follow the
        // order of creation.
        QCOMPARE(a.size(), 20);
        QVERIFY(a < b);
        QCOMPARE(_cloud.emulator().value(u"log/"_s + b + u"/n"_s), QJsonValue(2));
    }

    void methodOverride()
    {
        // A POST carrying X-HTTP-Method-Override: DELETE is carried out as a DELETE of feed.
        QCOMPARE(write("POST", u"feed"_s, "", with(owner, "X-HTTP-Method-Override", "DELETE")).status, 200);
        QVERIFY(_cloud.emulator().value(u"feed"_s).isNull());
    }

    void printParameter()
    {
        QUrl url = _cloud.url(u"feed"_s);
        QUrlQuery query(url);
        query.addQueryItem(u"print"_s, u"silent"_s);
        url.setQuery(query);
        // print=silent gives 204 with no body, yet the write still takes effect.
        const HttpAnswer silent = _cloud.send("PUT", url, "{\"sequence\":1}", owner);
        QCOMPARE(silent.status, 204);
        QVERIFY(silent.body.isEmpty());
        QCOMPARE(_cloud.emulator().value(u"feed/sequence"_s), QJsonValue(1));

        // The old print item is removed first so that only one print value is sent.
        query.removeAllQueryItems(u"print"_s);
        query.addQueryItem(u"print"_s, u"pretty"_s);
        url.setQuery(query);
        // Pretty output indents by four spaces and puts ": " between key and value, unlike the
        // error body's format.
        QCOMPARE(_cloud.send("GET", url, QByteArray(), owner).body, QByteArray("{\n    \"sequence\": 1\n}\n"));
    }

    void shallowRead()
    {
        QUrl url = _cloud.url(u"feed"_s);
        QUrlQuery query(url);
        query.addQueryItem(u"shallow"_s, u"true"_s);
        url.setQuery(query);
        // A shallow read answers each child's key with true, both for the number and for the text
        // here.
        QCOMPARE(json(_cloud.send("GET", url, QByteArray(), owner)),
                 QJsonValue(QJsonObject{{u"owner"_s, true}, {u"sequence"_s, true}}));
    }

    // Queries of a location's children, as the service answers them over REST: the children
    // that match as one object (its order means nothing), every value in JSON.
    void queries_data()
    {
        QTest::addColumn<QString>("query");  // without "?", values percent-encoded by the test
        QTest::addColumn<QStringList>("keys"); // the children answered, sorted

        // Only exact matches count: a and c hold "north", while b's "north-east" does not match.
        QTest::newRow("child equal to a text") << u"orderBy=\"club\"&equalTo=\"north\""_s
                                               << QStringList{u"a"_s, u"c"_s};
        QTest::newRow("child equal to nothing matches none") << u"orderBy=\"club\"&equalTo=\"south\""_s
                                                             << QStringList();
        QTest::newRow("deeper child") << u"orderBy=\"place/town\"&equalTo=\"Leeds\""_s
                                      << QStringList{u"b"_s};
        // Ranks 2, 3 and 3 give b, c and d; e has no rank and is left out.
        QTest::newRow("numbers from, inclusive") << u"orderBy=\"rank\"&startAt=2"_s
                                                 << QStringList{u"b"_s, u"c"_s, u"d"_s};
        // a (1) and b (2), plus e, whose missing rank sorts before every number.
        QTest::newRow("numbers up to, inclusive") << u"orderBy=\"rank\"&endAt=2"_s
                                                  << QStringList{u"a"_s, u"b"_s, u"e"_s};
        // "north-east" falls between "north" and "south", so b is included; "east" and "west" fall
        // outside.
        QTest::newRow("texts between") << u"orderBy=\"club\"&startAt=\"north\"&endAt=\"south\""_s
                                       << QStringList{u"a"_s, u"b"_s, u"c"_s};
        // Missing values come first, then numbers in order, ties by key.
        QTest::newRow("first two by rank") << u"orderBy=\"rank\"&limitToFirst=2"_s
                                           << QStringList{u"a"_s, u"e"_s};
        // The order is e (missing), a, b, c, d, with the tie at rank 3 broken by key, so the last
        // two are c and d.
        QTest::newRow("last two by rank") << u"orderBy=\"rank\"&limitToLast=2"_s
                                          << QStringList{u"c"_s, u"d"_s};
        // equalTo leaves a and c, and the limit then keeps the last of them by key: c.
        QTest::newRow("limit after the range") << u"orderBy=\"club\"&equalTo=\"north\"&limitToLast=1"_s
                                               << QStringList{u"c"_s};
        // Key bounds are inclusive, giving b and c.
        QTest::newRow("by key") << u"orderBy=\"$key\"&startAt=\"b\"&endAt=\"c\""_s
                                << QStringList{u"b"_s, u"c"_s};
        QTest::newRow("by key, first") << u"orderBy=\"$key\"&limitToFirst=1"_s << QStringList{u"a"_s};
        // Runs against "numbers", where only x holds 7.
        QTest::newRow("by value (indexed)") << u"orderBy=\"$value\"&equalTo=7"_s << QStringList{u"x"_s};
    }

    void queries()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, keys);
        // The rules grant read and write everywhere and declare indexes on club, rank and
        // place/town under clubs and on .value under numbers; queries on anything not indexed are
        // refused, as refusedQueries shows.
        _cloud.emulator().setRules(emulator::AccessRules::fromJson(QJsonObject{
            {u"rules"_s,
             QJsonArray{QJsonObject{{u"path"_s, u""_s}, {u"read"_s, true}, {u"write"_s, true}},
                        QJsonObject{{u"path"_s, u"clubs"_s},
                                    {u".indexOn"_s, QJsonArray{u"club"_s, u"rank"_s, u"place/town"_s}}},
                        QJsonObject{{u"path"_s, u"numbers"_s}, {u".indexOn"_s, u".value"_s}}}}}));
        _cloud.emulator().setValue(u"clubs"_s, parseJsonValue(
            uR"({"a": {"club": "north", "rank": 1},
                 "b": {"club": "north-east", "rank": 2, "place": {"town": "Leeds"}},
                 "c": {"club": "north", "rank": 3},
                 "d": {"club": "west", "rank": 3},
                 "e": {"club": "east"}})"_s));
        _cloud.emulator().setValue(u"numbers"_s, QJsonObject{{u"x"_s, 7}, {u"y"_s, 8}});

        // The $value row queries numbers, and every other row queries clubs.
        const QString location = query.contains(u"$value"_s) ? u"numbers"_s : u"clubs"_s;
        QUrl url = _cloud.url(location);
        QUrlQuery parameters(url);
        // Each value, everything after the first "=", is percent-encoded whole so that quotes and
        // braces arrive intact; the names are added as they are.
        for (const QString &item : query.split(u'&')) {
            const QString name = item.section(u'=', 0, 0);
            parameters.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(item.section(u'=', 1))));
        }
        url.setQuery(parameters);
        const HttpAnswer answer = _cloud.send("GET", url, QByteArray(), with(owner, "X-Firebase-ETag", "true"));
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.header("etag").isEmpty()); // the answer is not the location's value
        const QJsonValue value = json(answer);
        // When nothing matches, the body is null rather than an empty object.
        if (keys.isEmpty()) {
            QCOMPARE(value, QJsonValue(QJsonValue::Null));
            return;
        }
        // The keys are sorted before comparing, since the order of an object's keys carries no
        // meaning.
        QStringList answered = value.toObject().keys();
        answered.sort();
        QCOMPARE(answered, keys);
        // Each child whole, as stored.
        QCOMPARE(value.toObject().value(keys.first()), _cloud.emulator().value(location + u'/' + keys.first()));
    }

    // The 400 answers to queries the service refuses, with its texts.
    void refusedQueries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("error");
        // Only club is indexed under clubs in this test's rules, so ordering by owner is refused.
        QTest::newRow("child without an index")
            << u"orderBy=\"owner\"&equalTo=\"north\""_s
            << u"Index not defined, add \".indexOn\": \"owner\", for path \"/clubs\", to the rules"_s;
        QTest::newRow("value without an index")
            << u"orderBy=\"$value\""_s
            << u"Index not defined, add \".indexOn\": \".value\", for path \"/clubs\", to the rules"_s;
        QTest::newRow("filter without orderBy")
            << u"limitToFirst=1"_s << u"orderBy must be defined when other query parameters are defined"_s;
        // orderBy must be a quoted JSON string; a bare word is not JSON at all, and 3 is JSON but
        // not a path.
        QTest::newRow("orderBy not in JSON") << u"orderBy=club"_s << u"orderBy must be a valid JSON encoded path"_s;
        QTest::newRow("orderBy a number") << u"orderBy=3"_s << u"orderBy must be a valid JSON encoded path"_s;
        // An unquoted north is not valid JSON, and an object is not a primitive; both get the same
        // text.
        QTest::newRow("equalTo not in JSON")
            << u"orderBy=\"club\"&equalTo=north"_s << u"Constraint index field must be a JSON primitive"_s;
        QTest::newRow("startAt an object")
            << u"orderBy=\"club\"&startAt={}"_s << u"Constraint index field must be a JSON primitive"_s;
        // Bounds on $key must be JSON strings; 1 is a number.
        QTest::newRow("key bound a number")
            << u"orderBy=\"$key\"&startAt=1"_s << u"Provided key index type is invalid, must be string"_s;
        QTest::newRow("equalTo with a range")
            << u"orderBy=\"club\"&equalTo=\"a\"&startAt=\"a\""_s
            << u"equalTo cannot be combined with startAt or endAt"_s;
        QTest::newRow("two limits")
            << u"orderBy=\"$key\"&limitToFirst=1&limitToLast=1"_s
            << u"Only one of limitToFirst and limitToLast may be given"_s;
        // A negative limit is refused with the "positive integer" text, as is one that is not a
        // number.
        QTest::newRow("negative limit")
            << u"orderBy=\"$key\"&limitToFirst=-1"_s << u"limitToFirst must be a positive integer"_s;
        QTest::newRow("limit not a number")
            << u"orderBy=\"$key\"&limitToLast=x"_s << u"limitToLast must be a positive integer"_s;
        // shallow may not be combined with a query.
        QTest::newRow("shallow with a query")
            << u"orderBy=\"$key\"&shallow=true"_s << u"shallow cannot be mixed with any other query parameters"_s;
    }

    void refusedQueries()
    {
        QFETCH(QString, query);
        QFETCH(QString, error);
        // Only read is granted, and only club is indexed under clubs; the single child makes sure
        // clubs exists.
        _cloud.emulator().setRules(emulator::AccessRules::fromJson(QJsonObject{
            {u"rules"_s, QJsonArray{QJsonObject{{u"path"_s, u""_s}, {u"read"_s, true}},
                                    QJsonObject{{u"path"_s, u"clubs"_s}, {u".indexOn"_s, u"club"_s}}}}}));
        _cloud.emulator().setValue(u"clubs/a"_s, QJsonObject{{u"club"_s, u"north"_s}});
        QUrl url = _cloud.url(u"clubs"_s);
        QUrlQuery parameters(url);
        for (const QString &item : query.split(u'&')) {
            parameters.addQueryItem(item.section(u'=', 0, 0),
                                    QString::fromLatin1(QUrl::toPercentEncoding(item.section(u'=', 1))));
        }
        url.setQuery(parameters);
        const HttpAnswer answer = _cloud.send("GET", url, QByteArray(), owner);
        QCOMPARE(answer.status, 400);
        QCOMPARE(errorText(answer), error);
    }

    // An index declared for a location with a "$name" piece holds for every such location.
    void indexOnAWildcardLocation()
    {
        // The rule for "days/$day" covers monday and tuesday, but not days itself.
        _cloud.emulator().setRules(emulator::AccessRules::fromJson(QJsonObject{
            {u"rules"_s, QJsonArray{QJsonObject{{u"path"_s, u""_s}, {u"read"_s, true}},
                                    QJsonObject{{u"path"_s, u"days/$day"_s}, {u".indexOn"_s, u"driver"_s}}}}}));
        _cloud.emulator().setValue(u"days/monday"_s, QJsonObject{{u"t1"_s, QJsonObject{{u"driver"_s, u"d"_s}}}});
        const auto query = [&](const QString &location) {
            QUrl url = _cloud.url(location);
            QUrlQuery parameters(url);
            // The values are passed already percent-encoded, %22 for the quotes, matching what the
            // other query tests build with toPercentEncoding.
            parameters.addQueryItem(u"orderBy"_s, u"%22driver%22"_s);
            parameters.addQueryItem(u"equalTo"_s, u"%22d%22"_s);
            url.setQuery(parameters);
            return _cloud.send("GET", url, QByteArray(), owner);
        };
        QCOMPARE(query(u"days/monday"_s).status, 200);
        QCOMPARE(json(query(u"days/monday"_s)).toObject().keys(), QStringList{u"t1"_s});
        // tuesday holds no data, yet the query is still accepted because the index comes from the
        // wildcard rule.
        QCOMPARE(query(u"days/tuesday"_s).status, 200);
        QCOMPARE(query(u"days"_s).status, 400); // not the indexed location itself
    }

    void serverClock_data()
    {
        // When false, .info paths are refused as the real service refuses them; when true, they
        // are served.
        QTest::addColumn<bool>("serveInfo");
        QTest::newRow("as the real service: .info refused") << false;
        QTest::newRow("--serve-info") << true;
    }

    void serverClock()
    {
        QFETCH(bool, serveInfo);
        QVERIFY(!_cloud.emulator().servesInfo()); // the default
        _cloud.emulator().setServeInfo(serveInfo);
        // An offset of about one hour back, in milliseconds; the fraction is there to show it is
        // echoed exactly.
        _cloud.emulator().setServerTimeOffset(-3600000.4);
        // The Date header is whole seconds of the shifted clock, so the window starts one second
        // further back to allow for truncation; with the clock at T, Date must lie in [T-3601,
        // T-3600].
        const qint64 before = QDateTime::currentSecsSinceEpoch() - 3601;
        // Sent with no headers at all, so reading .info needs no owner when it is served.
        const HttpAnswer offset = get(u".info/serverTimeOffset"_s, {});
        const HttpAnswer info = get(u".info"_s, {});
        const HttpAnswer feed = get(u"feed"_s);
        const qint64 after = QDateTime::currentSecsSinceEpoch() - 3600;
        if (serveInfo) {
            QCOMPARE(offset.status, 200);
            // The offset comes back exactly as it was set, fraction included.
            QCOMPARE(offset.body, QByteArray("-3600000.4"));
            QCOMPARE(json(info), QJsonValue(QJsonObject{{u"serverTimeOffset"_s, -3600000.4}}));
        } else {
            for (const HttpAnswer &refused : {offset, info}) {
                QCOMPARE(refused.status, 400);
                QCOMPARE(errorText(refused), u"Invalid path: Invalid token in path"_s);
            }
        }
        // .info is never writable, whether it is served or not.
        QCOMPARE(write("PUT", u".info/serverTimeOffset"_s, "1").status, 400);
        // Every database answer, a refusal too, tells the server's time to the second.
        for (const HttpAnswer &answer : {offset, info, feed}) {
            const qint64 date = dateOf(answer);
            // On failure, the raw Date header is printed.
            QVERIFY2(date >= before && date <= after, answer.header("date").constData());
        }
    }

    void badTokensAreRefused_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("asOwner");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // A valid token in the URL, with no owner header, may read and write feed/sequence.
        QTest::newRow("good") << CloudEmulatorFixture::idToken(u"u1"_s) << false << 200 << QString();
        QTest::newRow("expired") << CloudEmulatorFixture::idToken(u"u1"_s, -1) << false << 401
                                 << u"Auth token is expired"_s;
        QTest::newRow("not a token") << u"not-a-token"_s << false << 401
                                     << u"Could not parse auth token."_s;
        QTest::newRow("another project's")
            << CloudEmulatorFixture::idToken(u"u1"_s, 3600, u"another-project"_s) << false << 401
            << u"Could not parse auth token."_s;
        // The same expired token passes when the owner header is also sent.
        QTest::newRow("expired, but the owner") << CloudEmulatorFixture::idToken(u"u1"_s, -1)
                                                << true << 200 << QString();
    }

    void badTokensAreRefused()
    {
        QFETCH(QString, token);
        QFETCH(bool, asOwner);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QByteArray before = _cloud.emulator().etag(QString());
        // The token goes into the URL through the fixture, and the owner header is added only for
        // the row that asks for it.
        const auto send = [&](const QByteArray &verb, const QByteArray &body) {
            return _cloud.send(verb, _cloud.url(u"feed/sequence"_s, token), body,
                               asOwner ? owner : Headers());
        };
        for (const HttpAnswer &answer : {send("GET", QByteArray()), send("PUT", "9")}) {
            QCOMPARE(answer.status, status);
            QCOMPARE(errorText(answer), error);
        }
        // The root tag changes exactly when the requests succeeded, because only then was 9
        // written over 7.
        QCOMPARE(_cloud.emulator().etag(QString()) == before, status != 200);

        // An event stream is refused the same way.
        QNetworkRequest request(_cloud.url(u"feed"_s, token));
        request.setRawHeader("Accept", "text/event-stream");
        if (asOwner)
            request.setRawHeader("Authorization", "Bearer owner");
        // The event stream is checked only for the refused rows, where it must fail with the same
        // status and text.
        if (status != 200) {
            const HttpAnswer stream = test::awaitTask(CloudHttpClient().send(request, "GET"));
            QCOMPARE(stream.status, status);
            QCOMPARE(errorText(stream), error);
        }
    }

    void faultsLimitedToALocation()
    {
        // A 503 limited to feed/sequence; requests to other locations neither hit it nor use up
        // the count.
        _cloud.emulator().failNextRequests(1, 503, "{\"error\":\"busy\"}",
                                           "application/json; charset=utf-8", u"feed/sequence"_s);
        QCOMPARE(get(u"feed/owner"_s).status, 200); // elsewhere: not hit, not counted
        QCOMPARE(get(u"feed"_s).status, 200);       // above it: not hit either
        // The first read at the location gets the fault, and the next one is answered normally.
        QCOMPARE(get(u"feed/sequence"_s).status, 503);
        QCOMPARE(get(u"feed/sequence"_s).status, 200);

        // One conflict limited to feed; the conditional PUT to "other" with "null_etag" is outside
        // it and passes.
        _cloud.emulator().conflictNextConditionalWrites(1, u"feed"_s);
        QCOMPARE(write("PUT", u"other"_s, "1", with(owner, "if-match", "null_etag")).status, 200);
        // feed/owner lies below feed, so the conflict hits it even though the tag matches.
        QCOMPARE(write("PUT", u"feed/owner"_s, "\"b\"",
                       with(owner, "if-match", _cloud.emulator().etag(u"feed/owner"_s)))
                     .status,
                 412);
    }

    void serverValues()
    {
        // Shifts the server clock back one minute, so a timestamp placeholder must resolve within
        // the shifted window measured around the write.
        _cloud.emulator().setServerTimeOffset(-60000);
        const qint64 before = QDateTime::currentMSecsSinceEpoch() - 60000;
        QCOMPARE(write("PUT", u"stamp"_s, "{\"at\":{\".sv\":\"timestamp\"}}").status, 200);
        const qint64 after = QDateTime::currentMSecsSinceEpoch() - 60000;
        const qint64 at = _cloud.emulator().value(u"stamp/at"_s).toInteger();
        QVERIFY(at >= before && at <= after);

        // An increment placeholder adds 2 to the stored 7, giving 9.
        QCOMPARE(write("PUT", u"feed/sequence"_s, "{\".sv\":{\"increment\":2}}").status, 200);
        QCOMPARE(_cloud.emulator().value(u"feed/sequence"_s), QJsonValue(9));
    }

    void namespaces_data()
    {
        QTest::addColumn<QString>("ns");
        QTest::addColumn<int>("status");
        // The ns parameter picks the database: its own name or no parameter reads feed, and any
        // other name gets 404.
        QTest::newRow("the database's name") << u"demo-scoriva-default-rtdb"_s << 200;
        QTest::newRow("none") << QString() << 200;
        QTest::newRow("another database") << u"someone-else"_s << 404;
    }

    void namespaces()
    {
        QFETCH(QString, ns);
        QFETCH(int, status);
        QUrl url = _cloud.emulator().baseUrl();
        url.setPath(u"/feed.json"_s);
        if (!ns.isEmpty())
            url.setQuery(u"ns="_s + ns);
        QCOMPARE(_cloud.send("GET", url, QByteArray(), owner).status, status);
    }

    void faultsAreCountedDown()
    {
        // Two faults, each with status 503 and this body; errorText shows the second answer
        // carries "busy", and the third request is served normally.
        _cloud.emulator().failNextRequests(2, 503, "{\"error\":\"busy\"}");
        QCOMPARE(get(u"feed"_s).status, 503);
        QCOMPARE(errorText(get(u"feed"_s)), u"busy"_s);
        QCOMPARE(get(u"feed"_s).status, 200);

        // Latency delays the answer without changing it.
        _cloud.emulator().setLatency(std::chrono::milliseconds(20));
        QCOMPARE(get(u"feed/sequence"_s).body, QByteArray("7"));
    }

    void droppedAndHungRequests()
    {
        // Cut off as by a lost network: no answer, nothing carried out (a client that tries once
        // more on a fresh connection meets the second cut).
        _cloud.emulator().cutNextRequests(2);
        QVERIFY_THROWS_EXCEPTION(NetworkError, write("PUT", u"feed/sequence"_s, "9"));
        QCOMPARE(_cloud.emulator().value(u"feed/sequence"_s), QJsonValue(7));
        // Drops the remaining cut so that it cannot hit the drop step below.
        _cloud.emulator().clearFaults();

        // Unlike a cut, a drop carries out the request and then loses the answer, so sequence
        // becomes 8.
        _cloud.emulator().dropNextRequests(1);
        QVERIFY_THROWS_EXCEPTION(NetworkError, write("PUT", u"feed/sequence"_s, "8"));
        // The request was carried out; only its answer was cut off.
        QCOMPARE(_cloud.emulator().value(u"feed/sequence"_s), QJsonValue(8));

        _cloud.emulator().hangNextRequests(1);
        // A client built with 200 ms, so the hung request fails quickly; it raises
        // RealtimeDatabaseException rather than NetworkError.
        CloudHttpClient hasty(nullptr, std::chrono::milliseconds(200));
        QNetworkRequest request(_cloud.url(u"feed"_s));
        request.setRawHeader("Authorization", "Bearer owner");
        QVERIFY_THROWS_EXCEPTION(RealtimeDatabaseException,
                                 test::awaitTask(hasty.send(request, "GET")));
        // The emulator logs the hung request with status 0, as it was never answered.
        QCOMPARE(_cloud.emulator().requests().constLast().status, 0);
        // The hang count of one is spent, and the value from the dropped write is still there.
        QCOMPARE(get(u"feed/sequence"_s).body, QByteArray("8"));
    }

    void adminPaths()
    {
        QUrl url = _cloud.emulator().baseUrl();
        // Drives the same faults over HTTP through /.emulator/<what>; each step below depends on
        // the state the previous one left.
        const auto admin = [&](const QByteArray &verb, const QString &what, const QByteArray &body) {
            url.setPath(u"/.emulator/"_s + what);
            return _cloud.send(verb, url, body).status;
        };
        // One failure with status 500 and body "oops", which the next read returns as its body.
        QCOMPARE(admin("POST", u"fail"_s, "{\"count\":1,\"status\":500,\"body\":\"oops\"}"), 200);
        QCOMPARE(get(u"feed"_s).body, QByteArray("oops"));
        QCOMPARE(admin("POST", u"conflict"_s, "{}"), 200);
        QCOMPARE(write("PUT", u"feed"_s, "1", with(owner, "if-match", _cloud.emulator().etag(u"feed"_s))).status, 412);
        // The offset is set, but .info is still refused until serve-info turns it on.
        QCOMPARE(admin("PUT", u"time-offset"_s, "{\"ms\":-250}"), 200);
        QCOMPARE(get(u".info/serverTimeOffset"_s).status, 400);
        QCOMPARE(admin("PUT", u"serve-info"_s, "{\"serve\":true}"), 200);
        QCOMPARE(get(u".info/serverTimeOffset"_s).body, QByteArray("-250"));
        // No count is given, yet a fault limited to "elsewhere" hits elsewhere/below and leaves
        // feed alone.
        QCOMPARE(admin("POST", u"fail"_s, "{\"status\":503,\"path\":\"elsewhere\"}"), 200);
        QCOMPARE(get(u"feed"_s).status, 200);
        QCOMPARE(get(u"elsewhere/below"_s).status, 503);
        QCOMPARE(admin("POST", u"cut"_s, "{\"count\":2}"), 200);
        QVERIFY_THROWS_EXCEPTION(NetworkError, get(u"feed"_s));
        QCOMPARE(admin("POST", u"hang"_s, "{\"count\":3}"), 200);
        // Clearing faults removes the remaining cut and all three hangs, so the next read
        // succeeds.
        QCOMPARE(admin("DELETE", u"faults"_s, QByteArray()), 200);
        QCOMPARE(get(u"feed/sequence"_s).status, 200);
        // Rules that make feed readable let an anonymous read through; rules with a read value
        // that is not valid are refused with 400.
        QCOMPARE(admin("PUT", u"rules"_s, "{\"rules\":[{\"path\":\"feed\",\"read\":true}]}"), 200);
        QCOMPARE(get(u"feed/sequence"_s, {}).status, 200);
        QCOMPARE(admin("PUT", u"rules"_s, "{\"rules\":[{\"path\":\"feed\",\"read\":\"often\"}]}"), 400);
        QCOMPARE(admin("DELETE", u"rules"_s, QByteArray()), 200);
        // With the rules deleted, the same anonymous read gets 401.
        QCOMPARE(get(u"feed/sequence"_s, {}).status, 401);
        QCOMPARE(admin("GET", u"nonsense"_s, QByteArray()), 404);
    }

    void pathsWithoutJsonAreNotTheDatabase()
    {
        QUrl url = _cloud.emulator().baseUrl();
        // Without the .json suffix the path is not a database read, so the answer is 404.
        url.setPath(u"/feed"_s);
        QCOMPARE(_cloud.send("GET", url, QByteArray(), owner).status, 404);
    }
};

// Runs the tests without a GUI application; the moc include below is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(CloudEmulatorTest)
#include "cloud_emulator_test.moc"
