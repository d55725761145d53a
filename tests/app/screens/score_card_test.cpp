// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The score card rendered offscreen with a real companion controller of club "club-1" on the
// local cloud emulator: the appearance drop-downs, the logo editors with a scripted file dialog,
// the preview in every palette, layout and text size, and the sharing note.
#include "app/screens/card_host.h"
#include "app/screens/scripted_picker.h"
#include "companion/controller_fixture.h"
#include "screens/logo_chooser.h"

#include <QQmlEngineExtensionPlugin>

// Registers the app's QML types from the static plugin, so that CardHost can build a ScoreCard.
Q_IMPORT_QML_PLUGIN(Scoriva_AppPlugin)

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::awaitTask;
using scoriva::test::CardHost;
using scoriva::test::ControllerFixture;
using scoriva::test::ScriptedPicker;
using scoriva::test::waitUntil;

namespace {

// Demo images from the source tree, handed to the scripted picker as chosen files.
const QString teamLogoFile = QStringLiteral(SCORIVA_SOURCE_DIR "/assets/demo/greenfield_team_logo.png");
const QString sponsorLogoFile = QStringLiteral(SCORIVA_SOURCE_DIR "/assets/demo/acme_sponsor_logo.png");

// A PCS Pro scoreboard file of a chase: Eastfield 127/4 after 18.3 overs, with target and rates
// when `full`.
QByteArray chaseXml(bool full)
{
    // These six fields alone give a score (127/4) and overs "18.3": 18 completed overs plus 3
    // balls.
    QByteArray fields = "<field key=\"CurrentBattingTeamName\">Eastfield</field>"
                        "<field key=\"CurrentBowlingTeamName\">Westbrook</field>"
                        "<field key=\"InningsRuns\">127</field>"
                        "<field key=\"InningsWickets\">4</field>"
                        "<field key=\"InningsCompletedOvers\">18</field>"
                        "<field key=\"CurrentOverBallsCompleted\">3</field>";
    // With `full`, the target, the rates, both batters (the left one marked as striker) and the
    // bowler are added; these fill the tiles and the detail lines.
    if (full) {
        fields += "<field key=\"Target\">181</field>"
                  "<field key=\"CurrentRunRate\">6.86</field>"
                  "<field key=\"RequiredRunRate\">34.36</field>"
                  "<field key=\"LeftBatterName\">A. Patel</field>"
                  "<field key=\"LeftBatterScore\">45</field>"
                  "<field key=\"LeftBatterBalls\">38</field>"
                  "<field key=\"LeftBatStriker\">*</field>"
                  "<field key=\"RightBatterName\">J. O'Neill</field>"
                  "<field key=\"RightBatterScore\">12</field>"
                  "<field key=\"RightBatterBalls\">9</field>"
                  "<field key=\"CurrentBowlerName\">S. Khan</field>"
                  "<field key=\"CurrentBowlerRuns\">28</field>"
                  "<field key=\"CurrentBowlerWickets\">2</field>"
                  "<field key=\"CurrentBowlerOvers\">3.3</field>";
    }
    // The fields are wrapped in the nvplay/scoreboard elements of a scoreboard file.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nvplay><scoreboard>" + fields +
           "</scoreboard></nvplay>\n";
}

// Builds a fresh controller and card for each test. The card's LogoChooser gets the scripted
// picker in place of a real file dialog, and the card's snackbar signals are recorded for the
// checks.
struct ScoreCardScene
{
    ScoreCardScene()
    {
        fixture.start();
        // The QML expression binds the card to the controller passed in through the window's
        // `controller` property.
        host = std::make_unique<CardHost>(u"ScoreCard { controller: window.controller }"_s,
                                          QVariantMap{{u"controller"_s, QVariant::fromValue<QObject *>(
                                                                            fixture.controller.get())}});
        // The search covers all descendants of the card; the setup throws if the card has none,
        // since every logo test depends on it.
        chooser = host->card->findChild<LogoChooser *>();
        if (!chooser)
            throw std::runtime_error("the card has no logo chooser");
        // Must happen before any Choose or Replace press, or the real dialog would open.
        chooser->setPicker(&picker);
        // The spy counts each snackbar emission, with its text as the first argument.
        snackbars = std::make_unique<QSignalSpy>(host->card, SIGNAL(snackbar(QString, int)));
        host->settle();
    }

    PcsProCompanionController &controller() { return *fixture.controller; }

    // Throws on a short write. The fixture is advanced by 1000 and the card settled, so callers
    // can check the snapshot and the preview at once.
    void writeScoreboard(const QByteArray &xml)
    {
        QFile file(fixture.filePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
            throw std::runtime_error("cannot write the scoreboard file");
        file.close();
        fixture.advance(1000);
        host->settle();
    }

    // The preview's tiles, "label=value", in order.
    [[nodiscard]] QStringList tiles() const
    {
        // Rows kept hidden by the card are left out, so the list matches what is shown.
        QStringList shown;
        for (QQuickItem *tile : host->allNamed(u"previewTile"_s)) {
            if (tile->isVisible())
                shown << tile->property("label").toString() + u'=' + tile->property("value").toString();
        }
        return shown;
    }

    // Waits until the branding save has ended.
    void settleSave()
    {
        // Both conditions matter: the chooser may finish picking before the branding save begins
        // or ends.
        waitUntil([this] { return !chooser->choosing() && !controller().appearance()->savingBranding(); });
        host->settle();
    }

    ControllerFixture fixture;
    std::unique_ptr<CardHost> host;
    LogoChooser *chooser = nullptr;
    ScriptedPicker picker;
    std::unique_ptr<QSignalSpy> snackbars;
};

QColor colourAt(QQuickItem *item, const char *property)
{
    // Returns an invalid QColor when the property is missing or is not a colour.
    return item->property(property).value<QColor>();
}

} // namespace

class ScoreCardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { scoriva::test::prepareQuick(); }

    // One row per display palette, holding the expected panel, main-text and secondary colours of
    // the waiting preview.
    void waitingPreviewInEveryPalette_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QRgb>("panel");
        QTest::addColumn<QRgb>("main");
        QTest::addColumn<QRgb>("secondary");
        QTest::newRow("default") << u"default"_s << QRgb(0x0B1016) << QRgb(0xF9FDF2) << QRgb(0xB0B8D3);
        QTest::newRow("red") << u"red"_s << QRgb(0x17090B) << QRgb(0xFFF7F8) << QRgb(0xDFC0C4);
        QTest::newRow("green") << u"green"_s << QRgb(0x08160F) << QRgb(0xF3FFF7) << QRgb(0xB9D9C6);
        QTest::newRow("yellow") << u"yellow"_s << QRgb(0x171309) << QRgb(0xFFFDF4) << QRgb(0xD8CFAD);
        QTest::newRow("purple") << u"purple"_s << QRgb(0x100B1C) << QRgb(0xFBF8FF) << QRgb(0xC9BFDA);
        QTest::newRow("monochrome") << u"monochrome"_s << QRgb(0x050505) << QRgb(0xFFFFFF)
                                    << QRgb(0xC7C7C7);
    }

    void waitingPreviewInEveryPalette()
    {
        QFETCH(QString, theme);
        QFETCH(QRgb, panel);
        QFETCH(QRgb, main);
        QFETCH(QRgb, secondary);
        ScoreCardScene scene;
        // Set through the controller's appearance, not the drop-down; the drop-down is expected to
        // follow.
        scene.controller().appearance()->setTheme(theme);
        scene.host->settle();
        QQuickItem *preview = scene.host->named(u"scorePreview"_s);
        QCOMPARE(colourAt(preview, "color"), QColor::fromRgb(panel));
        const QColor border = preview->property("border").value<QObject *>()->property("color").value<QColor>();
        // The border uses the secondary colour at a quarter opacity: qRound(0.25·255) =
        // qRound(63.75) = 64.
        QCOMPARE(border.rgb(), QColor::fromRgb(secondary).rgb());
        QCOMPARE(border.alpha(), qRound(0.25 * 255));
        // No scoreboard has been written, so the preview shows its waiting line and neither the
        // score nor the sharing note.
        QVERIFY(scene.host->shows(u"previewWaiting"_s));
        QCOMPARE(scene.host->text(u"previewWaiting"_s), u"Waiting for a complete scoreboard score."_s);
        QCOMPARE(colourAt(scene.host->named(u"previewWaiting"_s), "color"), QColor::fromRgb(main));
        QVERIFY(!scene.host->shows(u"previewScore"_s));
        QVERIFY(!scene.host->shows(u"sharingNote"_s));
        // The drop-down shows the theme's label.
        const QStringList labels{u"Lumora"_s, u"Red"_s, u"Green"_s, u"Amber"_s, u"Purple"_s, u"Monochrome"_s};
        // The two lists run in parallel. For example, "yellow" sits at index 3 in the values, so
        // the label shown is "Amber".
        const QStringList values{u"default"_s, u"red"_s, u"green"_s, u"yellow"_s, u"purple"_s, u"monochrome"_s};
        QCOMPARE(scene.host->dropDown(u"Colour"_s)->property("displayText").toString(),
                 labels.at(values.indexOf(theme)));
    }

    // For each drop-down: its labels in order, the appearance property it sets, and the value that
    // one Down key should choose.
    void dropDownsCallTheSetters_data()
    {
        QTest::addColumn<QString>("dropDown");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("afterDown");
        QTest::newRow("Colour") << u"Colour"_s
                                << QStringList{u"Lumora"_s, u"Red"_s, u"Green"_s, u"Amber"_s,
                                               u"Purple"_s, u"Monochrome"_s}
                                << u"theme"_s << u"red"_s;
        QTest::newRow("Layout") << u"Layout"_s
                                << QStringList{u"Detailed"_s, u"Compact"_s, u"Minimal"_s}
                                << u"layout"_s << u"compact"_s;
        QTest::newRow("Text size") << u"Text size"_s << QStringList{u"Standard"_s, u"Large"_s}
                                   << u"scale"_s << u"large"_s;
    }

    void dropDownsCallTheSetters()
    {
        QFETCH(QString, dropDown);
        QFETCH(QStringList, labels);
        QFETCH(QString, property);
        QFETCH(QString, afterDown);
        ScoreCardScene scene;
        QQuickItem *box = scene.host->dropDown(dropDown);
        QVERIFY(box);
        QCOMPARE(box->property("count").toInt(), labels.size());
        for (int i = 0; i < labels.size(); ++i) {
            QString text;
            // textAt is called through the meta-object to read each label the box offers.
            QMetaObject::invokeMethod(box, "textAt", Q_RETURN_ARG(QString, text), Q_ARG(int, i));
            QCOMPARE(text, labels.at(i));
        }
        // Each box starts at its first entry, so a single Down press moves it to index 1.
        QCOMPARE(box->property("currentIndex").toInt(), 0);
        // Tab focus makes visualFocus true, and the Down key changes the box's current entry.
        box->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(box->property("visualFocus").toBool());
        QTest::keyClick(scene.host->window, Qt::Key_Down);
        // The setter runs during the key press itself, so the value is checked before settling.
        QCOMPARE(scene.controller().appearance()->property(qPrintable(property)).toString(), afterDown);
        scene.host->settle();
        QCOMPARE(box->property("displayText").toString(), labels.at(1));
        // The choice is remembered.
        QCOMPARE(scene.fixture.preferences->text(u"scoreboard"_s + property.left(1).toUpper() + property.mid(1)),
                 afterDown);
    }

    // The drop-downs' field and open list are drawn with their own background under every scene
    // graph; the tests draw with Qt Quick's software one, which cannot run Material's shader
    // shadows and would leave both see-through.
    void dropDownsDrawTheirFieldAndList()
    {
        ScoreCardScene scene;
        QQuickWindow *window = scene.host->window;
        QQuickItem *box = scene.host->dropDown(u"Colour"_s);
        QVERIFY(box);
        // Grabs the whole window on each call and maps the item's point to scene coordinates
        // scaled by the device pixel ratio.
        const auto drawnAt = [window](QQuickItem *item, QPointF at) {
            const QImage frame = window->grabWindow();
            const QPointF point = item->mapToScene(at) * frame.devicePixelRatio();
            return frame.pixelColor(point.toPoint());
        };
        // Allows up to 2 per colour channel to absorb rounding in rendering; alpha is not
        // compared.
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
                   std::abs(a.blue() - b.blue()) <= 2;
        };
        auto *field = box->property("background").value<QQuickItem *>();
        QVERIFY(field);
        const QColor fieldColour = field->property("color").value<QColor>();
        const QColor cardColour = scene.host->card->property("background").value<QQuickItem *>()
                                      ->property("color").value<QColor>();
        // If the field matched the card's colour, the drawn-pixel check below could pass even with
        // a see-through field.
        QVERIFY2(!near(fieldColour, cardColour), "the field's colour stands out from the card's");
        // Left of the text, halfway down.
        const QColor drawn = drawnAt(field, QPointF(4, field->height() / 2));
        QVERIFY2(near(drawn, fieldColour), qPrintable(drawn.name() + u" is not the field's "_s + fieldColour.name()));

        auto *list = box->property("popup").value<QObject *>();
        QVERIFY(list);
        QMetaObject::invokeMethod(list, "open");
        // QTRY_VERIFY keeps the event loop running until the popup reports that it is open.
        QTRY_VERIFY(list->property("opened").toBool());
        auto *listBackground = list->property("background").value<QQuickItem *>();
        QVERIFY(listBackground);
        const QColor listColour = listBackground->property("color").value<QColor>();
        // Just inside the list's right edge, past its outline, halfway down.
        const QColor drawnList = drawnAt(listBackground, QPointF(listBackground->width() - 4, listBackground->height() / 2));
        QVERIFY2(near(drawnList, listColour), qPrintable(drawnList.name() + u" is not the list's "_s + listColour.name()));
        // Closed again so the popup does not stay over the scene when it is torn down.
        QMetaObject::invokeMethod(list, "close");
    }

    // The tiles, and for "detailed" the batters and the bowler below them, as the displays draw
    // the layouts.
    void tilesFollowTheLayout_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<QStringList>("details");
        // "—" is what a tile shows when the file lacks that value.
        const QStringList full{u"Overs=18.3"_s, u"Target=181"_s, u"Run rate=6.86"_s, u"Required=34.36"_s};
        const QStringList none{u"Overs=18.3"_s, u"Target=—"_s, u"Run rate=—"_s, u"Required=—"_s};
        const QStringList players{u"A. Patel* 45 (38)   J. O'Neill 12 (9)"_s, u"S. Khan 2-28 (3.3)"_s};
        QTest::newRow("detailed") << u"detailed"_s << true << full << players;
        QTest::newRow("compact") << u"compact"_s << true << full << QStringList();
        QTest::newRow("minimal") << u"minimal"_s << true << QStringList{u"Overs=18.3"_s} << QStringList();
        QTest::newRow("detailed, nothing known") << u"detailed"_s << false << none << QStringList();
        QTest::newRow("compact, nothing known") << u"compact"_s << false << none << QStringList();
    }

    // PCS Pro's "LED fields only" file names no team: the preview shows the score without a
    // fixture line holding a lone "v" and without an empty team line.
    void ledFieldsOnlyShowsNoTeamLines()
    {
        // The sample file holds a score but names no team.
        ScoreCardScene scene;
        QFile led(QStringLiteral(SCORIVA_SOURCE_DIR "/tests/score_sources/data/led_fields_only.xml"));
        QVERIFY(led.open(QIODevice::ReadOnly));
        scene.writeScoreboard(led.readAll());
        QVERIFY(scene.controller().score()->hasSnapshot());
        QCOMPARE(scene.host->text(u"previewScore"_s), u"189/6"_s);
        QVERIFY(scene.host->shows(u"previewScore"_s));
        QVERIFY(!scene.host->shows(u"previewMatch"_s));
        QVERIFY(!scene.host->shows(u"previewBattingSide"_s));
        // Also checked while hidden: the match line must not hold the lone "v" either.
        QVERIFY(!scene.host->text(u"previewMatch"_s).contains(u" v"_s));

        // Named teams bring both lines back.
        scene.writeScoreboard(chaseXml(false));
        QVERIFY(scene.host->shows(u"previewMatch"_s));
        QCOMPARE(scene.host->text(u"previewMatch"_s), u"Eastfield v Westbrook"_s);
        QVERIFY(scene.host->shows(u"previewBattingSide"_s));
    }

    // The layout is set before the file is written, so the preview is built in that layout.
    void tilesFollowTheLayout()
    {
        QFETCH(QString, layout);
        QFETCH(bool, full);
        QFETCH(QStringList, tiles);
        QFETCH(QStringList, details);
        ScoreCardScene scene;
        scene.controller().appearance()->setLayout(layout);
        scene.writeScoreboard(chaseXml(full));
        QVERIFY(scene.controller().score()->hasSnapshot());
        QCOMPARE(scene.tiles(), tiles);
        QStringList shownDetails;
        for (QQuickItem *line : scene.host->allNamed(u"previewDetail"_s)) {
            if (line->isVisible())
                shownDetails << line->property("text").toString();
        }
        QCOMPARE(shownDetails, details);
        QVERIFY(!scene.host->shows(u"previewWaiting"_s));
        QCOMPARE(scene.host->text(u"previewMatch"_s), u"Eastfield v Westbrook"_s);
        QCOMPARE(scene.host->text(u"previewBattingSide"_s), u"Eastfield"_s);
        QCOMPARE(scene.host->text(u"previewScore"_s), u"127/4"_s);
        // The default palette is in use, so every tile, shown or not, has this width and colour.
        for (QQuickItem *tile : scene.host->allNamed(u"previewTile"_s)) {
            QCOMPARE(tile->width(), 112.0);
            QCOMPARE(colourAt(tile, "color"), QColor::fromRgb(0x131A22));
        }
        // No logo has been chosen, so the logo row stays hidden.
        QVERIFY(!scene.host->shows(u"previewLogos"_s));
    }

    void textSize_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<int>("sideSize");
        QTest::addColumn<int>("scoreSize");
        // Batting-side and score pixel sizes for each text size.
        QTest::newRow("standard") << u"standard"_s << 20 << 58;
        QTest::newRow("large") << u"large"_s << 24 << 72;
    }

    void textSize()
    {
        QFETCH(QString, scale);
        QFETCH(int, sideSize);
        QFETCH(int, scoreSize);
        ScoreCardScene scene;
        // The green palette is chosen so the score, match and side colours can be checked at the
        // same time.
        scene.controller().appearance()->setScale(scale);
        scene.controller().appearance()->setTheme(u"green"_s);
        scene.writeScoreboard(chaseXml(true));
        const QFont side = scene.host->named(u"previewBattingSide"_s)->property("font").value<QFont>();
        const QFont score = scene.host->named(u"previewScore"_s)->property("font").value<QFont>();
        QCOMPARE(side.pixelSize(), sideSize);
        QCOMPARE(side.weight(), QFont::DemiBold);
        QCOMPARE(score.pixelSize(), scoreSize);
        QCOMPARE(score.weight(), QFont::ExtraBold);
        QCOMPARE(side.family(), u"Oxanium"_s);
        QQuickItem *scoreText = scene.host->named(u"previewScore"_s);
        // lineHeight is compared exactly as a real.
        QCOMPARE(scoreText->property("lineHeight").toReal(), 1.05);
        QCOMPARE(colourAt(scoreText, "color"), QColor::fromRgb(0x63D98B));
        QCOMPARE(colourAt(scene.host->named(u"previewMatch"_s), "color"), QColor::fromRgb(0xB9D9C6));
        QCOMPARE(colourAt(scene.host->named(u"previewBattingSide"_s), "color"), QColor::fromRgb(0xF3FFF7));
    }

    // Goes through choose, cancel and remove with the team logo, checking the controls, the stored
    // branding and the snackbars at each step.
    void chooseReplaceAndRemoveLogos()
    {
        ScoreCardScene scene;
        scene.writeScoreboard(chaseXml(true));
        QQuickItem *team = scene.host->named(u"teamLogoEditor"_s);
        QCOMPARE(team->width(), 260.0);
        QList<QQuickItem *> choose{scene.host->control(u"Choose team logo"_s)};
        QVERIFY(choose.constFirst());
        QVERIFY(!scene.host->control(u"Remove team logo"_s)->isVisible());

        // The editors are disabled while the save runs.
        std::optional<bool> chooseEnabledWhileSaving;
        // The card is the connection's context, so the lambda disconnects when the card is
        // destroyed. Only the first change seen while saving is recorded.
        connect(&scene.controller(), &PcsProCompanionController::changed, scene.host->card, [&] {
            if (scene.controller().appearance()->savingBranding() && !chooseEnabledWhileSaving) {
                QQuickItem *any = scene.host->control(u"Choose sponsor logo"_s);
                chooseEnabledWhileSaving = any && any->isEnabled();
            }
        });
        // One answer is queued for the next pick.
        scene.picker.answers = {teamLogoFile};
        scene.host->press(choose.constFirst()); // the team logo's
        scene.settleSave();
        QCOMPARE(chooseEnabledWhileSaving, std::optional<bool>(false));
        // One filter is recorded per pick, so the count also tells how many times the dialog was
        // asked for.
        QCOMPARE(scene.picker.filters.size(), 1);
        QCOMPARE(scene.picker.filters.constFirst().label, u"Logo images"_s);
        QCOMPARE(scene.picker.filters.constFirst().extensions,
                 (QStringList{u"png"_s, u"jpg"_s, u"jpeg"_s, u"webp"_s}));
        QCOMPARE(scene.snackbars->count(), 1);
        QCOMPARE(scene.snackbars->at(0).at(0).toString(), u"Display branding saved."_s);
        // The chosen file is stored as a PNG data URL; the sponsor logo is untouched.
        QVERIFY(scene.controller().appearance()->teamLogoDataUrl().startsWith(u"data:image/png;base64,"_s));
        QVERIFY(scene.controller().appearance()->sponsorLogoDataUrl().isEmpty());
        // The cloud store holds the same data URL under the club's branding path.
        QCOMPARE(scene.fixture.repo.stored(u"pcsProBranding/club-1/teamLogoDataUrl"_s).toString(),
                 scene.controller().appearance()->teamLogoDataUrl());

        // The team editor offers Replace and Remove, the sponsor one still Choose.
        QVERIFY(scene.host->control(u"Replace team logo"_s)->isVisible());
        QVERIFY(scene.host->control(u"Remove team logo"_s)->isVisible());
        QVERIFY(scene.host->control(u"Choose sponsor logo"_s)->isVisible());
        // Once a logo exists, the Choose control is gone entirely rather than hidden.
        QVERIFY(!scene.host->control(u"Choose team logo"_s));
        const QList<QQuickItem *> pictures = scene.host->allNamed(u"logoPreview"_s);
        QCOMPARE(pictures.size(), 2);
        QVERIFY(pictures.at(0)->property("valid").toBool());
        QVERIFY(scene.host->shows(u"previewLogos"_s));
        const QList<QQuickItem *> previewLogos = scene.host->allNamed(u"previewLogo"_s);
        QCOMPARE(previewLogos.size(), 2);
        // The team logo box is 1.6 times as wide as it is tall: 86.4×54.
        QCOMPARE(previewLogos.at(0)->size(), QSizeF(54 * 1.6, 54)); // the team logo
        QCOMPARE(previewLogos.at(1)->size(), QSizeF(54, 54));       // none: an empty box

        // Cancelling the dialog changes nothing and says nothing.
        scene.picker.answers = {std::nullopt};
        const QString before = scene.controller().appearance()->teamLogoDataUrl();
        scene.host->press(u"Replace team logo"_s);
        scene.settleSave();
        // The second entry shows the dialog was asked for again, even though nothing was chosen.
        QCOMPARE(scene.picker.filters.size(), 2);
        QCOMPARE(scene.snackbars->count(), 1);
        QCOMPARE(scene.controller().appearance()->teamLogoDataUrl(), before);

        // Remove saves the branding without the logo and says nothing.
        scene.host->press(u"Remove team logo"_s);
        scene.settleSave();
        waitUntil([&scene] { return scene.controller().appearance()->teamLogoDataUrl().isEmpty(); });
        scene.settleSave();
        // Still one snackbar: neither the cancel nor the remove added one.
        QCOMPARE(scene.snackbars->count(), 1);
        QVERIFY(!scene.host->shows(u"previewLogos"_s));
        QVERIFY(!scene.host->control(u"Remove team logo"_s)->isVisible());
        QVERIFY(!scene.host->control(u"Replace team logo"_s)); // the editor offers Choose again
        QVERIFY(scene.host->control(u"Choose team logo"_s));
        QCOMPARE(scene.fixture.repo.stored(u"pcsProBranding/club-1/teamLogoDataUrl"_s).toString(),
                 QString());
    }

    // A usable picture, a file that is not an image, and a path that cannot be opened. Each row
    // gives the snackbar's expected opening words.
    void sponsorLogoAndFailures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("snackbar");
        QTest::addColumn<bool>("saved");
        QTest::newRow("picture") << sponsorLogoFile << u"Display branding saved."_s << true;
        QTest::newRow("not a picture")
            << QStringLiteral(SCORIVA_SOURCE_DIR "/assets/samples/play_cricket_innings.log")
            << u"Choose a PNG, JPEG or WebP image."_s << false;
        // The message is compared by prefix, so only its opening text is fixed.
        QTest::newRow("missing file")
            << u"/nonexistent/logo.png"_s
            << u"FileSystemException: Cannot open file, path = '/nonexistent/logo.png'"_s << false;
    }

    void sponsorLogoAndFailures()
    {
        QFETCH(QString, file);
        QFETCH(QString, snackbar);
        QFETCH(bool, saved);
        ScoreCardScene scene;
        scene.picker.answers = {file};
        QQuickItem *sponsor = nullptr;
        // Ends with the last sponsor editor found.
        for (QQuickItem *item : scene.host->allNamed(u"sponsorLogoEditor"_s))
            sponsor = item;
        QVERIFY(sponsor);
        // The sponsor editor's Choose: the one inside the sponsor editor.
        QQuickItem *choose = nullptr;
        // A control with "Choose" text and a checkable property, searched depth-first, so the last
        // such control inside the editor is the one pressed.
        std::function<void(QQuickItem *)> look = [&](QQuickItem *item) {
            if (item->property("text").toString() == u"Choose" && item->property("checkable").isValid())
                choose = item;
            for (QQuickItem *child : item->childItems())
                look(child);
        };
        look(sponsor);
        QVERIFY(choose);
        scene.host->press(choose);
        scene.settleSave();
        QCOMPARE(scene.snackbars->count(), 1);
        QVERIFY2(scene.snackbars->at(0).at(0).toString().startsWith(snackbar),
                 qPrintable(scene.snackbars->at(0).at(0).toString()));
        // Only a successful save leaves a sponsor data URL; the team logo stays empty in every
        // row.
        QCOMPARE(scene.controller().appearance()->sponsorLogoDataUrl().isEmpty(), !saved);
        QVERIFY(scene.controller().appearance()->teamLogoDataUrl().isEmpty());
    }

    void undecodableLogoShowsAnEmptyBox()
    {
        ScoreCardScene scene;
        // The team logo is set straight through the appearance, with a data URL the preview cannot
        // decode.
        awaitTask(scene.controller().appearance()->setTeamLogo(u"data:image/png;base64,bm90IGEgcGljdHVyZQ=="_s));
        scene.writeScoreboard(chaseXml(true));
        QVERIFY(scene.host->shows(u"previewLogos"_s));
        QQuickItem *picture = scene.host->named(u"logoPreview"_s);
        QVERIFY(!picture->property("valid").toBool());
        // An undecodable logo falls back to an empty 58×58 box.
        QCOMPARE(picture->implicitWidth(), 58.0);
        QCOMPARE(picture->implicitHeight(), 58.0);
    }

    void sharingNote()
    {
        ScoreCardScene scene;
        scene.writeScoreboard(chaseXml(true));
        QVERIFY(!scene.host->shows(u"sharingNote"_s));
        // The feed is started and stopped directly, without the card's buttons; only the note's
        // visibility is under test.
        awaitTask(scene.controller().feed()->start());
        scene.host->settle();
        QVERIFY(scene.controller().sharing());
        QVERIFY(scene.host->shows(u"sharingNote"_s));
        QCOMPARE(scene.host->text(u"sharingNote"_s), u"Appearance changes are sent to the display immediately."_s);
        awaitTask(scene.controller().feed()->stop());
        scene.host->settle();
        QVERIFY(!scene.host->shows(u"sharingNote"_s));
    }

    void keyboardReachesEveryControl()
    {
        ScoreCardScene scene;
        // With no logos set, only the three drop-downs and the two Choose controls are in the tab
        // order, in this sequence.
        QCOMPARE(scene.host->tabOrder(),
                 (QStringList{u"Colour"_s, u"Layout"_s, u"Text size"_s, u"Choose team logo"_s, u"Choose sponsor logo"_s}));
    }
};

QTEST_MAIN(ScoreCardTest)
#include "score_card_test.moc"
