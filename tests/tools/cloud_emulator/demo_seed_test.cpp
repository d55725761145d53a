// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The demo cloud: the seed's club, accounts and displays under the demo rules, used through the
// program's own repository, and the display page's view of what the scorer shares.
#include "cloud_emulator/display_page.h"
#include "core/data/realtime_database_rest_client.h"
#include "core/errors.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"

#include "common/cloud_emulator_fixture.h"
#include "common/test_authentication_service.h"
#include "tools/cloud_emulator/event_stream_client.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJSEngine>
#include <QJsonArray>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using test::CloudEmulatorFixture;

namespace {

// Loads the demo seed file into a fresh cloud emulator under the demo access rules, then checks
// the seeded club, accounts and displays through three seeded accounts. Each account signs in with
// its own id token and drives the program's repository over the REST client. init() and cleanup()
// start and stop the emulator around every slot, so a write made in one slot never reaches the
// next. Member builds the sign-in, client and repository in the order they depend on one another.
// failureOf turns a repository task into its failure text, empty on success, so expected refusals
// compare as plain strings.
const QString club = u"greenfield-cc"_s;

// The path is fixed at build time from SCORIVA_SOURCE_DIR. A file that cannot be opened gives an
// empty object, and so does unparsable JSON, because fromJson then yields a null document. A
// broken seed therefore shows up as failed comparisons in the slots rather than as an exception.
QJsonObject demoSeed()
{
    QFile file(QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_seed.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A signed-in user of the demo club with the program's repository.
struct Member
{
    // Signs in before building the client, so the client is created around an already signed-in
    // service. The repository is handed client.get(), so the client must outlive it; members are
    // destroyed in reverse declaration order, which removes the repository first.
    Member(CloudEmulatorFixture &cloud, const QString &uid)
    {
        auth.signIn(uid, CloudEmulatorFixture::idToken(uid));
        client = std::make_unique<RealtimeDatabaseRestClient>(cloud.endpoint(), &auth);
        repository = std::make_unique<PcsProCompanionRepository>(&auth, club, client.get());
    }
    // Declared first, so it is constructed before and destroyed after the client and the
    // repository, both of which were given its address.
    test::TestAuthenticationService auth;
    std::unique_ptr<RealtimeDatabaseRestClient> client;
    std::unique_ptr<PcsProCompanionRepository> repository;
};

// A fixed scoreline with 2 wickets after 7.4 overs; only the runs vary. For example, score(44) is
// drawn by the page as "44/2", and the stream events carry runs 44.
PcsScoreSnapshotPtr score(qint64 runs)
{
    auto s = std::make_shared<PcsScoreSnapshot>();
    s->battingTeam = u"Greenfield CC"_s;
    s->bowlingTeam = u"Riverside Town"_s;
    s->runs = runs;
    s->wickets = 2;
    s->overs = 7;
    s->balls = 4;
    s->runRate = u"5.87"_s;
    return s;
}

// Awaits the task with the same limit of 20000 used by every await in this file. Success returns
// an empty string, and any std::exception returns the text failureDescription gives it. That is
// why expected refusals below are compared with their exact messages.
QString failureOf(QCoro::Task<> task)
{
    try {
        test::awaitTask(std::move(task), 20000);
        return QString();
    } catch (const std::exception &failure) {
        return failureDescription(failure);
    }
}

} // namespace

class DemoSeedTest : public QObject
{
    Q_OBJECT

    CloudEmulatorFixture _cloud;

private Q_SLOTS:
    // Registering the display pages on the emulator's HTTP server is what lets the last slot
    // evaluate the page script served by displayLogicScript().
    void init()
    {
        _cloud.start(demoSeed(), CloudEmulatorFixture::demoRules());
        emulator::addDisplayPages(_cloud.emulator().http());
    }
    void cleanup() { _cloud.stop(); }

    // Each row pairs a seeded uid with the membership role the seed must give it.
    void profiles_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("role");
        QTest::newRow("scorer") << u"demo-scorer"_s << u"editor"_s;
        QTest::newRow("administrator") << u"demo-admin"_s << u"admin"_s;
        QTest::newRow("viewer") << u"demo-viewer"_s << u"viewer"_s;
    }

    // Each account's profile names the club as its primary one, with an active membership in
    // the role the gate reads.
    void profiles()
    {
        QFETCH(QString, uid);
        QFETCH(QString, role);
        // Read straight from the emulator's store, bypassing the access rules, so the content is
        // checked apart from who may read it.
        const QJsonObject profile = _cloud.emulator().value(u"users/"_s + uid).toObject();
        QCOMPARE(profile.value(u"uid"_s).toString(), uid);
        QVERIFY(profile.value(u"email"_s).toString().endsWith(u"@demo-scoriva.test"_s));
        QCOMPARE(profile.value(u"primaryClubId"_s).toString(), club);
        // Memberships are keyed by club id, so the club's entry is looked up under the same id it
        // repeats in clubId.
        const QJsonObject membership = profile.value(u"memberships"_s)[club].toObject();
        QCOMPARE(membership.value(u"clubId"_s).toString(), club);
        QCOMPARE(membership.value(u"clubName"_s).toString(), u"Greenfield CC"_s);
        QCOMPARE(membership.value(u"role"_s).toString(), role);
        QCOMPARE(membership.value(u"status"_s).toString(), u"active"_s);
        // Only the user reads the profile.
        QCOMPARE(_cloud.send("GET", _cloud.url(u"users/"_s + uid)).status, 401);
        // The same path with the owner's own token is allowed, so the 401 above comes from the
        // missing token and not from a missing record.
        QCOMPARE(_cloud.send("GET", _cloud.url(u"users/"_s + uid, CloudEmulatorFixture::idToken(uid))).status, 200);
    }

    void accountsAreDistinct()
    {
        QSet<QString> emails;
        // Reads the seed file itself, not the emulator, so this checks the data as shipped. A
        // shared email would shrink the set below the user count, and the seed must hold exactly
        // three users.
        const QJsonObject users = demoSeed().value(u"users"_s).toObject();
        for (auto it = users.begin(); it != users.end(); ++it)
            emails.insert(it.value()[u"email"_s].toString());
        QCOMPARE(emails.size(), users.size());
        QCOMPARE(users.size(), 3);
    }

    // Three displays of the club, two free and one showing another match; the other club's
    // display is never listed.
    void clubDisplays()
    {
        Member scorer(_cloud, u"demo-scorer"_s);
        // The listing comes back in this order with empty match ids for the free displays. The
        // nets display already carries a league match id, which scorerSharesAndAssigns relies on
        // for its refusal.
        const QList<PcsDisplayDevice> devices = test::awaitTask(scorer.repository->devices(), 20000);
        QCOMPARE(devices,
                 (QList<PcsDisplayDevice>{
                     {u"display-clubhouse"_s, u"Clubhouse TV"_s, u""_s},
                     {u"display-pavilion"_s, u"Pavilion scoreboard"_s, u""_s},
                     {u"display-nets"_s, u"Scorebox by the nets"_s, u"league:greenfield-cc:2nd-xi-v-oakley"_s},
                 }));
        // The other club's display does exist in the store, so its absence from the list above
        // comes from filtering by owner and not from missing data.
        QCOMPARE(_cloud.emulator().value(u"displayDevices/display-riverside/ownerClubId"_s).toString(),
                 u"riverside-cc"_s);
    }

    void scorerSharesAndAssigns()
    {
        // Publishing first creates the club's main feed, which the assignment below then points
        // the display at.
        Member scorer(_cloud, u"demo-scorer"_s);
        QCOMPARE(failureOf(scorer.repository->publish(FeedRecord{.snapshot = score(44),
                                                                 .sourceStatus = u"live"_s,
                                                                 .theme = u"green"_s,
                                                                 .layout = u"detailed"_s,
                                                                 .scale = u"standard"_s})),
                 QString());
        // The second argument false claims the display; displayFollowsTheScorer passes true to
        // return it to idle.
        QCOMPARE(failureOf(scorer.repository->assign(u"display-pavilion"_s, false)), QString());
        // A display already showing another match is refused with this message instead of being
        // taken over.
        QCOMPARE(failureOf(scorer.repository->assign(u"display-nets"_s, false)),
                 u"Bad state: Release this display from its current match first."_s);
        // A display owned by another club is refused, even though the scorer can name it.
        QCOMPARE(failureOf(scorer.repository->assign(u"display-riverside"_s, false)),
                 u"Bad state: This display no longer belongs to your club."_s);
        // The successful assignment leaves the pavilion's currentMatchId set to the id of the
        // club's main feed.
        QCOMPARE(_cloud.emulator().value(u"displayDevices/display-pavilion/currentMatchId"_s).toString(),
                 u"pcs-pro:greenfield-cc:main"_s);
    }

    void viewerMayNotShare()
    {
        Member viewer(_cloud, u"demo-viewer"_s);
        const QString failure = failureOf(viewer.repository->publish(
            FeedRecord{.snapshot = score(1), .sourceStatus = u"live"_s, .theme = u"default"_s,
                       .layout = u"detailed"_s, .scale = u"standard"_s}));
        // A viewer's write is turned away by the access rules, so the failure text carries the
        // database's denial and not a repository check.
        QVERIFY2(failure.contains(u"Permission denied"_s), qPrintable(failure));
        // The refused publish leaves nothing at all under pcsProFeeds.
        QVERIFY(_cloud.emulator().value(u"pcsProFeeds"_s).isNull());
    }

    // The seeded logos are pictures the displays can draw; the administrator may replace them.
    void branding()
    {
        Member admin(_cloud, u"demo-admin"_s);
        const ScoreboardBranding seeded = test::awaitTask(admin.repository->branding(), 20000);
        for (const QString &url : {seeded.teamLogoDataUrl, seeded.sponsorLogoDataUrl}) {
            QVERIFY(url.startsWith(u"data:image/png;base64,"_s));
            // Decodes the base64 text after the first comma and parses it as PNG. A URL that is
            // not a real picture gives a null image, whose size fails the comparison.
            const QImage image = QImage::fromData(QByteArray::fromBase64(url.mid(url.indexOf(u',') + 1).toLatin1()), "PNG");
            QCOMPARE(image.size(), QSize(160, 100));
        }
        // The administrator keeps the team logo and clears the sponsor logo, and the write is
        // accepted.
        QCOMPARE(failureOf(admin.repository->saveBranding({seeded.teamLogoDataUrl, QString()})), QString());
        Member viewer(_cloud, u"demo-viewer"_s);
        // A picture, so that the write reaches the database (a removal of logos never read is
        // refused before any request).
        const QString refused = failureOf(viewer.repository->saveBranding({seeded.teamLogoDataUrl, QString()}));
        // The viewer's identical write reaches the database and is refused there, so the text is
        // the client's denial message for that request.
        QVERIFY2(refused.contains(u"Firebase denied this database request."_s), qPrintable(refused));
    }

    // What the page reads for the pavilion display, anonymously as a display does, once the
    // scorer shares and assigns it: the score in the feed's look, live over the stream, and
    // plainly stopped after the scorer stops.
    void displayFollowsTheScorer()
    {
        QJSEngine js;
        QVERIFY(!js.evaluate(QString::fromUtf8(emulator::displayLogicScript())).isError());
        // Builds the same input a display builds: the four records read anonymously, plus the
        // current time against which claim and feed expiries are compared.
        const auto view = [&] {
            QJSValue input = js.newObject();
            input.setProperty(u"displayId"_s, u"display-pavilion"_s);
            const auto read = [&](const QString &path) {
                // Sent without a token, as a display would, so these reads succeed only through
                // the demo rules' public paths.
                const HttpAnswer answer = _cloud.send("GET", _cloud.url(path));
                // The body is wrapped in brackets because QJsonDocument parses only an object or
                // an array. This way a null or scalar body still becomes a value, and null reaches
                // the script as null.
                return js.toScriptValue(QJsonDocument::fromJson("[" + answer.body + "]").array().first());
            };
            input.setProperty(u"device"_s, read(u"displayDevices/display-pavilion"_s));
            input.setProperty(u"claim"_s, read(u"displayClaims/display-pavilion"_s));
            input.setProperty(u"feed"_s, read(u"pcsProFeeds/greenfield-cc/main"_s));
            input.setProperty(u"branding"_s, read(u"pcsProBranding/greenfield-cc"_s));
            input.setProperty(u"now"_s, double(QDateTime::currentMSecsSinceEpoch()));
            return js.fromScriptValue<QJsonObject>(
                js.globalObject().property(u"DisplayLogic"_s).property(u"describe"_s).call({input}));
        };
        // Before any assignment, the seeded pavilion display is free.
        QCOMPARE(view().value(u"kind"_s).toString(), u"idle"_s);

        Member scorer(_cloud, u"demo-scorer"_s);
        QCOMPARE(failureOf(scorer.repository->assign(u"display-pavilion"_s, false)), QString());
        // Once claimed but with no feed yet, the page waits, and its footer mentions the claim's
        // expiry.
        QCOMPARE(view().value(u"kind"_s).toString(), u"waiting"_s);
        QVERIFY(view().value(u"footer"_s).toString().contains(u"claimed until"_s));

        // Opened after the assignment but before any publish, so the first put event carries null
        // data.
        test::EventStreamClient stream(_cloud.emulator().port(), "/pcsProFeeds/greenfield-cc/main.json");
        QVERIFY(stream.waitForEvents(1));
        QVERIFY(stream.events()[0].data[u"data"_s].isNull());

        QCOMPARE(failureOf(scorer.repository->publish(FeedRecord{.snapshot = score(44),
                                                                 .sourceStatus = u"live"_s,
                                                                 .theme = u"purple"_s,
                                                                 .layout = u"compact"_s,
                                                                 .scale = u"large"_s})),
                 QString());
        QJsonObject shown = view();
        QCOMPARE(shown.value(u"kind"_s).toString(), u"score"_s);
        QCOMPARE(shown.value(u"score"_s).toString(), u"44/2"_s);
        // The purple theme's figures colour, the same one drawsTheScoreInTheFeedsLook expects for
        // "purple".
        QCOMPARE(shown.value(u"palette"_s)[u"figures"_s].toString(), u"#B891FF"_s);
        QCOMPARE(shown.value(u"layout"_s).toString(), u"compact"_s);
        QCOMPARE(shown.value(u"scale"_s).toString(), u"large"_s);
        QVERIFY(shown.value(u"logos"_s)[u"team"_s].toString().startsWith(u"data:image/png;base64,"_s));
        // A live, unexpired feed carries no notice.
        QCOMPARE(shown.value(u"notice"_s).toString(), QString());

        // Each publish arrives on the open stream as its own event after the first one, in
        // publishing order: 44 here, then 48.
        QVERIFY(stream.waitForEvents(2));
        QCOMPARE(stream.events()[1].data[u"data"_s][u"snapshot"_s][u"runs"_s].toInt(), 44);
        QCOMPARE(failureOf(scorer.repository->publish(FeedRecord{.snapshot = score(48),
                                                                 .sourceStatus = u"live"_s,
                                                                 .theme = u"purple"_s,
                                                                 .layout = u"compact"_s,
                                                                 .scale = u"large"_s})),
                 QString());
        QVERIFY(stream.waitForEvents(3));
        QCOMPARE(stream.events()[2].data[u"data"_s][u"snapshot"_s][u"runs"_s].toInt(), 48);

        QCOMPARE(failureOf(scorer.repository->stop()), QString());
        // After stop, the page keeps the last published score and adds the stopped notice instead
        // of going blank.
        shown = view();
        QCOMPARE(shown.value(u"score"_s).toString(), u"48/2"_s);
        QCOMPARE(shown.value(u"noticeKind"_s).toString(), u"stopped"_s);
        QCOMPARE(shown.value(u"notice"_s).toString(), u"Sharing has stopped. This is the last score shared."_s);

        // Passing true releases the display, and the page goes back to idle.
        QCOMPARE(failureOf(scorer.repository->assign(u"display-pavilion"_s, true)), QString());
        QCOMPARE(view().value(u"kind"_s).toString(), u"idle"_s);
    }
};

QTEST_GUILESS_MAIN(DemoSeedTest)
#include "demo_seed_test.moc"
