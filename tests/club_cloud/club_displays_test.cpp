// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's displays on their own: the listing by the owner query with the whole-node
// fallback, the claim rules of assignment and release, and the renewal passes.
#include "common/repository_fixture.h"

#include "core/json_value.h"
#include "features/club_cloud/data/club_displays.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

// This is the session id the displays are built with. An assignment writes it back into the claim
// as controllerSessionId.
const QString ownSession = u"00112233445566778899aabbccddeeff"_s;

// The displays of club "club-1" as session `ownSession` assigns them.
struct DisplaysFixture : RepositoryFixture
{
    explicit DisplaysFixture(const QJsonValue &seed = QJsonValue()) : RepositoryFixture(seed) {}

    // In the assertions below, assignments and renewals write feedMatch as the display's
    // currentMatchId.
    ClubDisplays displays{makeTransport(), u"club-1"_s, feedMatch, ownSession};
};

QJsonObject object(const QJsonValue &value)
{
    // A non-object value, such as a missing node, gives an empty object, so member lookups read as
    // empty strings or zero.
    return value.toObject();
}

// Standard error, captured from construction until text() is asked for.
class StandardErrorCapture
{
public:
    // Anything already buffered in stderr is flushed first, so it reaches the real stream. Then
    // descriptor 2 is saved with dup() and pointed at the temporary file, so later writes to
    // standard error land in the file.
    StandardErrorCapture()
    {
        if (!_file.open())
            qFatal("no temporary file for standard error");
        std::fflush(stderr);
        _saved = ::dup(2);
        ::dup2(_file.handle(), 2);
    }
    // If text() was never called, the destructor still puts standard error back.
    ~StandardErrorCapture() { restore(); }
    // Copies are deleted: a copy would hold the same saved descriptor and would restore and close
    // it twice.
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

    QString text()
    {
        // Restoring first sends later output back to the real standard error, and flushes any
        // bytes still buffered into the file before it is read.
        restore();
        _file.seek(0);
        const QByteArray written = _file.readAll();
        // The captured text is written to the real standard error, so it still appears in the test
        // log.
        std::fwrite(written.constData(), 1, size_t(written.size()), stderr); // still shown
        return QString::fromUtf8(written);
    }

private:
    void restore()
    {
        // A value of -1 means there is nothing to put back, either because the capture was already
        // restored or because dup() failed.
        if (_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(_saved, 2);
        ::close(_saved);
        // Setting the field to -1 makes any later call do nothing, so text() followed by the
        // destructor restores only once.
        _saved = -1;
    }
    QTemporaryFile _file;
    int _saved = -1;
};

QJsonObject device(const QString &club, const QString &name, const QString &match)
{
    // The members "old" and "LX-9" let the tests check what an assignment clears and what a
    // release keeps.
    QJsonObject record{{u"friendlyName"_s, name}, {u"currentMatchId"_s, match},
                       {u"lastDetachedMatchId"_s, u"old"_s}, {u"model"_s, u"LX-9"_s}};
    // A null club leaves ownerClubId out entirely, which is how an unpaired display is stored. An
    // empty but non-null club would still be written.
    if (!club.isNull())
        record.insert(u"ownerClubId"_s, club);
    return record;
}

} // namespace

class ClubDisplaysTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The club's displays come from the owner query when the database indexes displayDevices on
    // ownerClubId. Without the index the database refuses the query, and the displays read
    // the whole node from then on, saying so once on standard error. The list is the same.
    void listsTheClubsDisplays_data()
    {
        QTest::addColumn<bool>("indexed");
        QTest::addColumn<QStringList>("reads"); // of two listings
        // With the index, each of the two listings makes one owner query, answered 200.
        QTest::newRow("indexed: the owner query")
            << true << QStringList{u"by owner 200"_s, u"by owner 200"_s};
        // Without the index, the first listing's owner query is refused with 400 and that same
        // listing falls back to reading the whole node. The second listing goes straight to the
        // whole node.
        QTest::newRow("no index: the whole node, for good")
            << false << QStringList{u"by owner 400"_s, u"whole node 200"_s, u"whole node 200"_s};
    }

    void listsTheClubsDisplays()
    {
        QFETCH(bool, indexed);
        QFETCH(QStringList, reads);
        // d4 belongs to another club, d5 has no owner and d6 is not an object, so none of them is
        // listed. d2's match id is stored with spaces around it.
        DisplaysFixture f(QJsonObject{
            {u"displayDevices"_s,
             QJsonObject{
                 {u"d1"_s, device(u"club-1"_s, u"b-screen"_s, QString())},
                 {u"d2"_s, device(u"club-1"_s, u"Alpha"_s, u" pcs-pro:club-1:main "_s)},
                 {u"d3"_s, device(u"club-1"_s, u"   "_s, QString())},
                 {u"d4"_s, device(u"club-2"_s, u"Other club"_s, QString())},
                 {u"d5"_s, device(QString(), u"Unpaired"_s, QString())},
                 {u"d6"_s, u"not a record"_s},
                 {u"d7"_s, QJsonObject{{u"ownerClubId"_s, u"club-1"_s}}},
             }}});
        if (indexed)
            f.indexDisplaysByOwner();
        // Requests made while seeding are dropped, so `seen` reflects only the two listings.
        f.cloud.emulator().clearRequests();
        // The capture starts before the first listing, so the one-time fallback notice is caught.
        StandardErrorCapture errors;
        for (int listing = 0; listing < 2; ++listing) {
            const QList<PcsDisplayDevice> devices = awaitTask(f.displays.list());
            // The order is by the name shown. A blank or missing friendlyName (d3, d7) is shown as
            // the display's id, and d2's padded match id comes back trimmed, equal to feedMatch.
            QCOMPARE(devices, (QList<PcsDisplayDevice>{{u"d2"_s, u"Alpha"_s, feedMatch},
                                                       {u"d1"_s, u"b-screen"_s, QString()},
                                                       {u"d3"_s, u"d3"_s, QString()},
                                                       {u"d7"_s, u"d7"_s, QString()}}));
        }
        // Calling text() ends the capture before the requests are checked.
        const QString said = errors.text();

        QStringList seen;
        for (const auto &request : f.cloud.emulator().requests()) {
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.path, u"/displayDevices.json"_s);
            // A request is taken for an owner query by its orderBy parameter. Every whole-node
            // read has none.
            const bool byOwner = request.query.hasQueryItem(u"orderBy"_s);
            if (byOwner) {
                // Both values in JSON, as the service wants them.
                QCOMPARE(request.query.queryItemValue(u"orderBy"_s, QUrl::FullyDecoded), u"\"ownerClubId\""_s);
                QCOMPARE(request.query.queryItemValue(u"equalTo"_s, QUrl::FullyDecoded), u"\"club-1\""_s);
            }
            // Entries read like "by owner 400" or "whole node 200".
            seen << (byOwner ? u"by owner "_s : u"whole node "_s) + QString::number(request.status);
        }
        QCOMPARE(seen, reads);
        QCOMPARE(f.displays.readsAll(), !indexed);
        // The notice quotes the index rule that is missing. Over two listings it is expected
        // exactly once, and not at all when the index exists.
        QCOMPARE(said.count(u"\".indexOn\": [\"ownerClubId\"]"_s), indexed ? 0 : 1);
    }

    // The owner is checked on every record the query returns: the server's filter alone is not
    // trusted.
    void theOwnerQueryIsNotTrustedAlone()
    {
        DisplaysFixture f;
        f.indexDisplaysByOwner();
        // The next request for displayDevices is answered 200 with records of other owners mixed
        // in, as if the server's filter had let them through.
        f.cloud.emulator().failNextRequests(
            1, 200,
            jsonValueText(QJsonObject{{u"d1"_s, device(u"club-1"_s, u"Ours"_s, QString())},
                                      {u"d4"_s, device(u"club-2"_s, u"Theirs"_s, QString())},
                                      {u"d5"_s, device(QString(), u"Nobody's"_s, QString())}}),
            "application/json; charset=utf-8", u"displayDevices"_s);
        // Only d1 is left after the owner of each record is checked: d4 belongs to club-2, and d5
        // has no owner.
        QCOMPARE(awaitTask(f.displays.list()),
                 (QList<PcsDisplayDevice>{{u"d1"_s, u"Ours"_s, QString()}}));
    }

    // Other failures of the owner query are the listing's failures, and keep the query.
    void otherRefusalsOfTheOwnerQuery()
    {
        DisplaysFixture f;
        f.indexDisplaysByOwner();
        // This 400 carries an error other than the missing index. The listing fails with the
        // server's own message.
        f.cloud.emulator().failNextRequests(1, 400, "{\"error\" : \"orderBy must be a valid JSON encoded path\"}",
                                            "application/json; charset=utf-8", u"displayDevices"_s);
        QCOMPARE(outcome(f.displays.list()), u"orderBy must be a valid JSON encoded path"_s);
        // This refusal does not switch to whole-node reads.
        QVERIFY(!f.displays.readsAll());
        // The failure was injected for one request only, so the next owner query succeeds.
        QCOMPARE(outcome(f.displays.list()), u"ok"_s);
    }

    // Assignment and release against one display "d1" of the club, with its claim.
    void assignAndRelease_data()
    {
        QTest::addColumn<QJsonValue>("deviceRecord");
        QTest::addColumn<QJsonValue>("claim");
        QTest::addColumn<bool>("release");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("deviceMatchAfter");
        QTest::addColumn<QString>("claimMatchAfter");
        const qint64 now = RepositoryFixture::startClock;
        // The claim is held by another session, "s", and another user, "u". Whether it is live
        // depends only on expiresAt compared with the fixture's clock.
        const auto claim = [](const QString &match, qint64 expiresAt) {
            return QJsonValue(QJsonObject{{u"displayId"_s, u"d1"_s},
                                          {u"currentMatchId"_s, match},
                                          {u"controllerSessionId"_s, u"s"_s},
                                          {u"controllerUid"_s, u"u"_s},
                                          {u"expiresAt"_s, expiresAt},
                                          {u"updatedAt"_s, 1}});
        };
        const QJsonValue free = QJsonValue(device(u"club-1"_s, u"Screen"_s, QString()));
        const QJsonValue showingFeed = QJsonValue(device(u"club-1"_s, u"Screen"_s, feedMatch));
        const QJsonValue showingOther = QJsonValue(device(u"club-1"_s, u"Screen"_s, u"match-9"_s));

        // A free display with no claim is assigned: both the device and the claim end up naming
        // the feed.
        QTest::newRow("assign a free display") << free << QJsonValue() << false << u"ok"_s
                                               << feedMatch << feedMatch;
        QTest::newRow("assign again (renewal)") << showingFeed << claim(feedMatch, now + 5)
                                                << false << u"ok"_s << feedMatch << feedMatch;
        QTest::newRow("assign one showing another match")
            << showingOther << QJsonValue() << false
            << u"Release this display from its current match first."_s << u"match-9"_s
            << QString();
        // The device record is free, but a live claim for match-9 that expires at now + 5 still
        // blocks the assignment.
        QTest::newRow("live claim for another match wins over a free record")
            << free << claim(u"match-9"_s, now + 5) << false
            << u"Release this display from its current match first."_s << QString()
            << u"match-9"_s;
        // The device record naming match-9 blocks the assignment even though the live claim is for
        // this feed.
        QTest::newRow("own live claim does not win over a record another match holds")
            << showingOther << claim(feedMatch, now + 5) << false
            << u"Release this display from its current match first."_s << u"match-9"_s << feedMatch;
        // A claim expiring exactly at the clock's value counts as lapsed, so expiresAt == now no
        // longer blocks.
        QTest::newRow("lapsed claim for another match does not count")
            << free << claim(u"match-9"_s, now) << false << u"ok"_s << feedMatch << feedMatch;
        QTest::newRow("display of another club")
            << QJsonValue(device(u"club-2"_s, u"Screen"_s, QString())) << QJsonValue() << false
            << u"This display no longer belongs to your club."_s << QString() << QString();
        // A missing display gets the same refusal whether it is being assigned or released.
        QTest::newRow("missing display") << QJsonValue() << QJsonValue() << true
                                         << u"This display no longer belongs to your club."_s
                                         << QString() << QString();
        // An expiresAt that is not a number fails the whole operation with this text, and nothing
        // is written.
        QTest::newRow("claim expiresAt not a number")
            << free << QJsonValue(QJsonObject{{u"expiresAt"_s, u"x"_s}}) << false
            << u"The stored record's expiresAt is not a number."_s << QString() << QString();
        QTest::newRow("release a display showing the feed")
            << showingFeed << claim(feedMatch, now + 5) << true << u"ok"_s << QString()
            << QString();
        // The device is released, but the lapsed claim naming match-9 is left as it was.
        QTest::newRow("release with a lapsed claim naming something else")
            << showingFeed << claim(u"match-9"_s, now - 1) << true << u"ok"_s << QString()
            << u"match-9"_s;
        // A release is refused when the device is not showing the feed.
        QTest::newRow("release one no longer showing the feed")
            << free << QJsonValue() << true
            << u"This display is no longer showing this PCS Pro feed."_s << QString()
            << QString();
    }

    void assignAndRelease()
    {
        QFETCH(QJsonValue, deviceRecord);
        QFETCH(QJsonValue, claim);
        QFETCH(bool, release);
        QFETCH(QString, expected);
        QFETCH(QString, deviceMatchAfter);
        QFETCH(QString, claimMatchAfter);
        DisplaysFixture f;
        // A null QJsonValue stands for "no record" in the rows that pass one.
        f.cloud.emulator().setValue(u"displayDevices/d1"_s, deviceRecord);
        f.cloud.emulator().setValue(u"displayClaims/d1"_s, claim);
        // The snapshots taken before the call are used to show that a refused operation writes
        // nothing to either node.
        const QJsonValue deviceBefore = f.stored(u"displayDevices/d1"_s);
        const QJsonValue claimBefore = f.stored(u"displayClaims/d1"_s);

        QCOMPARE(outcome(f.displays.assign(u"d1"_s, release)), expected);

        const QJsonObject deviceAfter = object(f.stored(u"displayDevices/d1"_s));
        const QJsonObject claimAfter = object(f.stored(u"displayClaims/d1"_s));
        if (expected != u"ok"_s) {
            QCOMPARE(f.stored(u"displayDevices/d1"_s), deviceBefore);
            QCOMPARE(f.stored(u"displayClaims/d1"_s), claimBefore);
            return;
        }
        QCOMPARE(deviceAfter[u"currentMatchId"_s].toString(), deviceMatchAfter);
        // The clock is not advanced, so any write is stamped startClock.
        QCOMPARE(deviceAfter[u"updatedAt"_s].toInteger(), RepositoryFixture::startClock);
        QCOMPARE(deviceAfter[u"model"_s].toString(), u"LX-9"_s); // other members untouched
        QCOMPARE(deviceAfter[u"friendlyName"_s].toString(), u"Screen"_s);
        QCOMPARE(claimAfter[u"currentMatchId"_s].toString(), claimMatchAfter);
        if (!release) {
            // Assigning clears lastDetachedMatchId. The claim is rewritten for this session and
            // user, expiring 120000 after the clock.
            QCOMPARE(deviceAfter[u"lastDetachedMatchId"_s].toString(), QString());
            QCOMPARE(claimAfter,
                     (QJsonObject{{u"displayId"_s, u"d1"_s},
                                  {u"currentMatchId"_s, feedMatch},
                                  {u"controllerSessionId"_s, ownSession},
                                  {u"controllerUid"_s, u"scorer-uid"_s},
                                  {u"expiresAt"_s, RepositoryFixture::startClock + 120000},
                                  {u"updatedAt"_s, RepositoryFixture::startClock}}));
        } else {
            // Releasing keeps lastDetachedMatchId as it was.
            QCOMPARE(deviceAfter[u"lastDetachedMatchId"_s].toString(), u"old"_s);
            // When an existing claim was emptied, it keeps its displayId, its other members are
            // blanked, and expiresAt is set to 0.
            if (claimMatchAfter.isEmpty() && claim.isObject())
                QCOMPARE(claimAfter,
                         (QJsonObject{{u"displayId"_s, u"d1"_s},
                                      {u"currentMatchId"_s, QString()},
                                      {u"controllerSessionId"_s, QString()},
                                      {u"controllerUid"_s, QString()},
                                      {u"expiresAt"_s, 0},
                                      {u"updatedAt"_s, RepositoryFixture::startClock}}));
        }
    }

    void assignmentNeedsAUser()
    {
        DisplaysFixture f;
        // The device is stored before signing out, so it is the denied read that stops the
        // assignment, not a missing record.
        f.cloud.emulator().setValue(u"displayDevices/d1"_s,
                                    device(u"club-1"_s, u"Screen"_s, QString()));
        f.auth.signOut();
        // The default rules let only signed-in users read: the reads are refused first.
        QCOMPARE(outcome(f.displays.assign(u"d1"_s, false)), databaseDenied);
        // The device's currentMatchId is still empty, which shows the refusal wrote nothing.
        QVERIFY(object(f.stored(u"displayDevices/d1"_s))[u"currentMatchId"_s].toString().isEmpty());
    }

    void renewsExactlyTheDisplaysShowingTheFeed()
    {
        DisplaysFixture f(QJsonObject{
            {u"displayDevices"_s,
             QJsonObject{{u"d1"_s, device(u"club-1"_s, u"Zulu"_s, feedMatch)},
                         {u"d2"_s, device(u"club-1"_s, u"alpha"_s, feedMatch)},
                         {u"d3"_s, device(u"club-1"_s, u"Middle"_s, QString())}}}});
        f.indexDisplaysByOwner();
        // The listing is what tells the displays that d1 and d2 show the feed. d3 does not, so it
        // is never touched.
        awaitTask(f.displays.list()); // as the controller lists before renewing
        f.cloud.emulator().clearRequests();
        awaitTask(f.displays.renewAssigned());
        QStringList patched;
        QStringList read;
        for (const auto &request : f.cloud.emulator().requests()) {
            if (request.method == "PATCH")
                patched << QString::fromUtf8(request.body);
            else
                read << request.path;
        }
        QCOMPARE(patched.size(), 2);
        // The names compare without regard to case: in plain byte order "Zulu" would sort before
        // "alpha".
        QVERIFY(patched[0].contains(u"displayClaims/d2"_s)); // "alpha" before "Zulu"
        QVERIFY(patched[1].contains(u"displayClaims/d1"_s));
        // Each display by its id, never the whole node.
        QCOMPARE(read, (QStringList{u"/displayDevices/d2.json"_s, u"/displayDevices/d1.json"_s,
                                    u"/displayClaims/d2.json"_s, u"/displayClaims/d1.json"_s}));
        QCOMPARE(object(f.stored(u"displayClaims/d1"_s))[u"expiresAt"_s].toInteger(),
                 RepositoryFixture::startClock + 120000);
        QVERIFY(f.stored(u"displayClaims/d3"_s).isNull());
    }

    // A renewal pass reads only the displays this companion assigned and has not released, and
    // those its last listing showed with the feed; one that no longer shows the feed is read once
    // more, left alone and forgotten.
    void renewalReadsOnlyTheDisplaysOfThisFeed()
    {
        DisplaysFixture f(QJsonObject{
            {u"displayDevices"_s,
             QJsonObject{{u"d1"_s, device(u"club-1"_s, u"One"_s, QString())},
                         {u"d2"_s, device(u"club-1"_s, u"Two"_s, feedMatch)},
                         {u"d3"_s, device(u"club-1"_s, u"Three"_s, QString())}}}});
        f.indexDisplaysByOwner();
        // What a pass read and renewed: "read d1", "renew d1", ...
        const auto pass = [&] {
            f.cloud.emulator().clearRequests();
            awaitTask(f.displays.renewAssigned());
            QStringList seen;
            for (const auto &request : f.cloud.emulator().requests()) {
                if (request.method == "PATCH") {
                    const QStringList keys = QJsonDocument::fromJson(request.body).object().keys();
                    // The first key of the body, "displayClaims/d1/...", gives its second segment,
                    // "d1".
                    seen << u"renew "_s + keys.first().section(u'/', 1, 1);
                } else if (request.path.startsWith(u"/displayDevices/"_s)) {
                    // "/displayDevices/d1.json" gives "d1.json" after the second '/', then "d1"
                    // before the '.'.
                    seen << u"read "_s + request.path.section(u'/', 2).section(u'.', 0, 0);
                } else if (!request.path.startsWith(u"/displayClaims/"_s)) {
                    seen << u"other "_s + request.path;
                }
            }
            return seen;
        };

        QCOMPARE(pass(), QStringList()); // nothing assigned, nothing listed
        awaitTask(f.displays.assign(u"d1"_s, false));
        // The assigned d1 alone is now followed: it is read and renewed.
        QCOMPARE(pass(), (QStringList{u"read d1"_s, u"renew d1"_s}));
        awaitTask(f.displays.list()); // d1 and d2 show the feed
        // The listing adds d2, which it showed with the feed, to the displays each pass renews.
        QCOMPARE(pass(), (QStringList{u"read d1"_s, u"read d2"_s, u"renew d1"_s, u"renew d2"_s}));

        // Another companion took d2 off the feed: read once more, then forgotten.
        f.cloud.emulator().setValue(u"displayDevices/d2/currentMatchId"_s, QString());
        // d2 is read once more, found off the feed and not renewed.
        QCOMPARE(pass(), (QStringList{u"read d1"_s, u"read d2"_s, u"renew d1"_s}));
        // After that single extra read, d2 is no longer followed at all.
        QCOMPARE(pass(), (QStringList{u"read d1"_s, u"renew d1"_s}));

        awaitTask(f.displays.assign(u"d1"_s, true));
        // Once d1 is released nothing is followed, so a pass makes no requests.
        QCOMPARE(pass(), QStringList());
        QVERIFY(f.stored(u"displayClaims/d3"_s).isNull());
    }

    // The database client belongs to the session, which may end while a display operation waits
    // for an answer: the operation goes on over the transport's own connection and never
    // touches the client again.
    void theSessionsClientMayGoMidOperation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("assign") << u"assign"_s;
        QTest::newRow("release") << u"release"_s;
        QTest::newRow("renew") << u"renew"_s;
    }

    void theSessionsClientMayGoMidOperation()
    {
        QFETCH(QString, operation);
        // d1 starts free for an assignment, and already shows the feed for a release or a renewal.
        DisplaysFixture f(QJsonObject{
            {u"displayDevices"_s,
             QJsonObject{{u"d1"_s, device(u"club-1"_s, u"One"_s,
                                         operation == u"assign"_s ? QString() : feedMatch)}}}});
        f.indexDisplaysByOwner();
        // The manager and client are owned here so the test can destroy the client. Pointing
        // options.network at the same manager lets its finished signal see the operation's
        // replies.
        QNetworkAccessManager network;
        auto client = std::make_unique<RealtimeDatabaseRestClient>(f.cloud.endpoint(), &f.auth, &network);
        ClubRecordsTransport::Options options = f.options();
        options.network = &network;
        ClubDisplays displays(std::make_shared<ClubRecordsTransport>(&f.auth, client.get(), options),
                              u"club-1"_s, feedMatch, ownSession);
        // A renewal only follows displays a listing showed with the feed, so d1 has to be listed
        // first.
        if (operation == u"renew"_s)
            awaitTask(displays.list());

        // The session ends the moment the display's record has arrived, before the operation
        // takes it up.
        QObject context;
        QObject::connect(&network, &QNetworkAccessManager::finished, &context, [&](QNetworkReply *reply) {
            // The client is destroyed as soon as d1's device record has arrived, before the
            // operation goes on to its writes.
            if (reply->url().path() == u"/displayDevices/d1.json"_s)
                client.reset();
        });
        const QString result = outcome(operation == u"renew"_s ? displays.renewAssigned()
                                                                : displays.assign(u"d1"_s, operation == u"release"_s));
        QCOMPARE(result, u"ok"_s);
        // This confirms the client really was destroyed during the operation, so the success above
        // happened without it.
        QVERIFY(!client);
        const QJsonObject claim = object(f.stored(u"displayClaims/d1"_s));
        QCOMPARE(object(f.stored(u"displayDevices/d1"_s))[u"currentMatchId"_s].toString(),
                 operation == u"release"_s ? QString() : feedMatch);
        // After an assignment or a renewal the claim expires 120000 after the clock. A release
        // leaves no expiry to check.
        if (operation != u"release"_s)
            QCOMPARE(claim[u"expiresAt"_s].toInteger(), RepositoryFixture::startClock + 120000);
    }
};

QTEST_GUILESS_MAIN(ClubDisplaysTest)
#include "club_displays_test.moc"
