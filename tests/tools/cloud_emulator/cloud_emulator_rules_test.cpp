// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Access to the local cloud under the demo rules and the default rules, with ID tokens of the
// Firebase Auth emulator's shape.
#include "common/cloud_emulator_fixture.h"
#include "core/errors.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::CloudEmulatorFixture;

namespace {

// The club name is the club id in capitals. The status member is left out when empty, and the rows
// treat that like an active membership: "Editor" has no status and still publishes.
QJsonObject membership(const QString &club, const QString &role, const QString &status = QString())
{
    QJsonObject value{{u"clubId"_s, club}, {u"clubName"_s, club.toUpper()}, {u"role"_s, role}};
    if (!status.isEmpty())
        value.insert(u"status"_s, status);
    return value;
}

// A profile with a fixed email and the given memberships keyed by club id.
QJsonObject profile(const QJsonObject &memberships)
{
    return QJsonObject{{u"email"_s, u"someone@example.org"_s}, {u"memberships"_s, memberships}};
}

// Role spellings vary in case ("Editor", "ADMIN", "viewer"), and the rows expect them to be
// compared case-insensitively. "suspended" holds an admin role with status "suspended". "super2"
// is superadmin of c2 only. Device d3 has no ownerClubId, so no club owns it.
QJsonObject seed()
{
    QJsonObject users;
    users.insert(u"editor"_s, profile({{u"c1"_s, membership(u"c1"_s, u"Editor"_s)}}));
    users.insert(u"admin"_s, profile({{u"c1"_s, membership(u"c1"_s, u"ADMIN"_s, u"Active"_s)}}));
    users.insert(u"viewer"_s, profile({{u"c1"_s, membership(u"c1"_s, u"viewer"_s)}}));
    users.insert(u"suspended"_s, profile({{u"c1"_s, membership(u"c1"_s, u"admin"_s, u"suspended"_s)}}));
    users.insert(u"scorer"_s, profile({{u"c1"_s, membership(u"c1"_s, u"scorer"_s)}}));
    users.insert(u"super2"_s, profile({{u"c2"_s, membership(u"c2"_s, u"superadmin"_s)}}));
    QJsonObject devices;
    devices.insert(u"d1"_s, QJsonObject{{u"ownerClubId"_s, u"c1"_s}, {u"friendlyName"_s, u"One"_s}});
    devices.insert(u"d2"_s, QJsonObject{{u"ownerClubId"_s, u"c2"_s}, {u"friendlyName"_s, u"Two"_s}});
    devices.insert(u"d3"_s, QJsonObject{{u"friendlyName"_s, u"Unpaired"_s}});
    return QJsonObject{{u"users"_s, users},
                       {u"displayDevices"_s, devices},
                       {u"pcsProFeeds"_s, QJsonObject{{u"c1"_s, QJsonObject{{u"main"_s, QJsonObject{{u"sequence"_s, 1}}}}}}}};
}

} // namespace

class CloudEmulatorRulesTest : public QObject
{
    Q_OBJECT

    CloudEmulatorFixture _cloud;

    // The token of a user: "" for none, "expired:" and "foreign:" prefixes for bad tokens.
    static QString tokenOf(const QString &who)
    {
        // An empty name gives no token, so the request goes out anonymously.
        if (who.isEmpty())
            return QString();
        if (who.startsWith(u"expired:"_s))
            return CloudEmulatorFixture::idToken(who.mid(8), -10);
        if (who.startsWith(u"foreign:"_s))
            return CloudEmulatorFixture::idToken(who.mid(8), 3600, u"another-project"_s);
        // Not shaped like a token at all.
        if (who == u"garbage"_s)
            return u"not-a-token"_s;
        return CloudEmulatorFixture::idToken(who);
    }

    // The text of a 401: a bad token is refused for itself, whatever the rules would say.
    static QByteArray refusalOf(const QString &who)
    {
        // These are the exact bytes of the emulator's pretty-printed JSON error, including the
        // two-space indent and trailing newline, so any change in formatting fails these rows.
        if (who.startsWith(u"expired:"_s))
            return "{\n  \"error\" : \"Auth token is expired\"\n}\n";
        if (who.startsWith(u"foreign:"_s) || who == u"garbage"_s)
            return "{\n  \"error\" : \"Could not parse auth token.\"\n}\n";
        // Anonymous callers and valid tokens the rules deny both get this text.
        return "{\n  \"error\" : \"Permission denied\"\n}\n";
    }

private Q_SLOTS:
    // Runs after every row, so each row starts from a fresh seed() and never sees a write made by
    // the row before.
    void cleanup() { _cloud.stop(); }

    void demoRules_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // Differs from the seeded sequence 1, so an accepted PUT has something to change.
        const QByteArray record("{\"sequence\":2}");
        QTest::newRow("anyone reads a feed") << QString() << QByteArray("GET") << u"pcsProFeeds/c1/main"_s << QByteArray() << 200;
        QTest::newRow("anyone lists displays") << QString() << QByteArray("GET") << u"displayDevices"_s << QByteArray() << 200;
        QTest::newRow("anyone reads claims") << QString() << QByteArray("GET") << u"displayClaims/d1"_s << QByteArray() << 200;
        QTest::newRow("anyone reads branding") << QString() << QByteArray("GET") << u"pcsProBranding/c1"_s << QByteArray() << 200;
        // An empty path addresses the root of the database.
        QTest::newRow("nobody reads the root") << u"editor"_s << QByteArray("GET") << QString() << QByteArray() << 401;
        QTest::newRow("nobody reads all users") << u"editor"_s << QByteArray("GET") << u"users"_s << QByteArray() << 401;
        QTest::newRow("a user reads their profile") << u"editor"_s << QByteArray("GET") << u"users/editor"_s << QByteArray() << 200;
        QTest::newRow("not another's profile") << u"viewer"_s << QByteArray("GET") << u"users/editor"_s << QByteArray() << 401;
        QTest::newRow("not anonymously") << QString() << QByteArray("GET") << u"users/editor"_s << QByteArray() << 401;
        QTest::newRow("nobody writes a profile") << u"editor"_s << QByteArray("PUT") << u"users/editor/memberships/c2"_s << QByteArray("{\"role\":\"admin\"}") << 401;
        QTest::newRow("editor publishes") << u"editor"_s << QByteArray("PUT") << u"pcsProFeeds/c1/main"_s << record << 200;
        QTest::newRow("admin in capitals publishes") << u"admin"_s << QByteArray("PUT") << u"pcsProFeeds/c1/main"_s << record << 200;
        QTest::newRow("viewer may not") << u"viewer"_s << QByteArray("PUT") << u"pcsProFeeds/c1/main"_s << record << 401;
        QTest::newRow("unknown role may not") << u"scorer"_s << QByteArray("PUT") << u"pcsProFeeds/c1/main"_s << record << 401;
        QTest::newRow("suspended admin may not") << u"suspended"_s << QByteArray("PUT") << u"pcsProFeeds/c1/main"_s << record << 401;
        QTest::newRow("superadmin of another club may not") << u"super2"_s << QByteArray("PUT") << u"pcsProFeeds/c1/main"_s << record << 401;
        QTest::newRow("superadmin of the club") << u"super2"_s << QByteArray("PUT") << u"pcsProFeeds/c2/main"_s << record << 200;
        QTest::newRow("anonymous may not") << QString() << QByteArray("PUT") << u"pcsProFeeds/c1/main"_s << record << 401;
        QTest::newRow("expired token may not") << u"expired:editor"_s << QByteArray("PUT") << u"pcsProFeeds/c1/main"_s << record << 401;
        QTest::newRow("other project's token may not") << u"foreign:editor"_s << QByteArray("PUT") << u"pcsProFeeds/c1/main"_s << record << 401;
        // A token that cannot be parsed is refused even where anonymous reads succeed.
        QTest::newRow("garbage token may not even read public") << u"garbage"_s << QByteArray("GET") << u"pcsProFeeds/c1/main"_s << QByteArray() << 401;
        // The editor may write pcsProFeeds/c1/main but not the parent that holds every club's
        // feed.
        QTest::newRow("nobody writes all feeds") << u"editor"_s << QByteArray("PUT") << u"pcsProFeeds"_s << QByteArray("{}") << 401;
        QTest::newRow("editor writes branding") << u"editor"_s << QByteArray("PUT") << u"pcsProBranding/c1"_s << QByteArray("{\"homeLogo\":\"x\"}") << 200;
        // d1 is owned by c1, the editor's club; d2 belongs to c2 and d3 to no club.
        QTest::newRow("editor claims own display") << u"editor"_s << QByteArray("PUT") << u"displayClaims/d1"_s << QByteArray("{\"displayId\":\"d1\"}") << 200;
        QTest::newRow("not another club's display") << u"editor"_s << QByteArray("PUT") << u"displayClaims/d2"_s << QByteArray("{\"displayId\":\"d2\"}") << 401;
        QTest::newRow("not an unpaired display") << u"editor"_s << QByteArray("PUT") << u"displayDevices/d3/currentMatchId"_s << QByteArray("\"m\"") << 401;
        // A PATCH at the root that sets several paths in one body. The next row shows it is all or
        // nothing: one denied path refuses it whole.
        QTest::newRow("editor assigns own display")
            << u"editor"_s << QByteArray("PATCH") << QString()
            << QByteArray("{\"displayClaims/d1\":{\"displayId\":\"d1\"},\"displayDevices/d1/currentMatchId\":\"pcs-pro:c1:main\"}") << 200;
        QTest::newRow("one denied path refuses the whole update")
            << u"editor"_s << QByteArray("PATCH") << QString()
            << QByteArray("{\"displayClaims/d1\":{\"displayId\":\"d1\"},\"displayDevices/d2/currentMatchId\":\"pcs-pro:c1:main\"}") << 401;
    }

    void demoRules()
    {
        QFETCH(QString, who);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        _cloud.start(seed(), CloudEmulatorFixture::demoRules());
        // The root etag serves as a fingerprint of all the data. A refused request must leave it
        // unchanged, and an accepted write must change it.
        const QByteArray before = _cloud.emulator().etag(QString());
        const HttpAnswer answer = _cloud.send(verb, _cloud.url(path, tokenOf(who)), body);
        QCOMPARE(answer.status, status);
        if (status == 401) {
            QCOMPARE(answer.body, refusalOf(who));
            QCOMPARE(_cloud.emulator().etag(QString()), before); // nothing written
        } else if (verb != "GET") {
            // Successful GETs are not checked against the etag; only writes must change it.
            QVERIFY(_cloud.emulator().etag(QString()) != before);
        }
    }

    void defaultRules_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("status");
        QTest::newRow("signed in reads") << u"anyone"_s << QByteArray("GET") << 200;
        QTest::newRow("signed in writes") << u"anyone"_s << QByteArray("PUT") << 200;
        QTest::newRow("anonymous may not read") << QString() << QByteArray("GET") << 401;
        QTest::newRow("anonymous may not write") << QString() << QByteArray("PUT") << 401;
        QTest::newRow("expired may not read") << u"expired:anyone"_s << QByteArray("GET") << 401;
    }

    void defaultRules()
    {
        QFETCH(QString, who);
        QFETCH(QByteArray, verb);
        QFETCH(int, status);
        // No rules are given, so the default rules apply. Any valid token may read and write
        // anywhere; no token or an expired one gets 401.
        _cloud.start(seed());
        // A PUT needs a JSON body; "1" is a plain number.
        const QByteArray body = verb == "PUT" ? QByteArray("1") : QByteArray();
        QCOMPARE(_cloud.send(verb, _cloud.url(u"anything/at/all"_s, tokenOf(who)), body).status, status);
    }

    void demoFilesLoad()
    {
        // Loads the demo files in-process, without the executable, so a broken demo file fails
        // here with the parser's exception rather than as an exit code.
        emulator::CloudEmulator emulator;
        emulator.loadDataFile(QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_seed.json"));
        emulator.loadRulesFile(CloudEmulatorFixture::demoRules());
        QCOMPARE(emulator.value(u"users/demo-scorer/memberships/greenfield-cc/role"_s), QJsonValue(u"editor"_s));
    }

    // The demo's rules index the displays by owner, as the companions query them; nothing else.
    void demoRulesIndexTheDisplaysByOwner()
    {
        QFile file(CloudEmulatorFixture::demoRules());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto rules = emulator::AccessRules::fromJson(QJsonDocument::fromJson(file.readAll()).object());
        // indexes takes the parent path as segments plus the child key. Of the three pairs
        // checked, only ownerClubId under displayDevices is indexed.
        QVERIFY(rules.indexes({u"displayDevices"_s}, u"ownerClubId"_s));
        QVERIFY(!rules.indexes({u"displayDevices"_s}, u"friendlyName"_s));
        QVERIFY(!rules.indexes({u"displayClaims"_s}, u"ownerClubId"_s));
        // Default-constructed rules index nothing.
        QVERIFY(!emulator::AccessRules().indexes({u"displayDevices"_s}, u"ownerClubId"_s));
    }

    void badRulesAreRefused_data()
    {
        // Each row is a rules document that fromJson must refuse with FormatError. The rows cover:
        // no top-level "rules" list, a rule without "path", a read condition the parser does not
        // know, a member rules do not accept, an .indexOn that is a number, and an index naming
        // "/", which is no key.
        QTest::addColumn<QByteArray>("rules");
        QTest::newRow("no list") << QByteArray("{}");
        QTest::newRow("no path") << QByteArray("{\"rules\":[{\"read\":true}]}");
        QTest::newRow("unknown condition") << QByteArray("{\"rules\":[{\"path\":\"a\",\"read\":\"sometimes\"}]}");
        QTest::newRow("unknown member") << QByteArray("{\"rules\":[{\"path\":\"a\",\"validate\":true}]}");
        QTest::newRow("index not a text") << QByteArray("{\"rules\":[{\"path\":\"a\",\".indexOn\":3}]}");
        QTest::newRow("index of no key") << QByteArray("{\"rules\":[{\"path\":\"a\",\".indexOn\":[\"/\"]}]}");
    }

    void badRulesAreRefused()
    {
        QFETCH(QByteArray, rules);
        // The (void) discards the result; fromJson is called only for its throw.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)emulator::AccessRules::fromJson(
                                                  QJsonDocument::fromJson(rules).object()));
    }
};

QTEST_GUILESS_MAIN(CloudEmulatorRulesTest)
#include "cloud_emulator_rules_test.moc"
