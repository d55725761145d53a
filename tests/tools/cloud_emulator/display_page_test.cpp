// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The display page of the local cloud: how it is served, the event streams it follows, what its
// script makes of the records (run in a JavaScript engine), and how it looks in a real browser
// (headless Chromium): the score readable across a ground at every screen size, internal details
// only behind ?debug.
#include "common/wait_until.h"
#include "cloud_emulator/display_page.h"

#include "common/cloud_emulator_fixture.h"
#include "tools/cloud_emulator/event_stream_client.h"
#include "tools/cloud_emulator/headless_chromium.h"

#include <QDateTime>
#include <QDir>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace scoriva;
using test::CloudEmulatorFixture;
using test::EventStreamClient;

namespace {

// Checks the emulator's display page in three ways: over raw HTTP for the page and its event
// streams, by calling the page's DisplayLogic script loaded once into a QJSEngine, and by
// rendering in a headless Chromium started only when a browser slot first needs it. Each slot
// starts a fresh emulator from this small seed with two rules and registers the display pages.
// Browser slots then store a device and a feed and open the four record paths to anonymous
// reading. The record helpers build what the program publishes around a fixed clock value. Record
// tells a record that has not loaded yet apart from one stored as null, and describe passes only
// loaded records to the script, so an absent property means not loaded.
QJsonObject seed()
{
    return QJsonObject{
        {u"displayDevices"_s,
         QJsonObject{{u"d1"_s, QJsonObject{{u"ownerClubId"_s, u"c1"_s},
                                          {u"friendlyName"_s, u"Pavilion"_s},
                                          {u"currentMatchId"_s, u""_s}}}}},
        {u"users"_s, QJsonObject{{u"u1"_s, QJsonObject{{u"displayName"_s, u"One"_s}}}}},
    };
}

// Anyone may read displayDevices. A users/$uid profile may be read only with a token whose uid
// equals that path segment, which the stream permission rows exercise with u1 and u2.
QJsonObject rules()
{
    return QJsonObject{{u"rules"_s,
                        QJsonArray{QJsonObject{{u"path"_s, u"displayDevices"_s}, {u"read"_s, true}},
                                   QJsonObject{{u"path"_s, u"users/$uid"_s},
                                               {u"read"_s, QJsonObject{{u"uid"_s, u"$uid"_s}}}}}}};
}

// The score of a live feed, as the program publishes it.
QJsonObject snapshot()
{
    // A chase at 127/4 after 18.3 overs, needing 54 at 8.18 an over. The page shows the balls left
    // as 54 / 8.18 × 6 ≈ 39.6, rounded to 40, hence "54 off 40".
    return QJsonObject{{u"battingTeam"_s, u"Greenfield CC"_s}, {u"bowlingTeam"_s, u"Riverside Town"_s},
                       {u"runs"_s, 127}, {u"wickets"_s, 4}, {u"overs"_s, 18}, {u"balls"_s, 3},
                       {u"target"_s, 181}, {u"runsRequired"_s, 54},
                       {u"leftName"_s, u"A. Patel"_s}, {u"leftRuns"_s, 45}, {u"leftBalls"_s, 38},
                       {u"leftStrike"_s, true}, {u"rightName"_s, u"J. O'Neill"_s},
                       {u"rightRuns"_s, 12}, {u"rightBalls"_s, 9}, {u"rightStrike"_s, false},
                       {u"bowlerName"_s, u"S. Khan"_s}, {u"bowlerRuns"_s, 28},
                       {u"bowlerWickets"_s, 2}, {u"bowlerOvers"_s, u"3.3"_s},
                       {u"runRate"_s, u"6.86"_s}, {u"requiredRate"_s, u"8.18"_s}};
}

// A fixed clock for the script-only tests, so expiry comparisons do not depend on when they run.
// Feeds are stamped 1000 before it and by default expire 60000 after it.
constexpr qint64 now = 1765000000000;

// By default a live feed in the default look that is still valid at now. Passing expiresAt equal
// to now makes it lapsed, as the "lapsed" row shows.
QJsonObject feed(const QString &status = u"live"_s, qint64 expiresAt = now + 60000,
                 const QString &theme = u"default"_s, const QString &layout = u"detailed"_s,
                 const QString &scale = u"standard"_s)
{
    return QJsonObject{{u"ownerUid"_s, u"demo-scorer"_s}, {u"sessionId"_s, u"0123"_s},
                       {u"updatedAt"_s, now - 1000}, {u"expiresAt"_s, expiresAt},
                       {u"sequence"_s, 3}, {u"sourceStatus"_s, status}, {u"snapshot"_s, snapshot()},
                       {u"theme"_s, theme}, {u"layout"_s, layout}, {u"scale"_s, scale}};
}

// A device of the club that already points at the club's main feed id, so the script goes straight
// to the feed.
const QJsonObject pavilion{{u"ownerClubId"_s, u"greenfield-cc"_s},
                           {u"friendlyName"_s, u"Pavilion scoreboard"_s},
                           {u"currentMatchId"_s, u"pcs-pro:greenfield-cc:main"_s}};

// A claim by the demo scorer that ends at expiresAt. The describes rows show it decides only while
// expiresAt is later than now: now + 1 is live, and exactly now has lapsed.
QJsonObject claim(const QString &matchId, qint64 expiresAt)
{
    return QJsonObject{{u"displayId"_s, u"display-pavilion"_s}, {u"currentMatchId"_s, matchId},
                       {u"controllerSessionId"_s, u"0123"_s}, {u"controllerUid"_s, u"demo-scorer"_s},
                       {u"expiresAt"_s, expiresAt}, {u"updatedAt"_s, now - 1000}};
}

// A short PNG data URL that the logo filter is expected to pass through unchanged; the tests rely
// only on its prefix being an accepted picture type.
const QString pngUrl = u"data:image/png;base64,iVBORw0KGgo="_s;

// A record: a JSON value, or "not loaded yet".
struct Record
{
    // Default false, so a default-constructed Record means "not loaded" even though value is then
    // null as well.
    bool loaded = false;
    QJsonValue value;
};
Record notLoaded() { return {}; }
Record stored(const QJsonValue &value) { return {true, value}; }
// Loaded but holding null, as when a database path has no value; the script treats this
// differently from notLoaded().
Record nothing() { return {true, QJsonValue(QJsonValue::Null)}; }

} // namespace

// Registers Record with the meta-type system so it can be used as a QTest data column and fetched
// with QFETCH.
Q_DECLARE_METATYPE(Record)

class DisplayPageTest : public QObject
{
    Q_OBJECT

    CloudEmulatorFixture _cloud;
    // One engine for the whole test case: the page script is evaluated into it once in
    // initTestCase, and every describe and applyEvent call runs in it.
    QJSEngine _js;
    QJSValue _logic;
    std::unique_ptr<test::HeadlessChromium> _browser;

    // The rules are set after start because start() is given only the seed here. The display pages
    // are registered on every fresh emulator, since each slot gets a new one.
    void startCloud()
    {
        _cloud.start(seed());
        _cloud.emulator().setRules(emulator::AccessRules::fromJson(rules()));
        emulator::addDisplayPages(_cloud.emulator().http());
    }

    QUrl pageUrl(const QString &path) const
    {
        // The const_cast lets this const helper reach emulator(). The path is appended directly
        // after the host, so it must start with a slash.
        return QUrl(u"http://"_s + const_cast<CloudEmulatorFixture &>(_cloud).emulator().host() + path);
    }

    // What the display pages read is public, as in the demo's rules.
    void openToDisplays()
    {
        // Replaces the whole rule set, so after this call the users/$uid rule from rules() no
        // longer applies and only these four paths are readable.
        QJsonArray open;
        for (const QString &path : {u"displayDevices"_s, u"displayClaims"_s, u"pcsProFeeds"_s, u"pcsProBranding"_s})
            open.append(QJsonObject{{u"path"_s, path}, {u"read"_s, true}});
        _cloud.emulator().setRules(emulator::AccessRules::fromJson(QJsonObject{{u"rules"_s, open}}));
    }

    // The browser, started at its first use and shared by the tests; null (the test skipped)
    // where Chromium is not installed. In CI it must be.
    test::HeadlessChromium *browser()
    {
        // An empty program path means no Chromium was found. Under CI that is a failure, and
        // elsewhere the slot is skipped; either way null is returned, and every caller must return
        // at once.
        if (test::HeadlessChromium::program().isEmpty()) {
            if (qEnvironmentVariableIsSet("CI"))
                QTest::qFail("chromium is not installed (scripts/bootstrap installs it)", __FILE__, __LINE__);
            else
                QTest::qSkip("chromium is not installed (scripts/bootstrap installs it)", __FILE__, __LINE__);
            return nullptr;
        }
        // Started once, on first use, and kept across slots; cleanupTestCase resets it, so one
        // browser serves every browser slot.
        if (!_browser) {
            _browser = std::make_unique<test::HeadlessChromium>();
            _browser->start();
        }
        return _browser.get();
    }

    // The bounding box of the pixels of (nearly) that colour.
    static QRect areaInColour(const QImage &image, const QColor &colour)
    {
        QRect area;
        // Converting to RGB32 makes each scan line an array of QRgb. A pixel counts when the
        // summed per-channel difference is under 24, which tolerates antialiasing; for example, a
        // pixel 10 off in red and 10 off in green differs by 20 and counts. With no match the
        // result is an empty QRect.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < rgb.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
            for (int x = 0; x < rgb.width(); ++x) {
                if (std::abs(qRed(line[x]) - colour.red()) + std::abs(qGreen(line[x]) - colour.green()) +
                        std::abs(qBlue(line[x]) - colour.blue()) < 24)
                    area |= QRect(x, y, 1, 1);
            }
        }
        return area;
    }

    // DisplayLogic.describe of the records, as a JSON object.
    QJsonObject describe(const Record &device, const Record &claim, const Record &feed,
                         const Record &branding, qint64 at = now)
    {
        QJSValue input = _js.newObject();
        input.setProperty(u"displayId"_s, u"display-pavilion"_s);
        // Records not yet loaded leave their property unset, which the script sees as undefined;
        // nothing() sets it to null.
        const auto set = [&](const QString &name, const Record &record) {
            if (record.loaded)
                input.setProperty(name, _js.toScriptValue(record.value));
        };
        set(u"device"_s, device);
        set(u"claim"_s, claim);
        set(u"feed"_s, feed);
        set(u"branding"_s, branding);
        input.setProperty(u"now"_s, double(at));
        const QJSValue result = _logic.property(u"describe"_s).call({input});
        // A script error is only logged; converting the error value does not give the expected
        // view, so the caller's comparisons then fail with the warning printed above them.
        if (result.isError())
            qWarning("%s", qPrintable(result.toString()));
        return _js.fromScriptValue<QJsonObject>(result);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Evaluated under a file name so that script errors name display_page.js. DisplayLogic
        // must be a global object after evaluation, or every script test fails.
        const QJSValue loaded = _js.evaluate(QString::fromUtf8(emulator::displayLogicScript()),
                                             u"display_page.js"_s);
        QVERIFY2(!loaded.isError(), qPrintable(loaded.toString()));
        _logic = _js.globalObject().property(u"DisplayLogic"_s);
        QVERIFY(_logic.isObject());
    }

    void cleanupTestCase() { _browser.reset(); }
    void init() { startCloud(); }
    void cleanup() { _cloud.stop(); }

    // --- serving ------------------------------------------------------------------------------

    void servesThePage()
    {
        // The page is served for any well-formed display id, and the HTTP checks below do not
        // depend on that display existing.
        const HttpAnswer answer = _cloud.send("GET", pageUrl(u"/display/display-pavilion"_s));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.header("content-type"), QByteArray("text/html; charset=utf-8"));
        const QByteArray policy = answer.header("content-security-policy");
        // The content security policy forbids everything by default, allows connections only to
        // the page's own origin for the event streams, and allows images only from data URLs,
        // which is why logos must be data URLs.
        QVERIFY(policy.contains("default-src 'none'"));
        QVERIFY(policy.contains("connect-src 'self'"));
        QVERIFY(policy.contains("img-src data:"));
        // The body must equal displayPageHtml() byte for byte, so the served page and the
        // generated page cannot drift apart.
        QCOMPARE(answer.body, emulator::displayPageHtml());
        // The script is inline, complete, and the page loads nothing from elsewhere.
        QVERIFY(answer.body.contains("var DisplayLogic"));
        // The script's placeholder must have been replaced by the script itself.
        QVERIFY(!answer.body.contains("/*DISPLAY_LOGIC*/"));
        QVERIFY(!answer.body.contains("http://"));
        QVERIFY(!answer.body.contains("https://"));
        // No tag may carry a src, href or action attribute, so the page cannot load or submit
        // anything.
        QVERIFY(!QRegularExpression(u"<[a-zA-Z][^>]*\\s(src|href|action)\\s*="_s)
                     .match(QString::fromUtf8(answer.body))
                     .hasMatch());
        // Exactly two closing script tags, so the inlined script cannot close its own tag early
        // and add a third.
        QCOMPARE(answer.body.count("</script>"), 2);
    }

    void refusesOtherAddresses_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // A display id must be a single path segment, and the rows show that an empty id, a '.' or
        // a '$' (here sent percent-encoded) gives 404, while any verb but GET gives 405.
        QTest::newRow("no id") << QByteArray("GET") << u"/display/"_s << 404;
        QTest::newRow("bare") << QByteArray("GET") << u"/display"_s << 404;
        QTest::newRow("two levels") << QByteArray("GET") << u"/display/a/b"_s << 404;
        QTest::newRow("a dot") << QByteArray("GET") << u"/display/a.b"_s << 404;
        QTest::newRow("a dollar") << QByteArray("GET") << u"/display/%24x"_s << 404;
        QTest::newRow("post") << QByteArray("POST") << u"/display/display-pavilion"_s << 405;
        QTest::newRow("elsewhere") << QByteArray("GET") << u"/displays/x"_s << 404;
    }

    void refusesOtherAddresses()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(int, status);
        // A POST carries a small JSON body so that the 405 comes from the verb and not from a
        // missing body.
        QCOMPARE(_cloud.send(verb, pageUrl(path), verb == "POST" ? QByteArray("{}") : QByteArray()).status,
                 status);
    }

    // --- event streams ------------------------------------------------------------------------

    void streamFollowsChanges()
    {
        // Opens a streaming GET on one device. The first event is a put at "/" carrying the whole
        // current value, here the seeded d1 record.
        EventStreamClient stream(_cloud.emulator().port(), "/displayDevices/d1.json");
        QVERIFY(stream.waitForHead());
        QCOMPARE(stream.status(), 200);
        QVERIFY(stream.head().toLower().contains("content-type: text/event-stream"));
        QVERIFY(stream.waitForEvents(1));
        QCOMPARE(stream.events()[0].name, QByteArray("put"));
        QCOMPARE(stream.events()[0].data.toObject().value(u"path"_s).toString(), u"/"_s);
        QCOMPARE(stream.events()[0].data.toObject().value(u"data"_s), seed()[u"displayDevices"_s][u"d1"_s]);
        QCOMPARE(_cloud.emulator().openStreams(), 1);

        // A change inside the location comes with its place.
        QCOMPARE(_cloud.send("PATCH", _cloud.url(u""_s), "{\"displayDevices/d1/currentMatchId\":\"m\","
                                                         "\"displayDevices/d1/updatedAt\":5}",
                             {{"Authorization", "Bearer owner"}}).status, 200);
        QVERIFY(stream.waitForEvents(3));
        QJsonObject seen;
        for (qsizetype i = 1; i < 3; ++i) {
            QCOMPARE(stream.events()[i].name, QByteArray("put"));
            const QJsonObject event = stream.events()[i].data.toObject();
            seen.insert(event.value(u"path"_s).toString(), event.value(u"data"_s));
        }
        QCOMPARE(seen, (QJsonObject{{u"/currentMatchId"_s, u"m"_s}, {u"/updatedAt"_s, 5}}));

        // A change above it, or of something else, sends the whole value only when it changed.
        _cloud.emulator().setValue(u"users/u2"_s, QJsonObject{{u"displayName"_s, u"Two"_s}});
        _cloud.emulator().setValue(u"displayDevices/d2"_s, QJsonObject{{u"ownerClubId"_s, u"c1"_s}});
        _cloud.emulator().setValue(u"displayDevices"_s, QJsonObject{{u"d1"_s, QJsonObject{{u"ownerClubId"_s, u"c2"_s}}}});
        QVERIFY(stream.waitForEvents(4));
        QCOMPARE(stream.events()[3].data.toObject(),
                 (QJsonObject{{u"path"_s, u"/"_s}, {u"data"_s, QJsonObject{{u"ownerClubId"_s, u"c2"_s}}}}));
        // Deleting the location is sent as a put at "/" with null data.
        _cloud.emulator().setValue(u"displayDevices/d1"_s, QJsonValue(QJsonValue::Null));
        QVERIFY(stream.waitForEvents(5));
        QCOMPARE(stream.events()[4].data.toObject(),
                 (QJsonObject{{u"path"_s, u"/"_s}, {u"data"_s, QJsonValue(QJsonValue::Null)}}));
        QCOMPARE(stream.events().size(), 5);

        stream.close();
        // Closing on the client side must eventually release the stream in the emulator; the poll
        // waits up to 10000 for the count to reach zero.
        QVERIFY(scoriva::test::pollUntil([this] { return _cloud.emulator().openStreams() == 0; }, 10000));
    }

    void streamKeepsAlive()
    {
        // A 20 ms interval makes keep-alive events appear quickly. The first event is the initial
        // put and the second a keep-alive with null data.
        _cloud.emulator().setKeepAliveInterval(std::chrono::milliseconds(20));
        EventStreamClient stream(_cloud.emulator().port(), "/displayDevices.json");
        QVERIFY(stream.waitForEvents(3));
        QCOMPARE(stream.events()[1].name, QByteArray("keep-alive"));
        QVERIFY(stream.events()[1].data.isNull());
    }

    void streamNeedsTheRightToRead_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        // The second idToken argument sets the lifetime, as streamEndsWhenTheTokenExpires also
        // uses it, so -10 makes a token that has already expired.
        const QByteArray token = CloudEmulatorFixture::idToken(u"u1"_s).toUtf8();
        QTest::newRow("anonymous, private") << QByteArray("/users/u1.json") << 401;
        QTest::newRow("other user") << QByteArray("/users/u1.json?auth=" + CloudEmulatorFixture::idToken(u"u2"_s).toUtf8()) << 401;
        QTest::newRow("own profile") << QByteArray("/users/u1.json?auth=" + token) << 200;
        QTest::newRow("expired token") << QByteArray("/users/u1.json?auth=" + CloudEmulatorFixture::idToken(u"u1"_s, -10).toUtf8()) << 401;
        QTest::newRow("public") << QByteArray("/displayDevices.json") << 200;
        // An unknown ns gives 404, a '$' in the path gives 400, and reading .info gives 400.
        QTest::newRow("unknown database") << QByteArray("/displayDevices.json?ns=other") << 404;
        QTest::newRow("bad path") << QByteArray("/display$Devices.json") << 400;
        QTest::newRow("server info") << QByteArray("/.info/serverTimeOffset.json") << 400;
    }

    void streamNeedsTheRightToRead()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        EventStreamClient stream(_cloud.emulator().port(), target);
        QVERIFY(stream.waitForHead());
        QCOMPARE(stream.status(), status);
        // A refused stream must not be counted as open.
        QCOMPARE(_cloud.emulator().openStreams(), status == 200 ? 1 : 0);
    }

    void streamIsCancelledWhenTheRightGoes()
    {
        EventStreamClient stream(_cloud.emulator().port(),
                                 "/users/u1.json?auth=" + CloudEmulatorFixture::idToken(u"u1"_s).toUtf8());
        QVERIFY(stream.waitForEvents(1));
        // Emptying the rules takes away the right to read. The next write under the location makes
        // the emulator send cancel with "Permission denied" and close the stream, instead of
        // sending the new value.
        _cloud.emulator().setRules(emulator::AccessRules::fromJson(
            QJsonDocument::fromJson("{\"rules\": []}").object()));
        _cloud.emulator().setValue(u"users/u1/displayName"_s, u"Uno"_s);
        QVERIFY(stream.waitForEvents(2));
        QCOMPARE(stream.events()[1].name, QByteArray("cancel"));
        QCOMPARE(stream.events()[1].data.toString(), u"Permission denied"_s);
        QVERIFY(stream.waitForClose());
        QCOMPARE(_cloud.emulator().openStreams(), 0);
    }

    void streamEndsWhenTheTokenExpires()
    {
        // The token expires about 2 seconds after the stream opens. The test expects the stream to
        // close with auth_revoked as its last event.
        _cloud.emulator().setKeepAliveInterval(std::chrono::milliseconds(50));
        // Valid for one or two more seconds.
        EventStreamClient stream(_cloud.emulator().port(),
                                 "/users/u1.json?auth=" + CloudEmulatorFixture::idToken(u"u1"_s, 2).toUtf8());
        QVERIFY(stream.waitForHead());
        QCOMPARE(stream.status(), 200);
        QVERIFY(stream.waitForClose());
        QCOMPARE(stream.events().last().name, QByteArray("auth_revoked"));
    }

    // --- what the script shows ----------------------------------------------------------------

    void describes_data()
    {
        // The branding column is absent because describes always passes nothing() for branding.
        QTest::addColumn<Record>("device");
        QTest::addColumn<Record>("claimRecord");
        QTest::addColumn<Record>("feedRecord");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("clubId");
        QTest::addColumn<QString>("noticeKind");

        const Record live = stored(feed());
        const QJsonObject idleDevice{{u"ownerClubId"_s, u"greenfield-cc"_s},
                                     {u"friendlyName"_s, u"Pavilion scoreboard"_s},
                                     {u"currentMatchId"_s, u""_s}};
        // With nothing loaded the page shows the connecting state and knows no club yet.
        QTest::newRow("nothing loaded") << notLoaded() << notLoaded() << notLoaded() << u"loading"_s
                                        << u"Connecting to the cloud\u2026"_s << u""_s << u""_s;
        // A loaded but null device record means the display is unpaired, whatever the claim says.
        QTest::newRow("no device record") << nothing() << nothing() << notLoaded() << u"unpaired"_s
                                          << u"This display is not paired with a club."_s << u""_s << u""_s;
        QTest::newRow("no owner") << stored(QJsonObject{{u"friendlyName"_s, u"X"_s}}) << nothing()
                                  << notLoaded() << u"unpaired"_s
                                  << u"This display is not paired with a club."_s << u""_s << u""_s;
        QTest::newRow("free") << stored(idleDevice) << nothing() << notLoaded() << u"idle"_s
                              << u"Pavilion scoreboard is not showing a match."_s << u""_s << u""_s;
        QTest::newRow("free, no name") << stored(QJsonObject{{u"ownerClubId"_s, u"c"_s}}) << nothing()
                                       << notLoaded() << u"idle"_s
                                       << u"display-pavilion is not showing a match."_s << u""_s << u""_s;
        QTest::newRow("another match")
            << stored(QJsonObject{{u"ownerClubId"_s, u"greenfield-cc"_s},
                                  {u"friendlyName"_s, u"Nets"_s},
                                  {u"currentMatchId"_s, u"league:greenfield-cc:2nd-xi"_s}})
            << nothing() << notLoaded() << u"other-match"_s << u"Nets is showing another match."_s
            << u""_s << u""_s;
        // A live claim of the club's main match wins over a device record that says the display is
        // free, and the feed is then shown.
        QTest::newRow("a live claim decides")
            << stored(idleDevice) << stored(claim(u"pcs-pro:greenfield-cc:main"_s, now + 1))
            << live << u"score"_s << u""_s << u"greenfield-cc"_s << u""_s;
        QTest::newRow("a live claim of another match")
            << stored(pavilion) << stored(claim(u"league:x"_s, now + 120000)) << notLoaded()
            << u"other-match"_s << u"Pavilion scoreboard is showing another match."_s << u""_s << u""_s;
        // The claim ends exactly at now, so it has lapsed and the idle device record decides.
        QTest::newRow("a lapsed claim: the device decides")
            << stored(idleDevice) << stored(claim(u"pcs-pro:greenfield-cc:main"_s, now))
            << notLoaded() << u"idle"_s << u"Pavilion scoreboard is not showing a match."_s << u""_s << u""_s;
        // The club is already known from the device, but the feed has not loaded, so the page
        // still shows the connecting state.
        QTest::newRow("feed not loaded yet") << stored(pavilion) << nothing() << notLoaded()
                                             << u"loading"_s << u"Connecting to the cloud\u2026"_s
                                             << u"greenfield-cc"_s << u""_s;
        // A loaded null feed, unlike an unloaded one, gives the waiting state.
        QTest::newRow("no feed") << stored(pavilion) << nothing() << nothing() << u"waiting"_s
                                 << u"Waiting for the live score."_s << u"greenfield-cc"_s << u""_s;
        QTest::newRow("live") << stored(pavilion) << nothing() << live << u"score"_s << u""_s
                              << u"greenfield-cc"_s << u""_s;
        // A stopped feed still shows its score, with the stopped notice; its expiresAt of 0 does
        // not make it lapsed as well.
        QTest::newRow("stopped") << stored(pavilion) << nothing() << stored(feed(u"stopped"_s, 0))
                                 << u"score"_s << u""_s << u"greenfield-cc"_s << u"stopped"_s;
        // A live feed whose expiresAt equals now is shown with the lapsed notice.
        QTest::newRow("lapsed") << stored(pavilion) << nothing() << stored(feed(u"live"_s, now))
                                << u"score"_s << u""_s << u"greenfield-cc"_s << u"lapsed"_s;
        QTest::newRow("file error") << stored(pavilion) << nothing() << stored(feed(u"file-error"_s))
                                    << u"score"_s << u""_s << u"greenfield-cc"_s << u"file-error"_s;
        // A device value that is not an object is treated as no device at all.
        QTest::newRow("a device that is no object") << stored(u"junk"_s) << nothing() << notLoaded()
                                                    << u"unpaired"_s
                                                    << u"This display is not paired with a club."_s
                                                    << u""_s << u""_s;
    }

    void describes()
    {
        QFETCH(Record, device);
        QFETCH(Record, claimRecord);
        QFETCH(Record, feedRecord);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, clubId);
        QFETCH(QString, noticeKind);
        const QJsonObject view = describe(device, claimRecord, feedRecord, nothing());
        QCOMPARE(view.value(u"kind"_s).toString(), kind);
        // Score views are compared by their figures elsewhere, so their title is not checked here.
        if (kind != u"score"_s)
            QCOMPARE(view.value(u"title"_s).toString(), title);
        QCOMPARE(view.value(u"clubId"_s).toString(), clubId);
        QCOMPARE(view.value(u"noticeKind"_s).toString(), noticeKind);
        // A notice text must be present exactly when a notice kind is set.
        QCOMPARE(view.value(u"notice"_s).toString().isEmpty(), noticeKind.isEmpty());
        // An idle display points at the card by the title the program gives it.
        if (kind == u"idle"_s)
            QCOMPARE(view.value(u"detail"_s).toString(),
                     u"Assign it to the live score under \u201cPaired displays\u201d in Scoriva Dudu."_s);
    }

    void drawsTheScoreInTheFeedsLook_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("figures");
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<bool>("details");
        // The feed's score is a chase: its last tile says what is needed.
        const QStringList four{u"Overs"_s, u"Target"_s, u"Run rate"_s, u"Needs"_s};
        // Each row gives the palette's panel and figure colours for a theme, the tiles expected
        // for the layout, and whether batters and bowler are shown. The "amber" row uses the theme
        // name "yellow".
        QTest::newRow("default detailed") << u"default"_s << u"detailed"_s << u"standard"_s
                                          << u"#0B1016"_s << u"#75ABC3"_s << four << true;
        QTest::newRow("red compact") << u"red"_s << u"compact"_s << u"large"_s << u"#17090B"_s
                                     << u"#DF4B57"_s << four << false;
        QTest::newRow("green minimal") << u"green"_s << u"minimal"_s << u"standard"_s << u"#08160F"_s
                                       << u"#63D98B"_s << QStringList{u"Overs"_s} << false;
        QTest::newRow("amber") << u"yellow"_s << u"detailed"_s << u"standard"_s << u"#171309"_s
                               << u"#F2C94C"_s << four << true;
        QTest::newRow("purple") << u"purple"_s << u"detailed"_s << u"standard"_s << u"#100B1C"_s
                                << u"#B891FF"_s << four << true;
        QTest::newRow("monochrome") << u"monochrome"_s << u"detailed"_s << u"standard"_s
                                    << u"#050505"_s << u"#FFFFFF"_s << four << true;
        // An unknown theme, layout or scale falls back to the default palette, the detailed layout
        // and standard size.
        QTest::newRow("unknown theme and layout") << u"teal"_s << u"wide"_s << u"huge"_s
                                                  << u"#0B1016"_s << u"#75ABC3"_s << four << true;
    }

    void drawsTheScoreInTheFeedsLook()
    {
        QFETCH(QString, theme);
        QFETCH(QString, layout);
        QFETCH(QString, scale);
        QFETCH(QString, panel);
        QFETCH(QString, figures);
        QFETCH(QStringList, tiles);
        QFETCH(bool, details);
        const QJsonObject view = describe(stored(pavilion), nothing(),
                                          stored(feed(u"live"_s, now + 60000, theme, layout, scale)),
                                          nothing());
        QCOMPARE(view.value(u"kind"_s).toString(), u"score"_s);
        QCOMPARE(view.value(u"palette"_s)[u"panel"_s].toString(), panel);
        QCOMPARE(view.value(u"palette"_s)[u"figures"_s].toString(), figures);
        // Only "large" survives as a scale; every other value becomes "standard".
        QCOMPARE(view.value(u"scale"_s).toString(), scale == u"large"_s ? u"large"_s : u"standard"_s);
        QCOMPARE(view.value(u"fixture"_s).toString(), u"Greenfield CC v Riverside Town"_s);
        QCOMPARE(view.value(u"battingTeam"_s).toString(), u"Greenfield CC"_s);
        QCOMPARE(view.value(u"score"_s).toString(), u"127/4"_s);
        QStringList labels;
        const QJsonArray shown = view.value(u"tiles"_s).toArray();
        for (const QJsonValue &tile : shown)
            labels << tile[0].toString();
        QCOMPARE(labels, tiles);
        // The overs tile joins overs and balls: 18 and 3 give "18.3".
        QCOMPARE(shown[0][1].toString(), u"18.3"_s);
        if (tiles.size() == 4) {
            QCOMPARE(shown[1][1].toString(), u"181"_s);
            QCOMPARE(shown[2][1].toString(), u"6.86"_s);
            // The last tile names the runs needed and the balls left (see snapshot()), with the
            // required rate as its third entry.
            QCOMPARE(shown[3].toArray(), (QJsonArray{u"Needs"_s, u"54 off 40"_s, u"8.18 an over"_s}));
        }
        if (details) {
            // Each batter line is the name, an asterisk for the striker, the runs, and the balls
            // in brackets. The bowler line gives wickets-runs and then the overs in brackets.
            QCOMPARE(view.value(u"batters"_s).toArray(),
                     (QJsonArray{u"A. Patel* 45 (38)"_s, u"J. O'Neill 12 (9)"_s}));
            QCOMPARE(view.value(u"bowler"_s).toString(), u"S. Khan 2-28 (3.3)"_s);
        } else {
            // Layouts other than detailed send empty batter and bowler entries instead of omitting
            // them.
            QVERIFY(view.value(u"batters"_s).toArray().isEmpty());
            QVERIFY(view.value(u"bowler"_s).toString().isEmpty());
        }
    }

    void missingFiguresShowDashes()
    {
        QJsonObject bare = feed();
        // A snapshot with no target, rates, batters or bowler. Missing figures show as an em dash,
        // and with no runsRequired the last tile is labelled "Required" rather than "Needs".
        bare.insert(u"snapshot"_s, QJsonObject{{u"battingTeam"_s, u"Town"_s}, {u"bowlingTeam"_s, u"Village"_s},
                                               {u"runs"_s, 0}, {u"wickets"_s, 0}, {u"overs"_s, 0},
                                               {u"balls"_s, 0}, {u"leftStrike"_s, false},
                                               {u"rightStrike"_s, false}});
        const QJsonObject view = describe(stored(pavilion), nothing(), stored(bare), nothing());
        QCOMPARE(view.value(u"score"_s).toString(), u"0/0"_s);
        QCOMPARE(view.value(u"tiles"_s).toArray(),
                 (QJsonArray{QJsonArray{u"Overs"_s, u"0.0"_s}, QJsonArray{u"Target"_s, u"\u2014"_s},
                             QJsonArray{u"Run rate"_s, u"\u2014"_s}, QJsonArray{u"Required"_s, u"\u2014"_s}}));
        QVERIFY(view.value(u"batters"_s).toArray().isEmpty());
    }

    // While chasing, spectators read the runs needed and the balls left (worked out from the
    // required rate, runs an over), with the rate beside the tile's name; otherwise the rate.
    void requiredReadsAsRunsOffBalls_data()
    {
        // An Undefined value means the field is left out of the snapshot. The balls left are the
        // runs needed divided by the rate, times six, rounded: 52 / 7.43 × 6 ≈ 41.99 gives 42, 4 /
        // 24 × 6 gives 1, and 250 / 5 × 6 gives 300.
        QTest::addColumn<QJsonValue>("runsRequired");
        QTest::addColumn<QJsonValue>("requiredRate");
        QTest::addColumn<QJsonArray>("tile");
        const QJsonValue none(QJsonValue::Undefined);
        QTest::newRow("chasing") << QJsonValue(52) << QJsonValue(u"7.43"_s)
                                 << QJsonArray{u"Needs"_s, u"52 off 42"_s, u"7.43 an over"_s};
        QTest::newRow("one ball left") << QJsonValue(4) << QJsonValue(u"24.00"_s)
                                       << QJsonArray{u"Needs"_s, u"4 off 1"_s, u"24.00 an over"_s};
        QTest::newRow("a long chase") << QJsonValue(250) << QJsonValue(u"5.00"_s)
                                      << QJsonArray{u"Needs"_s, u"250 off 300"_s, u"5.00 an over"_s};
        // Without a rate no balls can be worked out, so only the runs are given, singular for one.
        QTest::newRow("no rate") << QJsonValue(52) << none << QJsonArray{u"Needs"_s, u"52 runs"_s};
        QTest::newRow("one run, no rate") << QJsonValue(1) << none << QJsonArray{u"Needs"_s, u"1 run"_s};
        // A rate of 0.00 while runs are still needed cannot give balls either, so the runs are
        // shown with the rate.
        QTest::newRow("a rate of nothing") << QJsonValue(3) << QJsonValue(u"0.00"_s)
                                           << QJsonArray{u"Needs"_s, u"3 runs"_s, u"0.00 an over"_s};
        // With nothing needed, the tile goes back to "Required" with the rate alone.
        QTest::newRow("won") << QJsonValue(0) << QJsonValue(u"0.00"_s) << QJsonArray{u"Required"_s, u"0.00"_s};
        QTest::newRow("first innings") << none << none << QJsonArray{u"Required"_s, u"\u2014"_s};
        QTest::newRow("a rate alone") << none << QJsonValue(u"6.50"_s) << QJsonArray{u"Required"_s, u"6.50"_s};
    }

    void requiredReadsAsRunsOffBalls()
    {
        QFETCH(QJsonValue, runsRequired);
        QFETCH(QJsonValue, requiredRate);
        QFETCH(QJsonArray, tile);
        QJsonObject shared = feed();
        QJsonObject snap = shared.value(u"snapshot"_s).toObject();
        // Both fields are removed before the defined ones are put back, so Undefined rows really
        // test the field being absent.
        snap.remove(u"runsRequired"_s);
        snap.remove(u"requiredRate"_s);
        if (!runsRequired.isUndefined())
            snap.insert(u"runsRequired"_s, runsRequired);
        if (!requiredRate.isUndefined())
            snap.insert(u"requiredRate"_s, requiredRate);
        shared.insert(u"snapshot"_s, snap);
        const QJsonObject view = describe(stored(pavilion), nothing(), stored(shared), nothing());
        const QJsonArray tiles = view.value(u"tiles"_s).toArray();
        QCOMPARE(tiles.size(), 4);
        QCOMPARE(tiles[3].toArray(), tile);
    }

    // PCS Pro's "LED fields only" file names no team: no fixture line with a lone "v", no team
    // line; the score is there all the same.
    void teamLinesOnlyWithTheTeams_data()
    {
        QTest::addColumn<QString>("batting");
        QTest::addColumn<QString>("bowling");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("battingLine");
        QTest::newRow("both named") << u"Town"_s << u"Village"_s << u"Town v Village"_s << u"Town"_s;
        QTest::newRow("LED fields only") << u""_s << u""_s << u""_s << u""_s;
        // Names of only spaces count as no name.
        QTest::newRow("blank names") << u"  "_s << u" "_s << u""_s << u""_s;
        // With one side named there is no fixture line, but the batting team's line stays.
        QTest::newRow("batting side only") << u"Town"_s << u""_s << u""_s << u"Town"_s;
    }

    void teamLinesOnlyWithTheTeams()
    {
        QFETCH(QString, batting);
        QFETCH(QString, bowling);
        QFETCH(QString, fixture);
        QFETCH(QString, battingLine);
        QJsonObject shared = feed();
        QJsonObject snap = shared.value(u"snapshot"_s).toObject();
        snap.insert(u"battingTeam"_s, batting);
        snap.insert(u"bowlingTeam"_s, bowling);
        shared.insert(u"snapshot"_s, snap);
        const QJsonObject view = describe(stored(pavilion), nothing(), stored(shared), nothing());
        QCOMPARE(view.value(u"fixture"_s).toString(), fixture);
        QCOMPARE(view.value(u"battingTeam"_s).toString(), battingLine);
        // The score is shown whatever the team names are.
        QCOMPARE(view.value(u"score"_s).toString(), u"127/4"_s);
    }

    void logos_data()
    {
        QTest::addColumn<QJsonValue>("branding");
        QTest::addColumn<QJsonValue>("logos");
        // With no branding, or only blank logo entries, logos is null instead of an object of
        // empty strings.
        QTest::newRow("none") << QJsonValue(QJsonValue::Null) << QJsonValue(QJsonValue::Null);
        QTest::newRow("both empty") << QJsonValue(QJsonObject{{u"teamLogoDataUrl"_s, u""_s}, {u"sponsorLogoDataUrl"_s, u" "_s}})
                                    << QJsonValue(QJsonValue::Null);
        // Surrounding spaces are trimmed before the URL is checked, so the team logo comes back as
        // the bare URL.
        QTest::newRow("team only") << QJsonValue(QJsonObject{{u"teamLogoDataUrl"_s, QString(u" "_s + pngUrl)}})
                                   << QJsonValue(QJsonObject{{u"team"_s, pngUrl}, {u"sponsor"_s, u""_s}});
        QTest::newRow("both") << QJsonValue(QJsonObject{{u"teamLogoDataUrl"_s, pngUrl}, {u"sponsorLogoDataUrl"_s, pngUrl}})
                              << QJsonValue(QJsonObject{{u"team"_s, pngUrl}, {u"sponsor"_s, pngUrl}});
        // Anything but a picture in a data URL shows as an empty box.
        QTest::newRow("a script address") << QJsonValue(QJsonObject{{u"sponsorLogoDataUrl"_s, u"javascript:alert(1)"_s}})
                                          << QJsonValue(QJsonObject{{u"team"_s, u""_s}, {u"sponsor"_s, u""_s}});
        QTest::newRow("a web address") << QJsonValue(QJsonObject{{u"teamLogoDataUrl"_s, u"//example.org/x.png"_s}})
                                       << QJsonValue(QJsonObject{{u"team"_s, u""_s}, {u"sponsor"_s, u""_s}});
        QTest::newRow("markup inside") << QJsonValue(QJsonObject{{u"teamLogoDataUrl"_s, u"data:image/png;base64,\"><b>"_s}})
                                       << QJsonValue(QJsonObject{{u"team"_s, u""_s}, {u"sponsor"_s, u""_s}});
    }

    void logos()
    {
        QFETCH(QJsonValue, branding);
        QFETCH(QJsonValue, logos);
        const QJsonObject view = describe(stored(pavilion), nothing(), stored(feed()), stored(branding));
        QCOMPARE(view.value(u"logos"_s), logos);
    }

    void appliesStreamedEvents_data()
    {
        QTest::addColumn<QJsonValue>("before");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<QJsonValue>("after");
        const QJsonObject device{{u"ownerClubId"_s, u"c"_s}, {u"currentMatchId"_s, u""_s}};
        QTest::newRow("whole") << QJsonValue(QJsonValue::Undefined) << u"put"_s << u"/"_s
                               << QJsonValue(device) << QJsonValue(device);
        QTest::newRow("one member") << QJsonValue(device) << u"put"_s << u"/currentMatchId"_s
                                    << QJsonValue(u"m"_s)
                                    << QJsonValue(QJsonObject{{u"ownerClubId"_s, u"c"_s}, {u"currentMatchId"_s, u"m"_s}});
        // A put below a null value builds the missing objects on the way down.
        QTest::newRow("deeper, into nothing") << QJsonValue(QJsonValue::Null) << u"put"_s << u"/a/b"_s
                                              << QJsonValue(1) << QJsonValue(QJsonObject{{u"a"_s, QJsonObject{{u"b"_s, 1}}}});
        // A put of null at a member's path deletes that member.
        QTest::newRow("deleted member") << QJsonValue(device) << u"put"_s << u"/ownerClubId"_s
                                        << QJsonValue(QJsonValue::Null)
                                        << QJsonValue(QJsonObject{{u"currentMatchId"_s, u""_s}});
        QTest::newRow("deleted whole") << QJsonValue(device) << u"put"_s << u"/"_s
                                       << QJsonValue(QJsonValue::Null) << QJsonValue(QJsonValue::Null);
        // A patch merges its keys into the value at its path, leaving other keys as they are.
        QTest::newRow("patch") << QJsonValue(device) << u"patch"_s << u"/"_s
                               << QJsonValue(QJsonObject{{u"currentMatchId"_s, u"m"_s}, {u"updatedAt"_s, 3}})
                               << QJsonValue(QJsonObject{{u"ownerClubId"_s, u"c"_s}, {u"currentMatchId"_s, u"m"_s},
                                                         {u"updatedAt"_s, 3}});
    }

    void appliesStreamedEvents()
    {
        QFETCH(QJsonValue, before);
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QFETCH(QJsonValue, data);
        QFETCH(QJsonValue, after);
        // An Undefined before is passed as a default QJSValue, which is undefined in the script,
        // and not converted from JSON.
        const QJSValue result = _logic.property(u"applyEvent"_s)
                                    .call({before.isUndefined() ? QJSValue() : _js.toScriptValue(before), kind, path,
                                           _js.toScriptValue(data)});
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(_js.fromScriptValue<QJsonValue>(result), after);
    }

    // --- in a real browser --------------------------------------------------------------------

    void readableAcrossAGround_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("score");
        QTest::newRow("720p detailed") << u"detailed"_s << u"standard"_s << QSize(1280, 720) << u"127/4"_s;
        QTest::newRow("720p detailed large") << u"detailed"_s << u"large"_s << QSize(1280, 720) << u"127/4"_s;
        QTest::newRow("1080p minimal") << u"minimal"_s << u"standard"_s << QSize(1920, 1080) << u"127/4"_s;
        QTest::newRow("1080p detailed") << u"detailed"_s << u"standard"_s << QSize(1920, 1080) << u"127/4"_s;
        QTest::newRow("1080p detailed large") << u"detailed"_s << u"large"_s << QSize(1920, 1080) << u"127/4"_s;
        QTest::newRow("4:3 compact") << u"compact"_s << u"standard"_s << QSize(1024, 768) << u"127/4"_s;
        // A longer score of the form runs/10 checks that a wider figure still fits at 4:3 with
        // large text.
        QTest::newRow("4:3 long score") << u"detailed"_s << u"large"_s << QSize(1024, 768) << u"227/10"_s;
    }

    // Drawn by Chromium after the page has loaded and the event streams have brought the score:
    // the score's digits stand at least a quarter of the screen high, everything is on screen, and
    // spectators see no ids, claims or match ids.
    void readableAcrossAGround()
    {
        QFETCH(QString, layout);
        QFETCH(QString, scale);
        QFETCH(QSize, screen);
        QFETCH(QString, score);
        test::HeadlessChromium *browser = this->browser();
        if (!browser)
            return;
        // The browser runs on the real clock, so the feed must expire well after the current time
        // rather than after the fixed now.
        QJsonObject shared = feed(u"live"_s, QDateTime::currentMSecsSinceEpoch() + 600000, u"default"_s, layout, scale);
        QJsonObject snap = shared.value(u"snapshot"_s).toObject();
        // Splits the row's score at the slash, so "227/10" gives 227 runs and 10 wickets.
        snap.insert(u"runs"_s, score.section(u'/', 0, 0).toInt());
        snap.insert(u"wickets"_s, score.section(u'/', 1, 1).toInt());
        shared.insert(u"snapshot"_s, snap);
        _cloud.emulator().setValue(u"displayDevices/display-pavilion"_s, pavilion);
        _cloud.emulator().setValue(u"pcsProFeeds/greenfield-cc/main"_s, shared);
        // The rules are opened after the records are written but before the page loads, since the
        // page reads the four paths anonymously.
        openToDisplays();

        const QString page = browser->open(pageUrl(u"/display/display-pavilion"_s), screen);
        // Waits until the script has drawn the score received over the event streams. Without that
        // wait the screenshot could show the connecting state.
        QVERIFY2(browser->waitUntil(page, u"document.readyState === 'complete' && "
                                          "document.getElementById('figures').textContent === '%1'"_s.arg(score)),
                 "the score did not arrive");
        const QImage shot = browser->screenshot(page);
        QCOMPARE(shot.size(), screen);
        // Setting SCORIVA_DISPLAY_PAGE_SHOTS to a folder keeps each screenshot there, named by
        // screen size, layout and scale.
        const QString folder = qEnvironmentVariable("SCORIVA_DISPLAY_PAGE_SHOTS");
        if (!folder.isEmpty())
            shot.save(QDir(folder).filePath(u"display-page-%1x%2-%3-%4.png"_s.arg(screen.width()).arg(screen.height()).arg(layout, scale)));

        // The digits, in the figures' colour of the default theme.
        const QRect digits = areaInColour(shot, QColor(0x75, 0xAB, 0xC3));
        // The digits must be at least a quarter of the screen high: on a 720 px screen that is 180
        // px, and on 1080 px it is 270 px.
        QVERIFY2(digits.height() * 4 >= screen.height(),
                 qPrintable(u"digits %1 px high on a %2 px screen"_s.arg(digits.height()).arg(screen.height())));
        // Neither edge of the digits may touch the screen's side; an empty area fails here as
        // well, since its left is 0.
        QVERIFY(digits.left() > 0 && digits.right() < screen.width() - 1);

        // Nothing runs off the screen, and nothing scrolls.
        QVERIFY(browser->evaluate(page, u"Array.from(document.querySelectorAll('main *')).every(function (e) {"
                                        " var r = e.getBoundingClientRect();"
                                        " return (r.width === 0 && r.height === 0) || (r.top >= 0 && r.left >= 0"
                                        " && r.bottom <= innerHeight + 0.5 && r.right <= innerWidth + 0.5); })"_s)
                    .toBool());
        const QString text = browser->evaluate(page, u"document.body.innerText"_s).toString();
        QVERIFY2(text.contains(u"Greenfield CC v Riverside Town"_s), qPrintable(text));
        // The batter line appears only in the detailed layout, and the runs-needed tile appears in
        // every layout except minimal.
        QCOMPARE(text.contains(u"A. Patel* 45 (38)"_s), layout == u"detailed"_s);
        QCOMPARE(text.contains(u"54 off 40"_s), layout != u"minimal"_s);
        for (const QString &internal : {u"display-pavilion"_s, u"claimed"_s, u"pcs-pro:"_s})
            QVERIFY2(!text.contains(internal), qPrintable(text));
    }

    void figuresScaleWithTheTextSize_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::newRow("720p") << QSize(1280, 720);
        QTest::newRow("1080p") << QSize(1920, 1080);
    }

    // In Chromium, at "standard" the smaller figures (the tiles' figures, the batters' line) are at
    // least twice the size they once had (4.4 and 3.2 hundredths of the screen's height), and
    // "large" makes every line of the score larger still, everything on screen.
    void figuresScaleWithTheTextSize()
    {
        QFETCH(QSize, screen);
        test::HeadlessChromium *browser = this->browser();
        if (!browser)
            return;
        // The feed is in the default look at standard size, so the first measurements are the
        // standard ones.
        QJsonObject shared = feed(u"live"_s, QDateTime::currentMSecsSinceEpoch() + 600000);
        _cloud.emulator().setValue(u"displayDevices/display-pavilion"_s, pavilion);
        _cloud.emulator().setValue(u"pcsProFeeds/greenfield-cc/main"_s, shared);
        openToDisplays();
        const QString page = browser->open(pageUrl(u"/display/display-pavilion"_s), screen);
        QVERIFY2(browser->waitUntil(page, u"document.readyState === 'complete' && "
                                          "document.getElementById('figures').textContent === '127/4'"_s),
                 "the score did not arrive");
        // querySelector returns the first match, so each .tile selector measures the first tile
        // only.
        const QStringList parts{u"#fixture"_s, u"#batting"_s, u"#figures"_s, u".tile .label"_s,
                                u".tile .value"_s, u"#batters"_s, u"#bowler"_s};
        const auto sizes = [&] {
            QJsonObject found;
            for (const QString &part : parts)
                found.insert(part, browser->evaluate(page, u"parseFloat(getComputedStyle(document.querySelector('%1')).fontSize)"_s.arg(part)).toDouble());
            return found;
        };
        const auto allOnScreen = [&] {
            return browser->evaluate(page, u"Array.from(document.querySelectorAll('main *')).every(function (e) {"
                                           " var r = e.getBoundingClientRect();"
                                           " return (r.width === 0 && r.height === 0) || (r.top >= 0 && r.left >= 0"
                                           " && r.bottom <= innerHeight + 0.5 && r.right <= innerWidth + 0.5); })"_s)
                .toBool();
        };
        const QString folder = qEnvironmentVariable("SCORIVA_DISPLAY_PAGE_SHOTS");
        const auto keep = [&](const QString &scale) {
            if (!folder.isEmpty())
                browser->screenshot(page).save(QDir(folder).filePath(
                    u"display-page-%1x%2-chase-%3.png"_s.arg(screen.width()).arg(screen.height()).arg(scale)));
        };

        const QJsonObject standard = sizes();
        keep(u"standard"_s);
        QVERIFY(allOnScreen());
        const double height = screen.height();
        // The thresholds are twice 4.4 and 3.2 hundredths of the height: on a 1080 px screen at
        // least 95.04 px for the tile figures and 69.12 px for the batters' line, and on 720 px at
        // least 63.36 px and 46.08 px.
        QVERIFY2(standard.value(u".tile .value"_s).toDouble() >= 2 * 0.044 * height,
                 qPrintable(u"tile figures %1 px on a %2 px screen"_s.arg(standard.value(u".tile .value"_s).toDouble()).arg(height)));
        QVERIFY2(standard.value(u"#batters"_s).toDouble() >= 2 * 0.032 * height,
                 qPrintable(u"batters' line %1 px on a %2 px screen"_s.arg(standard.value(u"#batters"_s).toDouble()).arg(height)));
        qInfo("%dx%d standard: %s", screen.width(), screen.height(), QJsonDocument(standard).toJson(QJsonDocument::Compact).constData());

        // Changes only the feed's scale in place; the page receives it over its stream, and the
        // wait below looks for the body class that the change sets.
        _cloud.emulator().setValue(u"pcsProFeeds/greenfield-cc/main/scale"_s, u"large"_s);
        QVERIFY2(browser->waitUntil(page, u"document.body.className === 'large'"_s), "the text size did not change");
        const QJsonObject large = sizes();
        keep(u"large"_s);
        QVERIFY(allOnScreen());
        qInfo("%dx%d large: %s", screen.width(), screen.height(), QJsonDocument(large).toJson(QJsonDocument::Compact).constData());
        // Every measured part must grow strictly; an equal size fails.
        for (const QString &part : parts)
            QVERIFY2(large.value(part).toDouble() > standard.value(part).toDouble(),
                     qPrintable(u"%1: %2 px large, %3 px standard"_s.arg(part).arg(large.value(part).toDouble()).arg(standard.value(part).toDouble())));
    }

    // ?debug shows what volunteers need to find a display's trouble; a display showing another
    // match tells spectators no more than that.
    void debugDetailsOnlyOnRequest()
    {
        test::HeadlessChromium *browser = this->browser();
        if (!browser)
            return;
        // A copy of the pavilion record under another name, pointing at a league match. No claim
        // or feed is stored, so the device record alone decides what the page shows.
        QJsonObject nets = pavilion;
        nets.insert(u"friendlyName"_s, u"Nets"_s);
        nets.insert(u"currentMatchId"_s, u"league:greenfield-cc:2nd-xi"_s);
        _cloud.emulator().setValue(u"displayDevices/display-nets"_s, nets);
        openToDisplays();
        const QString plain = browser->open(pageUrl(u"/display/display-nets"_s), QSize(1280, 720));
        QVERIFY(browser->waitUntil(plain, u"document.body.innerText.indexOf('Nets is showing another match.') >= 0"_s));
        const QString text = browser->evaluate(plain, u"document.body.innerText"_s).toString();
        // Without ?debug the page names the display by its friendly name only, showing neither the
        // match id nor the display id.
        QVERIFY2(!text.contains(u"league:"_s) && !text.contains(u"display-nets"_s), qPrintable(text));

        const QString debug = browser->open(pageUrl(u"/display/display-nets?debug"_s), QSize(1280, 720));
        QVERIFY(browser->waitUntil(debug, u"document.body.innerText.indexOf('Nets is showing another match.') >= 0"_s));
        const QString debugText = browser->evaluate(debug, u"document.body.innerText"_s).toString();
        // With ?debug the same page adds the match id and the friendly name followed by the
        // display id.
        QVERIFY2(debugText.contains(u"Match league:greenfield-cc:2nd-xi."_s), qPrintable(debugText));
        QVERIFY2(debugText.contains(u"Nets · display-nets"_s), qPrintable(debugText));
    }
};

QTEST_GUILESS_MAIN(DisplayPageTest)
#include "display_page_test.moc"
