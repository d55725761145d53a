// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's display branding on its own: what is read, and what a save sends.
#include "common/repository_fixture.h"

#include "features/club_cloud/data/club_branding.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

// The branding of club "club-1".
struct BrandingFixture : RepositoryFixture
{
    // The seed is passed unchanged to RepositoryFixture. The default null value leaves the tests
    // without a stored branding record.
    explicit BrandingFixture(const QJsonValue &seed = QJsonValue()) : RepositoryFixture(seed) {}

    // This member is initialised after the RepositoryFixture base, so the transport and client it
    // takes from the fixture already exist.
    ClubBranding branding{makeTransport(), client.get(), u"club-1"_s};
};

// A non-object value, such as a record that was never stored, gives an empty object. Its members
// then read back as empty strings.
QJsonObject object(const QJsonValue &value)
{
    return value.toObject();
}

} // namespace

class ClubBrandingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readAndSave()
    {
        BrandingFixture f;
        // With nothing stored, read() gives a default-constructed ScoreboardBranding.
        QCOMPARE(awaitTask(f.branding.read()), ScoreboardBranding());
        awaitTask(f.branding.save({u"data:image/png;base64,AAA="_s, u"sponsor"_s}));
        f.clock += 10;
        // Ten clock units later, the team logo is saved as a null string. It is stored as an empty
        // string, and updatedAt moves to startClock + 10.
        awaitTask(f.branding.save({QString(), u"sponsor"_s}));
        QCOMPARE(f.stored(u"pcsProBranding/club-1"_s),
                 QJsonValue(QJsonObject{{u"ownerUid"_s, u"scorer-uid"_s},
                                        {u"teamLogoDataUrl"_s, QString()},
                                        {u"sponsorLogoDataUrl"_s, u"sponsor"_s},
                                        {u"updatedAt"_s, RepositoryFixture::startClock + 10}}));
        // The stored value has spaces around it. The read below expects it trimmed to "data:x".
        f.cloud.emulator().setValue(u"pcsProBranding/club-1/teamLogoDataUrl"_s,
                                    u"  data:x  "_s);
        QCOMPARE(awaitTask(f.branding.read()),
                 (ScoreboardBranding{u"data:x"_s, u"sponsor"_s}));
    }

    // A save writes only the logo that changed (with "updatedAt" and "ownerUid"), so the other
    // logo survives: whether or not the record was read, and whatever another companion saved
    // meanwhile.
    void brandingSavesOnlyTheChangedLogo_data()
    {
        QTest::addColumn<bool>("read");            // branding() succeeded first
        QTest::addColumn<QStringList>("passed");   // team, sponsor handed to saveBranding
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("stored");   // team, sponsor afterwards
        QTest::addColumn<QStringList>("written");  // the members the update wrote
        // This is the text a save returns when it would remove a logo without the record ever
        // having been read.
        const QString refused = u"The club's logos have not been loaded yet, so no logo was "
                                u"removed. Restart Scoriva Dudu once the internet connection works."_s;
        // The seeded record holds T1 and S1, and the sponsor becomes S9 after any read. Passing S1
        // as the sponsor is no change from what was read, so only the team logo is sent and S9
        // survives.
        QTest::newRow("read, team changed")
            << true << QStringList{u"T2"_s, u"S1"_s} << u"ok"_s << QStringList{u"T2"_s, u"S9"_s}
            << QStringList{u"teamLogoDataUrl"_s};
        // An empty sponsor differs from the S1 that was read, so it is written and overwrites the
        // S9 saved meanwhile.
        QTest::newRow("read, sponsor removed")
            << true << QStringList{u"T1"_s, QString()} << u"ok"_s << QStringList{u"T1"_s, QString()}
            << QStringList{u"sponsorLogoDataUrl"_s};
        QTest::newRow("read, nothing changed: nothing sent")
            << true << QStringList{u"T1"_s, u"S1"_s} << u"ok"_s << QStringList{u"T1"_s, u"S9"_s}
            << QStringList{};
        // Without a read there is nothing to compare against. A null sponsor then is not written
        // as a removal, so S9 stays.
        QTest::newRow("never read, team set: the sponsor is not blanked")
            << false << QStringList{u"T2"_s, QString()} << u"ok"_s << QStringList{u"T2"_s, u"S9"_s}
            << QStringList{u"teamLogoDataUrl"_s};
        QTest::newRow("never read, a removal: refused")
            << false << QStringList{QString(), QString()} << refused
            << QStringList{u"T1"_s, u"S9"_s} << QStringList{};
    }

    void brandingSavesOnlyTheChangedLogo()
    {
        QFETCH(bool, read);
        QFETCH(QStringList, passed);
        QFETCH(QString, result);
        QFETCH(QStringList, stored);
        QFETCH(QStringList, written);
        BrandingFixture f(QJsonObject{
            {u"pcsProBranding"_s,
             QJsonObject{{u"club-1"_s, QJsonObject{{u"ownerUid"_s, u"someone"_s},
                                                  {u"teamLogoDataUrl"_s, u"T1"_s},
                                                  {u"sponsorLogoDataUrl"_s, u"S1"_s},
                                                  {u"updatedAt"_s, 1}}}}}});
        // When the record is read first, that read supplies the logos the save compares against.
        if (read)
            QCOMPARE(awaitTask(f.branding.read()), (ScoreboardBranding{u"T1"_s, u"S1"_s}));
        // Another companion changes the sponsor logo meanwhile.
        f.cloud.emulator().setValue(u"pcsProBranding/club-1/sponsorLogoDataUrl"_s, u"S9"_s);
        // The seeding and the read are cleared, so `requests` holds only what the save sends.
        f.cloud.emulator().clearRequests();

        QCOMPARE(outcome(f.branding.save({passed[0], passed[1]})), result);
        const QJsonObject record = object(f.stored(u"pcsProBranding/club-1"_s));
        QCOMPARE((QStringList{record[u"teamLogoDataUrl"_s].toString(),
                              record[u"sponsorLogoDataUrl"_s].toString()}),
                 stored);
        const auto requests = f.cloud.emulator().requests();
        if (written.isEmpty()) {
            QVERIFY(requests.isEmpty());
            // When nothing is written, no request is sent and updatedAt keeps its seeded value of
            // 1.
            QCOMPARE(record[u"updatedAt"_s].toInteger(), 1);
            return;
        }
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("PATCH"));
        QStringList expectedKeys{u"pcsProBranding/club-1/ownerUid"_s,
                                 u"pcsProBranding/club-1/updatedAt"_s};
        for (const QString &member : written)
            expectedKeys << u"pcsProBranding/club-1/"_s + member;
        expectedKeys.sort();
        // The keys of the PATCH body are full paths. QJsonObject::keys() returns them sorted,
        // which is why the expected list is sorted too. For example, a changed team logo gives
        // ownerUid, teamLogoDataUrl and updatedAt under pcsProBranding/club-1/.
        QCOMPARE(QJsonDocument::fromJson(requests[0].body).object().keys(), expectedKeys);
        // The clock is not advanced in this test, so the save stamps startClock.
        QCOMPARE(record[u"updatedAt"_s].toInteger(), RepositoryFixture::startClock);
        QCOMPARE(record[u"ownerUid"_s].toString(), u"scorer-uid"_s);
    }

    void signedOut()
    {
        BrandingFixture f;
        f.auth.signOut();
        // Requests made while setting up the fixture and signing out are cleared, so the count
        // below shows the save sent nothing.
        f.cloud.emulator().clearRequests();
        QCOMPARE(outcome(f.branding.save({u"a"_s, u"b"_s})), u"Sign in before changing branding."_s);
        QCOMPARE(f.requestCount(), 0);
    }
};

// No GUI is needed: awaitTask only needs an event loop.
QTEST_GUILESS_MAIN(ClubBrandingTest)
#include "club_branding_test.moc"
