// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The controllers are QML types of Scoriva.App: screens declare properties of them, read them
// through those properties and cannot create them.
#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QTest>

// Links the statically built Scoriva.App QML plugin into this executable, so that "import
// Scoriva.App" resolves in the engines created below without loading a plugin from disk.
Q_IMPORT_QML_PLUGIN(Scoriva_AppPlugin)

using namespace Qt::StringLiterals;

class ScreenTypesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Passes only if QML accepts each controller type as a property type: an unknown type leaves
    // the component not ready, and its error string becomes the failure text. The probe's log,
    // message limit and status are then read through those properties and compared with the C++
    // getters.
    void typedPropertiesAcceptTheControllers()
    {
        QQmlEngine engine;
        // The module's files are looked up under this resource prefix; without it the import of
        // Scoriva.App fails.
        engine.addImportPath(u"qrc:/qt/qml"_s);
        QQmlComponent component(&engine);
        component.setData("import QtQml\n"
                          "import Scoriva.App\n"
                          "QtObject {\n"
                          "    required property PlayCricketBluetoothProbe probe\n"
                          "    property PcsProCompanionController controller\n"
                          "    property CompanionUpdateController updates\n"
                          "    property LumoraSessionController session\n"
                          "    readonly property BluetoothMessageLog log: probe.log\n"
                          "    readonly property int limit: log.limit\n"
                          "    readonly property string status: probe.status\n"
                          "}\n",
                          QUrl::fromLocalFile(u"/types.qml"_s));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));

        // The probe has no parent and lives on the stack. It is declared before the unique_ptr
        // below, so the QML object that refers to it is destroyed first.
        scoriva::PlayCricketBluetoothProbe probe(nullptr);
        // "probe" is a required property, so it must be given at creation; a plain create() would
        // fail.
        std::unique_ptr<QObject> object(
            component.createWithInitialProperties({{u"probe"_s, QVariant::fromValue(&probe)}}));
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("log").value<QObject *>(), probe.log());
        QCOMPARE(object->property("limit").toInt(), probe.messageLimit());
        QCOMPARE(object->property("status").toString(), probe.status());
    }

    // Each row names a type and a fragment of the message that creating that type from QML must
    // report.
    void screensCannotCreateThem_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("reason");
        QTest::newRow("companion") << u"PcsProCompanionController"_s << u"made by the home screen"_s;
        QTest::newRow("probe") << u"PlayCricketBluetoothProbe"_s << u"made by the home screen"_s;
        QTest::newRow("log") << u"BluetoothMessageLog"_s << u"owned by the Bluetooth capture probe"_s;
        QTest::newRow("update") << u"CompanionUpdateController"_s << u"made by the home screen"_s;
        QTest::newRow("session") << u"LumoraSessionController"_s << u"made by the application shell"_s;
    }

    void screensCannotCreateThem()
    {
        QFETCH(QString, type);
        QFETCH(QString, reason);
        QQmlEngine engine;
        engine.addImportPath(u"qrc:/qt/qml"_s);
        QQmlComponent component(&engine);
        // A document whose root object is the type itself, created with no properties at all.
        component.setData(QString(u"import Scoriva.App\n"_s + type + u" {}\n"_s).toUtf8(),
                          QUrl::fromLocalFile(u"/create.qml"_s));
        std::unique_ptr<QObject> object(component.create());
        // Creation must fail and yield no object; the message must carry the row's reason, and the
        // full error text is shown otherwise.
        QVERIFY(!object);
        QVERIFY2(component.errorString().contains(reason), qPrintable(component.errorString()));
    }
};

QTEST_MAIN(ScreenTypesTest)
#include "screen_types_test.moc"
