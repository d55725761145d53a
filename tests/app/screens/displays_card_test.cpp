// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The displays card, rendered offscreen with a real companion controller of club "club-1" on the
// local cloud emulator: its rows made only as they come into view, the list scrolling inside the
// card, the displays that show the feed first, and the state line of a display that another match
// holds.
#include "app/screens/card_host.h"
#include "companion/controller_fixture.h"

#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QStandardPaths>

Q_IMPORT_QML_PLUGIN(Scoriva_AppPlugin)

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::CardHost;
using scoriva::test::ControllerFixture;
using scoriva::test::waitUntil;

namespace {

const QString heldText = u"Showing another match. Release it in the Lumora app that put that match on it; "
                         "then it can show this score."_s;

// `count` displays of the club named "Screen 001", ...; "Screen 002" shows another match and
// "Screen 003" this computer's feed.
QJsonObject clubDisplays(int count)
{
    QJsonObject displays;
    for (int i = 1; i <= count; ++i) {
        const QString number = u"%1"_s.arg(i, 3, 10, QLatin1Char('0'));
        QString match;
        if (i == 2)
            match = u"league:greenfield-cc:2nd-xi-v-oakley"_s;
        else if (i == 3)
            match = u"pcs-pro:club-1:main"_s;
        displays.insert(u"d"_s + number, QJsonObject{{u"ownerClubId"_s, u"club-1"_s},
                                                      {u"friendlyName"_s, QString(u"Screen "_s + number)},
                                                      {u"currentMatchId"_s, match}});
    }
    return QJsonObject{{u"displayDevices"_s, displays}};
}

struct DisplaysCardScene
{
    explicit DisplaysCardScene(int displays) : fixture(clubDisplays(displays))
    {
        fixture.repo.indexDisplaysByOwner();
        fixture.start();
        waitUntil([&] { return fixture.controller->displays()->devices().size() == displays; });
        host = std::make_unique<CardHost>(
            u"DisplaysCard { controller: window.controller }"_s,
            QVariantMap{{u"controller"_s, QVariant::fromValue<QObject *>(fixture.controller.get())}});
        host->settle();
    }

    // "name | state line | button" of each row made, top to bottom.
    [[nodiscard]] QStringList rows() const
    {
        QList<QQuickItem *> made = host->allNamed(u"displayRow"_s);
        std::sort(made.begin(), made.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        QStringList texts;
        for (QQuickItem *row : std::as_const(made)) {
            if (!row->isVisible())
                continue; // kept for reuse
            QStringList parts;
            collectTexts(row, parts);
            texts << parts.join(u" | "_s);
        }
        return texts;
    }

    ControllerFixture fixture;
    std::unique_ptr<CardHost> host;

private:
    static void collectTexts(QQuickItem *item, QStringList &parts)
    {
        const QString name = item->objectName();
        if (name == u"displayButton"_s) {
            if (item->isVisible())
                parts << item->property("text").toString();
            return;
        }
        if (item->metaObject()->indexOfProperty("textStyle") >= 0) {
            parts << item->property("text").toString();
            return;
        }
        for (QQuickItem *child : item->childItems())
            collectTexts(child, parts);
    }
};

} // namespace

class DisplaysCardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        scoriva::test::prepareQuick();
    }

    // A few displays: every row shown, the one showing the feed first, the card as tall as its
    // rows, nothing to scroll, no field to find one. A display that another match holds says so in
    // a scorer's words, without the match's id.
    void aFewDisplays()
    {
        DisplaysCardScene scene(3);
        QCOMPARE(scene.rows(), (QStringList{u"Screen 003 | Showing PCS Pro | Release"_s,
                                            u"Screen 001 | Available | Show PCS Pro"_s,
                                            u"Screen 002 | "_s + heldText}));
        QVERIFY(!scene.host->shows(u"displayFilter"_s));
        QQuickItem *list = scene.host->named(u"displayList"_s);
        QVERIFY(list);
        QVERIFY(!list->property("interactive").toBool());
        QCOMPARE(list->height(), list->property("contentHeight").toReal());
        QVERIFY(!scene.host->shows(u"noDisplays"_s));
    }

    // Hundreds of displays: only the rows in view (and a few beyond) are made, the card keeps a
    // sensible height, and the list scrolls to the last display.
    void hundredsOfDisplays()
    {
        DisplaysCardScene scene(400);
        QQuickItem *list = scene.host->named(u"displayList"_s);
        QVERIFY(list);
        const int made = int(scene.host->allNamed(u"displayRow"_s).size());
        QVERIFY2(made > 3 && made < 40, qPrintable(QString::number(made)));
        QVERIFY(list->property("scrolls").toBool());
        QVERIFY(list->height() <= 360);
        QVERIFY(scene.host->card->height() < 600);
        QCOMPARE(scene.rows().first(), u"Screen 003 | Showing PCS Pro | Release"_s);
        QCOMPARE(scene.rows().at(1), u"Screen 001 | Available | Show PCS Pro"_s);
        QCOMPARE(scene.rows().at(2), u"Screen 002 | "_s + heldText);
        QVERIFY(scene.host->shows(u"displayFilter"_s));

        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        scene.host->settle();
        QCOMPARE(scene.rows().constLast(), u"Screen 400 | Available | Show PCS Pro"_s);
        QVERIFY(scene.host->allNamed(u"displayRow"_s).size() < 40);
    }
};

QTEST_MAIN(DisplaysCardTest)
#include "displays_card_test.moc"
