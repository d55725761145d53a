// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The status card's scoreboard file, rendered offscreen with a real companion controller of club
// "club-1" on the local cloud emulator and a scripted file dialog: the path in use, "Choose file…"
// and "Find automatically".
#include "app/screens/card_host.h"
#include "app/screens/scripted_picker.h"
#include "companion/controller_fixture.h"
#include "features/companion/presentation/scoreboard_file_chooser.h"

#include <QJsonObject>
#include <QQmlEngineExtensionPlugin>
#include <QStandardPaths>

Q_IMPORT_QML_PLUGIN(Scoriva_AppPlugin)

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::CardHost;
using scoriva::test::ControllerFixture;
using scoriva::test::ScriptedPicker;
using scoriva::test::awaitTask;
using scoriva::test::waitUntil;

namespace {

struct StatusCardScene
{
    StatusCardScene()
    {
        fixture.writeScore(5);
        fixture.start();
        host = std::make_unique<CardHost>(
            u"StatusCard { controller: window.controller; clubName: \"Greenfield CC\" }"_s,
            QVariantMap{{u"controller"_s, QVariant::fromValue<QObject *>(fixture.controller.get())}});
        chooser = host->card->findChild<ScoreboardFileChooser *>();
        if (!chooser)
            throw std::runtime_error("the card has no scoreboard file chooser");
        chooser->setPicker(&picker);
        host->settle();
    }

    PcsProCompanionController &controller() { return *fixture.controller; }

    // Presses a button and waits until the choice and the read it leads to have ended.
    void pressAndSettle(const QString &button)
    {
        host->press(button);
        waitUntil([this] { return !chooser->choosing(); });
        fixture.settle();
        host->settle();
    }

    [[nodiscard]] bool showsButton(const QString &name) const
    {
        QQuickItem *button = host->control(name);
        return button && button->isVisible();
    }

    ControllerFixture fixture;
    std::unique_ptr<CardHost> host;
    ScoreboardFileChooser *chooser = nullptr;
    ScriptedPicker picker;
};

} // namespace

class StatusCardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        scoriva::test::prepareQuick();
    }

    // The status's kind decides its colour and icon; a failure's technical words come below it;
    // a display that lost the score is told beside the status, with a button that shows the
    // score there again.
    void statusKindDetailAndLostDisplay()
    {
        const QString feed = u"pcs-pro:club-1:main"_s;
        ControllerFixture fixture(QJsonObject{
            {u"displayDevices"_s,
             QJsonObject{{u"d-pavilion"_s, QJsonObject{{u"ownerClubId"_s, u"club-1"_s},
                                                       {u"friendlyName"_s, u"Pavilion"_s},
                                                       {u"currentMatchId"_s, feed}}}}}});
        fixture.writeScore(5);
        fixture.start();
        CardHost host(
            u"StatusCard { controller: window.controller; clubName: \"Greenfield CC\" }"_s,
            QVariantMap{{u"controller"_s, QVariant::fromValue<QObject *>(fixture.controller.get())}});
        PcsProCompanionController &c = *fixture.controller;
        awaitTask(c.feed()->start());
        host.settle();
        QVERIFY(!host.named(u"statusErrorIcon"_s)->isVisible());
        QVERIFY(!host.named(u"statusDetail"_s)->isVisible());

        // A new ball read between two checks of the feed (the file's watch reads it so): its
        // write fails, and the next check tries again.
        fixture.writeScore(6);
        fixture.repo.cloud.emulator().dropNextRequests(1, u"pcsProFeeds"_s);
        awaitTask(c.scoreFile()->read());
        fixture.settle();
        host.settle();
        QVERIFY(host.text(u"statusText"_s).startsWith(u"Can't reach the club's live feed."_s));
        QVERIFY(host.named(u"statusErrorIcon"_s)->isVisible());
        QVERIFY(host.named(u"statusDetail"_s)->isVisible());
        QCOMPARE(host.text(u"statusDetail"_s), u"("_s + c.statusDetail() + u")"_s);

        // Beside the status, not in its place (the display's event stream tells it at once).
        fixture.advance(10000);
        host.settle();
        QCOMPARE(host.text(u"statusText"_s), u"Sharing live from PCS Pro."_s);
        QVERIFY(!host.named(u"displayNotice"_s)->isVisible());
        fixture.repo.cloud.emulator().setValue(u"displayDevices/d-pavilion/currentMatchId"_s,
                                               QString());
        QTRY_VERIFY(!c.displays()->lostNotice().isEmpty());
        fixture.settle();
        host.settle();
        QCOMPARE(host.text(u"displayNotice"_s), u"Pavilion is no longer showing the score."_s);
        QVERIFY(host.named(u"displayNotice"_s)->isVisible());
        QCOMPARE(host.text(u"statusText"_s), u"Sharing live from PCS Pro."_s);
        QVERIFY(host.named(u"statusText"_s)->isVisible());
        const QString again = u"Show the score on Pavilion again"_s;
        QVERIFY(host.control(again) && host.control(again)->isVisible());
        host.press(again);
        waitUntil([&] { return c.displays()->lostDeviceId().isEmpty() && !c.busy(); });
        host.settle();
        QCOMPARE(host.text(u"statusText"_s), u"PCS Pro is now showing on Pavilion."_s);
        QVERIFY(!host.control(again) || !host.control(again)->isVisible());
        QVERIFY(!host.named(u"displayNotice"_s)->isVisible());
    }

    void choosesTheScoreboardFile()
    {
        StatusCardScene scene;
        QCOMPARE(scene.host->text(u"filePath"_s), scene.fixture.filePath);
        QVERIFY(scene.showsButton(u"Choose file…"_s));
        QVERIFY(!scene.showsButton(u"Find automatically"_s));

        // The chosen file is read at once, shown, and remembered.
        const QString chosen = scene.fixture.folder.filePath(u"match.xml"_s);
        QFile file(chosen);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(test::scoreboardXml(61));
        file.close();
        scene.picker.answers = {chosen};
        scene.pressAndSettle(u"Choose file…"_s);
        QCOMPARE(scene.picker.filters.size(), 1);
        QCOMPARE(scene.picker.filters.constFirst().label, u"PCS Pro scoreboard"_s);
        QCOMPARE(scene.picker.filters.constFirst().extensions, QStringList{u"xml"_s});
        QCOMPARE(scene.host->text(u"filePath"_s), chosen);
        QCOMPARE(scene.controller().score()->snapshot()->runs, 61);
        QCOMPARE(scene.host->text(u"statusText"_s), u"PCS Pro connected. Ready to share."_s);
        QCOMPARE(scene.fixture.preferences->text(u"pcsProScoreboardFile"_s), chosen);
        QVERIFY(scene.showsButton(u"Find automatically"_s));

        // A cancelled dialog changes nothing.
        scene.picker.answers = {std::nullopt};
        scene.pressAndSettle(u"Choose file…"_s);
        QCOMPARE(scene.picker.filters.size(), 2);
        QCOMPARE(scene.host->text(u"filePath"_s), chosen);
        QVERIFY(scene.showsButton(u"Find automatically"_s));

        // Back to the file where PCS Pro writes it.
        scene.pressAndSettle(u"Find automatically"_s);
        QCOMPARE(scene.host->text(u"filePath"_s), scene.fixture.filePath);
        QCOMPARE(scene.controller().score()->snapshot()->runs, 5);
        QCOMPARE(scene.fixture.preferences->text(u"pcsProScoreboardFile"_s), QString());
        QVERIFY(!scene.showsButton(u"Find automatically"_s));
        QCOMPARE(scene.picker.filters.size(), 2);
    }

    void fileControlsOnlyForPcsPro()
    {
        StatusCardScene scene;
        QVERIFY(scene.host->shows(u"scoreboardFileActions"_s));
        scene.controller().selectSource(CompanionScoreSource::playCricketBluetooth);
        scene.host->settle();
        QVERIFY(!scene.host->shows(u"filePath"_s));
        QVERIFY(!scene.host->shows(u"scoreboardFileActions"_s));
        scene.controller().selectSource(CompanionScoreSource::pcsPro);
        scene.host->settle();
        QVERIFY(scene.host->shows(u"scoreboardFileActions"_s));
    }

    // Starting the feed moves no button: the second click of a double click on "Start sharing"
    // lands on the same button, now disabled, and opens no file dialog while live; stopping moves
    // nothing either.
    void buttonsStayUnderThePointer()
    {
        StatusCardScene scene;
        const auto placeOf = [&](const QString &name) {
            QQuickItem *button = scene.host->control(name);
            return button ? button->mapRectToScene(QRectF(0, 0, button->width(), button->height())) : QRectF();
        };
        const QStringList buttons{u"Start sharing"_s, u"Stop sharing"_s, u"Choose file…"_s};
        QList<QRectF> before;
        for (const QString &name : buttons)
            before << placeOf(name);
        QVERIFY(!before.contains(QRectF()));

        const QPoint start = before.constFirst().center().toPoint();
        QTest::mouseClick(scene.host->window, Qt::LeftButton, Qt::NoModifier, start);
        waitUntil([&] { return scene.controller().sharing(); });
        scene.fixture.settle();
        scene.host->settle();
        QVERIFY(scene.host->text(u"lastSent"_s).trimmed().size() > 0);
        QList<QRectF> live;
        for (const QString &name : buttons)
            live << placeOf(name);
        QCOMPARE(live, before);

        QTest::mouseClick(scene.host->window, Qt::LeftButton, Qt::NoModifier, start);
        scene.host->settle();
        QVERIFY(!scene.chooser->choosing());
        QVERIFY(scene.picker.filters.isEmpty());
        QVERIFY(scene.controller().sharing());

        scene.host->press(u"Stop sharing"_s);
        waitUntil([&] { return !scene.controller().sharing(); });
        scene.fixture.settle();
        scene.host->settle();
        QList<QRectF> stopped;
        for (const QString &name : buttons)
            stopped << placeOf(name);
        QCOMPARE(stopped, before);
    }

    // A chosen file that cannot be read is shown with the failure, and the way back.
    void chosenFileThatIsGone()
    {
        StatusCardScene scene;
        const QString chosen = scene.fixture.folder.filePath(u"gone.xml"_s);
        scene.controller().scoreFile()->choose(chosen);
        scene.fixture.settle();
        scene.host->settle();
        QCOMPARE(scene.host->text(u"filePath"_s), chosen);
        QVERIFY(scene.host->text(u"statusText"_s).endsWith(u", path = '"_s + chosen + u'\''));
        QVERIFY(scene.showsButton(u"Find automatically"_s));
    }
};

QTEST_MAIN(StatusCardTest)
#include "status_card_test.moc"
