// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// How the club's displays look, alone: theme, layout and text size in a temporary preference
// store, and the club's logos in the branding record of the local cloud emulator.
#include "common/repository_fixture.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"
#include "features/companion/presentation/companion_status.h"
#include "features/companion/presentation/display_appearance.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

// Builds the emulator's starting data: a branding record for club "club-1" under pcsProBranding,
// with the team and sponsor logos in the same two fields that logos() reads back.
QJsonObject brandingSeed(const QString &team, const QString &sponsor)
{
    return QJsonObject{
        {u"pcsProBranding"_s,
         QJsonObject{{u"club-1"_s, QJsonObject{{u"teamLogoDataUrl"_s, team},
                                               {u"sponsorLogoDataUrl"_s, sponsor}}}}}};
}

// The appearance of club "club-1", with its notifications counted.
class AppearanceFixture : public CompanionPartFixture
{
public:
    using CompanionPartFixture::CompanionPartFixture;

    // The logos the cloud holds: team, sponsor.
    [[nodiscard]] QStringList logos() const
    {
        // A field the record lacks reads as an empty string here, so a logo that was never set and
        // one that was removed both compare equal to QString().
        const QJsonObject record = repo.stored(u"pcsProBranding/club-1"_s).toObject();
        return QStringList{record[u"teamLogoDataUrl"_s].toString(),
                           record[u"sponsorLogoDataUrl"_s].toString()};
    }

    // Members are built in the order they are declared, so the appearance exists before the three
    // spies that watch it are made.
    DisplayAppearance appearance{*repository, status, preferences};
    // changed counts real changes of theme, layout or scale; set counts every accepted pick,
    // repeats included; branding counts changes of the held logos.
    QSignalSpy changed{&appearance, &DisplayAppearance::appearanceChanged};
    QSignalSpy set{&appearance, &DisplayAppearance::appearanceSet};
    QSignalSpy branding{&appearance, &DisplayAppearance::brandingChanged};
};

} // namespace

class DisplayAppearanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode sends QStandardPaths to test folders, so preferences written here stay out of the
    // user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void startsWithTheDefaults()
    {
        AppearanceFixture f;
        // The default of each setting is the first entry of its list: "default" for the theme,
        // "detailed" for the layout, "standard" for the scale.
        QCOMPARE(f.appearance.theme(), DisplayAppearance::themes().first());
        QCOMPARE(f.appearance.theme(), u"default"_s);
        QCOMPARE(f.appearance.layout(), u"detailed"_s);
        QCOMPARE(f.appearance.scale(), u"standard"_s);
        QCOMPARE(DisplayAppearance::layouts().first(), u"detailed"_s);
        QCOMPARE(DisplayAppearance::scales().first(), u"standard"_s);
        QVERIFY(f.appearance.teamLogoDataUrl().isEmpty());
        QVERIFY(f.appearance.sponsorLogoDataUrl().isEmpty());
        QVERIFY(!f.appearance.savingBranding());
    }

    void rememberedAppearance_data()
    {
        QTest::addColumn<QString>("storedTheme");
        QTest::addColumn<QString>("storedLayout");
        QTest::addColumn<QString>("storedScale");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("scale");
        // Each row stores three raw texts and expects either those texts or, when any of them is
        // outside its list, the default in its place.
        QTest::newRow("allowed values") << u"purple"_s << u"minimal"_s << u"large"_s
                                        << u"purple"_s << u"minimal"_s << u"large"_s;
        QTest::newRow("values outside the lists") << u"blue"_s << u"wide"_s << u"huge"_s
                                                  << u"default"_s << u"detailed"_s
                                                  << u"standard"_s;
        // Matching is exact: "Red" and "LARGE" fall back to the defaults even though they differ
        // only in case.
        QTest::newRow("case matters") << u"Red"_s << u"Compact"_s << u"LARGE"_s << u"default"_s
                                      << u"detailed"_s << u"standard"_s;
    }
    void rememberedAppearance()
    {
        QFETCH(QString, storedTheme);
        QFETCH(QString, storedLayout);
        QFETCH(QString, storedScale);
        AppearanceFixture f;
        f.preferences->setText(u"scoreboardTheme"_s, storedTheme);
        f.preferences->setText(u"scoreboardLayout"_s, storedLayout);
        f.preferences->setText(u"scoreboardScale"_s, storedScale);
        // restore reads the three preference keys directly; a fallback to the default is not
        // reported as a change.
        f.appearance.restore();
        QTEST(f.appearance.theme(), "theme");
        QTEST(f.appearance.layout(), "layout");
        QTEST(f.appearance.scale(), "scale");
        QCOMPARE(f.changed.size(), 0); // taken, not changed by the user
    }

    // A value in the list is taken and remembered together with the other two; any other
    // changes nothing.
    void appearanceValues_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("taken");
        QTest::newRow("theme") << u"theme"_s << u"monochrome"_s << true;
        QTest::newRow("theme outside") << u"theme"_s << u"blue"_s << false;
        QTest::newRow("layout") << u"layout"_s << u"compact"_s << true;
        QTest::newRow("layout outside") << u"layout"_s << u"Compact"_s << false;
        QTest::newRow("scale") << u"scale"_s << u"large"_s << true;
        // The empty string counts as outside the list, so it is refused like any other unknown
        // value.
        QTest::newRow("scale outside") << u"scale"_s << QString() << false;
    }
    void appearanceValues()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, taken);
        AppearanceFixture f;
        if (field == u"theme"_s)
            f.appearance.setTheme(value);
        else if (field == u"layout"_s)
            f.appearance.setLayout(value);
        else
            f.appearance.setScale(value);
        // The preference key is derived from the field name, for example "layout" gives
        // "scoreboardLayout".
        const QString key = u"scoreboard"_s + field.left(1).toUpper() + field.mid(1);
        // The value is read through Qt's property system by its field name, so each row's field
        // must name a property of DisplayAppearance.
        QCOMPARE(f.appearance.property(field.toUtf8().constData()).toString() == value, taken);
        QCOMPARE(f.preferences->text(key).has_value(), taken);
        QCOMPARE(f.changed.size(), taken ? 1 : 0);
        QCOMPARE(f.set.size(), taken ? 1 : 0);
        if (!taken)
            return;
        // Once one value is taken, all three keys hold the current values, including the two that
        // were not picked.
        QCOMPARE(f.preferences->text(u"scoreboardTheme"_s), f.appearance.theme());
        QCOMPARE(f.preferences->text(u"scoreboardLayout"_s), f.appearance.layout());
        QCOMPARE(f.preferences->text(u"scoreboardScale"_s), f.appearance.scale());
    }

    // The same value picked again changes nothing, but is set again (the feed is then written
    // again at once).
    void sameValueIsSetAgain()
    {
        AppearanceFixture f;
        f.appearance.setTheme(u"green"_s);
        f.appearance.setTheme(u"green"_s);
        QCOMPARE(f.changed.size(), 1);
        QCOMPARE(f.set.size(), 2);
        QCOMPARE(f.preferences->text(u"scoreboardTheme"_s), u"green"_s);
    }

    // The logos are read from the cloud; a branding that cannot be read leaves them as they
    // are, unseen.
    void loadsTheBranding_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("read") << false;
        QTest::newRow("cannot be read") << true;
    }
    void loadsTheBranding()
    {
        QFETCH(bool, fails);
        AppearanceFixture f(brandingSeed(u"data:image/png;base64,AA=="_s,
                                         u"data:image/png;base64,BB=="_s));
        // Only the next request under pcsProBranding fails, so the load below fails while the
        // second load succeeds.
        if (fails)
            f.repo.cloud.emulator().failNextRequests(1, 503, "{\"error\":\"busy\"}",
                                                     "application/json", u"pcsProBranding"_s);
        awaitTask(f.appearance.loadBranding());
        QCOMPARE(f.appearance.teamLogoDataUrl(), fails ? QString() : u"data:image/png;base64,AA=="_s);
        QCOMPARE(f.appearance.sponsorLogoDataUrl(),
                 fails ? QString() : u"data:image/png;base64,BB=="_s);
        QCOMPARE(f.branding.size(), fails ? 0 : 1);
        // A branding read that fails leaves the status line as it was when the companion started.
        QCOMPARE(f.status.text(), u"Starting companion…"_s);
        // Read again: news only when the logos differ from those held.
        awaitTask(f.appearance.loadBranding());
        QCOMPARE(f.appearance.teamLogoDataUrl(), u"data:image/png;base64,AA=="_s);
        QCOMPARE(f.branding.size(), 1);
    }

    void brandingSaves()
    {
        AppearanceFixture f;
        awaitTask(f.appearance.loadBranding());
        // The returned task is held without being awaited, so savingBranding() can be checked
        // while the save is still running.
        auto saving = f.appearance.setTeamLogo(u"data:image/png;base64,TEAM"_s);
        QVERIFY(f.appearance.savingBranding());
        QCOMPARE(f.branding.size(), 1);
        // A second save started while one is under way finishes without effect: the sponsor logo
        // stays empty, both here and in the cloud.
        awaitTask(f.appearance.setSponsorLogo(u"data:image/png;base64,DROPPED"_s)); // dropped silently
        awaitTask(std::move(saving));
        QVERIFY(!f.appearance.savingBranding());
        QCOMPARE(f.branding.size(), 2);
        QCOMPARE(f.status.text(), u"Display branding saved."_s);
        QCOMPARE(f.status.kind(), StatusKind::Ready);
        QCOMPARE(f.appearance.teamLogoDataUrl(), u"data:image/png;base64,TEAM"_s);
        QVERIFY(f.appearance.sponsorLogoDataUrl().isEmpty());
        QCOMPARE(f.logos(), (QStringList{u"data:image/png;base64,TEAM"_s, QString()}));

        // The next request is refused; the save fails with the database's own words after the
        // prefix, and the held sponsor logo stays empty.
        f.repo.refuseNextRequest();
        awaitTask(f.appearance.setSponsorLogo(u"data:image/png;base64,SPONSOR"_s));
        QCOMPARE(f.status.text(), QString(u"Could not save display branding: "_s + databaseDenied));
        QCOMPARE(f.status.kind(), StatusKind::Failure);
        QVERIFY(f.appearance.sponsorLogoDataUrl().isEmpty());
        QCOMPARE(f.appearance.teamLogoDataUrl(), u"data:image/png;base64,TEAM"_s);
        QVERIFY(!f.appearance.savingBranding());

        // An empty string removes the team logo; the sponsor logo, already empty, stays so.
        awaitTask(f.appearance.setTeamLogo(QString())); // removes the team logo, keeps the sponsor's
        QVERIFY(f.appearance.teamLogoDataUrl().isEmpty());
        QCOMPARE(f.logos(), (QStringList{QString(), QString()}));
    }

    // Saving one logo never blanks the other: not when another companion changed it meanwhile,
    // and not when the branding could not be loaded.
    void theOtherLogoSurvivesASave()
    {
        const QJsonObject seed = brandingSeed(u"T1"_s, u"S1"_s);
        {
            AppearanceFixture f(seed);
            awaitTask(f.appearance.loadBranding());
            // The cloud's sponsor logo changes after the load, so the companion still holds S1
            // while the cloud holds S2.
            f.repo.cloud.emulator().setValue(u"pcsProBranding/club-1/sponsorLogoDataUrl"_s, u"S2"_s);
            // The saved record keeps S2, not the S1 held here, so the save does not write back a
            // stale copy of the other logo.
            awaitTask(f.appearance.setTeamLogo(u"T2"_s));
            QCOMPARE(f.status.text(), u"Display branding saved."_s);
            QCOMPARE(f.logos(), (QStringList{u"T2"_s, u"S2"_s}));
        }
        {
            AppearanceFixture f(seed);
            // This load fails, so the companion holds no logos while the cloud still has T1 and
            // S1.
            f.repo.cloud.emulator().failNextRequests(1, 503, "{\"error\":\"busy\"}",
                                                     "application/json", u"pcsProBranding"_s);
            awaitTask(f.appearance.loadBranding());
            QVERIFY(f.appearance.sponsorLogoDataUrl().isEmpty()); // not loaded
            awaitTask(f.appearance.setTeamLogo(u"T2"_s));
            QCOMPARE(f.status.text(), u"Display branding saved."_s);
            // Even though the sponsor logo was never loaded, the team save leaves S1 in place.
            QCOMPARE(f.logos(), (QStringList{u"T2"_s, u"S1"_s}));
            // Removing a logo is refused while the logos are unknown; the status text explains
            // why, and the cloud is left unchanged.
            awaitTask(f.appearance.setSponsorLogo(QString())); // which logo would this remove? refused
            QCOMPARE(f.status.text(),
                     u"Could not save display branding: The club's logos have not been loaded "
                     u"yet, so no logo was removed. Restart Scoriva Dudu once the internet "
                     u"connection works."_s);
            QCOMPARE(f.logos(), (QStringList{u"T2"_s, u"S1"_s}));
            // Removing the team logo is allowed because this companion saved that logo itself; S1
            // remains.
            awaitTask(f.appearance.setTeamLogo(QString())); // the team logo this companion saved: removed
            QCOMPARE(f.logos(), (QStringList{QString(), u"S1"_s}));
        }
    }
};

// Runs the test class under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(DisplayAppearanceTest)
#include "display_appearance_test.moc"
