// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The Lumora themes: every colour role of both palettes, the generated roles, the text styles with
// the Oxanium font (also as Qt Quick controls resolve it), and the 200 ms change between themes.
#include "theme/lumora_seed_schemes.h"
#include "theme/lumora_theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QMetaEnum>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QQmlEngineExtensionPlugin>
#include <QTest>

// Q_IMPORT_QML_PLUGIN registers a statically linked QML plugin, so the QML file loaded in
// everyTextOnScreenIsOxanium can import the app's module without a plugin library on disk.
Q_IMPORT_QML_PLUGIN(Scoriva_AppPlugin)

using namespace Qt::StringLiterals;
using scoriva::LumoraColorScheme;
using scoriva::LumoraTheme;

// Several cases are data-driven: each slot ending in _data fills a table, and the slot of the same
// name runs once per row, reading its columns with QFETCH.
class LumoraThemeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every other slot. The fonts must be installed before any QFont or QFontInfo
    // check, and the Material style must be chosen before the QML engine creates its first
    // control, or the on-screen test would check controls of another style.
    void initTestCase()
    {
        QVERIFY(LumoraTheme::installFonts());
        QQuickStyle::setStyle(u"Material"_s);
    }

    void roles_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QByteArray>("role");
        QTest::addColumn<QColor>("expected");
        // QColor::fromRgb(QRgb) ignores the top byte and returns an opaque colour, so every rgb()
        // entry in the table has alpha 255.
        const auto rgb = [](QRgb value) { return QColor::fromRgb(value); };
        // Gives the same colour with an explicit alpha from 0 to 255. For example, 17 % of 255 is
        // 43.35, which is stored as 43.
        const auto alpha = [](QRgb value, int a) {
            QColor c = QColor::fromRgb(value);
            c.setAlpha(a);
            return c;
        };
        // One role with its expected value in each palette. This table lists the roles the theme
        // sets itself rather than taking them from the seed table.
        struct Row {
            const char *role;
            QColor light;
            QColor dark;
        };
        const Row rows[] = {
            {"primary", rgb(0x2F819B), rgb(0x75ABC3)},
            {"onPrimary", rgb(0xFFFFFF), rgb(0x0B1016)},
            {"primaryContainer", alpha(0x2F819B, 43), alpha(0x75ABC3, 61)}, // 17 % and 24 %
            {"onPrimaryContainer", rgb(0x244E60), rgb(0x75ABC3)},
            {"secondary", rgb(0xFFDF37), rgb(0xFFDF37)},
            {"onSecondary", rgb(0x2A2200), rgb(0x2A2200)},
            {"secondaryContainer", alpha(0xFFDF37, 66), alpha(0xFFDF37, 61)}, // 26 % and 24 %
            {"onSecondaryContainer", rgb(0x685200), rgb(0xFFDF37)},
            {"error", rgb(0xD71916), rgb(0xFF524F)},
            {"onError", rgb(0xFFFFFF), rgb(0xFFFFFF)},
            {"errorContainer", alpha(0xD71916, 31), alpha(0xFF524F, 51)}, // 12 % and 20 %
            {"onErrorContainer", rgb(0xD71916), rgb(0xFF524F)},
            {"surface", rgb(0xFFFFFF), rgb(0x131A22)},
            {"surfaceContainerHighest", rgb(0xE9EEF7), rgb(0x1E2A34)},
            {"onSurface", rgb(0x2A2230), rgb(0xF9FDF2)},
            {"onSurfaceVariant", rgb(0x675761), rgb(0xB0B8D3)},
            {"background", rgb(0xF9FDF2), rgb(0x0B1016)},
            {"divider", rgb(0xCAD2E6), rgb(0x2F3A46)},
            {"muted", rgb(0x675761), rgb(0xB0B8D3)},
            {"snackbar", rgb(0x2A2230), rgb(0xF0F3F6)},
            {"onSnackbar", rgb(0xFFFFFF), rgb(0x131A24)},
        };
        // Each role becomes two data rows, named "light <role>" and "dark <role>". The 21 roles
        // here give 42 rows.
        for (const Row &row : rows) {
            QTest::addRow("light %s", row.role) << false << QByteArray(row.role) << row.light;
            QTest::addRow("dark %s", row.role) << true << QByteArray(row.role) << row.dark;
        }
    }

    void roles()
    {
        QFETCH(bool, dark);
        QFETCH(QByteArray, role);
        QFETCH(QColor, expected);
        // The lookup is by role name, and the QColor comparison includes alpha, so the container
        // roles must match their exact transparency.
        const LumoraColorScheme scheme = dark ? LumoraTheme::darkColors() : LumoraTheme::lightColors();
        QCOMPARE(scheme.color(role), expected);
        // Confirms that each palette's own dark flag agrees with the palette it was taken from.
        QCOMPARE(scheme.dark, dark);
    }

    void theOtherRolesComeFromTheSeed_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QByteArray>("role");
        QTest::addColumn<QColor>("expected");
        // These are the first 16 roles of roles_data. They are skipped here because the theme
        // replaces their seed values.
        const QList<QByteArray> overridden = {
            "primary", "onPrimary", "primaryContainer", "onPrimaryContainer", "secondary", "onSecondary",
            "secondaryContainer", "onSecondaryContainer", "error", "onError", "errorContainer",
            "onErrorContainer", "surface", "surfaceContainerHighest", "onSurface", "onSurfaceVariant"};
        int seedRoles = 0;
        // The seed table has 46 roles. Removing the 16 overridden names leaves the 30 checked at
        // the end of this slot.
        for (const auto &role : scoriva::seed_schemes::roles) {
            const QByteArray name(role.name);
            if (overridden.contains(name))
                continue;
            ++seedRoles;
            // Unlike fromRgb, fromRgba keeps the alpha byte stored in the table. That is why the
            // test slot can then require it to be 255.
            QTest::addRow("light %s", role.name) << false << name << QColor::fromRgba(role.light);
            QTest::addRow("dark %s", role.name) << true << name << QColor::fromRgba(role.dark);
        }
        // Fails if the seed table or the overridden list changes without the other, since 46 − 16
        // must stay 30.
        QCOMPARE(seedRoles, 30);
    }

    void theOtherRolesComeFromTheSeed()
    {
        QFETCH(bool, dark);
        QFETCH(QByteArray, role);
        QFETCH(QColor, expected);
        const LumoraColorScheme scheme = dark ? LumoraTheme::darkColors() : LumoraTheme::lightColors();
        QCOMPARE(scheme.color(role), expected);
        // Seed-derived roles must all be fully opaque. Only the overridden container roles carry
        // transparency.
        QCOMPARE(expected.alpha(), 255);
    }

    void everyColourIsSet()
    {
        // 46 Material 3 roles and the theme's five own colours, none left unset.
        QCOMPARE(LumoraColorScheme::colorNames().size(), 51);
        // The difference, 51 − 46 = 5, is the number of colours the theme adds beyond the seed
        // table.
        QCOMPARE(std::size(scoriva::seed_schemes::roles), std::size_t(46));
        // A default-constructed QColor is invalid. So any name in colorNames that a palette never
        // assigns fails isValid, and the failure message is that name.
        for (const LumoraColorScheme &scheme : {LumoraTheme::lightColors(), LumoraTheme::darkColors()}) {
            for (const QByteArray &name : LumoraColorScheme::colorNames())
                QVERIFY2(scheme.color(name).isValid(), name.constData());
        }
    }

    // A theme created without arguments must already hold the exact dark palette, not a blend on
    // its way there.
    void darkUnlessTold()
    {
        LumoraTheme theme;
        QVERIFY(theme.dark());
        QCOMPARE(theme.colors(), LumoraTheme::darkColors());
    }

    // setDark changes the flag at once while the colours animate. After transitionFinished the
    // colours must equal the target palette exactly, with at least one colorsChanged emitted along
    // the way.
    void themeChangeMovesTheColoursOver200Milliseconds()
    {
        LumoraTheme theme;
        QCOMPARE(LumoraTheme::transitionDuration(), 200);
        QSignalSpy colorChanges(&theme, &LumoraTheme::colorsChanged);
        QSignalSpy finished(&theme, &LumoraTheme::transitionFinished);
        theme.setDark(false);
        QVERIFY(!theme.dark());
        QVERIFY(theme.transitionRunning());
        QVERIFY(finished.wait(5000));
        QCOMPARE(theme.colors(), LumoraTheme::lightColors());
        QVERIFY(colorChanges.count() >= 1);

        // Setting the same theme again changes nothing.
        colorChanges.clear();
        // Repeating the current value must neither start a transition nor emit colorsChanged.
        theme.setDark(false);
        QVERIFY(!theme.transitionRunning());
        QCOMPARE(colorChanges.count(), 0);
    }

    // Waiting for the first colorsChanged puts the second setDark in the middle of the first
    // transition. The end check proves that the interrupted change still lands exactly on the dark
    // palette.
    void aChangeDuringAChangeStartsFromTheColoursOnScreen()
    {
        LumoraTheme theme;
        QSignalSpy finished(&theme, &LumoraTheme::transitionFinished);
        QSignalSpy colorChanges(&theme, &LumoraTheme::colorsChanged);
        theme.setDark(false);
        QVERIFY(colorChanges.wait(5000));
        theme.setDark(true);
        QVERIFY(finished.wait(5000));
        QCOMPARE(theme.colors(), LumoraTheme::darkColors());
    }

    // from and to differ in every channel, so the blend is checked on all four. At t = 0.5: red
    // 0→100 gives 50, green 100→200 gives 150, blue 200→0 gives 100, and alpha 0→255 gives 127.5,
    // which must come out as 128.
    void lerpMovesEveryChannel()
    {
        LumoraColorScheme from;
        LumoraColorScheme to;
        for (const QByteArray &name : LumoraColorScheme::colorNames()) {
            from.setColor(name, QColor(0, 100, 200, 0));
            to.setColor(name, QColor(100, 200, 0, 255));
        }
        // Only to is dark. Since start equals from (not dark) and middle is dark, the flag
        // switches to the target's value at or before t = 0.5.
        to.dark = true;
        const LumoraColorScheme start = LumoraColorScheme::lerp(from, to, 0);
        const LumoraColorScheme middle = LumoraColorScheme::lerp(from, to, 0.5);
        const LumoraColorScheme end = LumoraColorScheme::lerp(from, to, 1);
        QCOMPARE(start, from);
        QCOMPARE(end, to);
        QCOMPARE(middle.primary, QColor(50, 150, 100, 128));
        QCOMPARE(middle.onSnackbar, QColor(50, 150, 100, 128));
        QVERIFY(middle.dark);
    }

    void textStyles_data()
    {
        // The enum is carried as an int and cast back in textStyles. The column therefore needs
        // only a built-in metatype.
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        // A line height of 0.0 marks the styles where none is expected: the app bar title and the
        // snackbar.
        QTest::addColumn<qreal>("lineHeight");
        QTest::addColumn<bool>("muted");
        using S = LumoraTheme::TextStyle;
        QTest::newRow("headlineLarge") << int(S::HeadlineLarge) << 32 << 800 << 40.0 << false;
        QTest::newRow("headlineSmall") << int(S::HeadlineSmall) << 24 << 800 << 32.0 << false;
        QTest::newRow("titleLarge") << int(S::TitleLarge) << 22 << 800 << 28.0 << false;
        QTest::newRow("titleMedium") << int(S::TitleMedium) << 16 << 700 << 24.0 << false;
        // The body line heights are multiples of the size: 16 × 1.5 = 24, 14 × 1.5 = 21, and 12 ×
        // 1.45 = 17.4. QCOMPARE compares these qreal values fuzzily.
        QTest::newRow("bodyLarge") << int(S::BodyLarge) << 16 << 400 << 16 * 1.5 << false;
        QTest::newRow("bodyMedium") << int(S::BodyMedium) << 14 << 400 << 14 * 1.5 << false;
        // bodySmall is the only row expected to be muted.
        QTest::newRow("bodySmall") << int(S::BodySmall) << 12 << 400 << 12 * 1.45 << true;
        QTest::newRow("appBarTitle") << int(S::AppBarTitle) << 19 << 800 << 0.0 << false;
        QTest::newRow("outlined and text button labels") << int(S::StrongButtonLabel) << 14 << 800 << 20.0 << false;
        QTest::newRow("snackbar") << int(S::SnackbarText) << 14 << 600 << 0.0 << false;
    }

    void textStyles()
    {
        QFETCH(int, style);
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        QFETCH(qreal, lineHeight);
        QFETCH(bool, muted);
        const scoriva::LumoraTextStyle textStyle = LumoraTheme::textStyle(LumoraTheme::TextStyle(style));
        QCOMPARE(textStyle.font.pixelSize(), pixelSize);
        QCOMPARE(int(textStyle.font.weight()), weight);
        QCOMPARE(textStyle.lineHeight, lineHeight);
        QCOMPARE(textStyle.muted, muted);
    }

    void everyTextStyleIsOxanium()
    {
        // QMetaEnum::fromType needs the enum to be declared with Q_ENUM. It lets the loop cover
        // all 19 styles, though only ten have their sizes checked above.
        const QMetaEnum styles = QMetaEnum::fromType<LumoraTheme::TextStyle>();
        QCOMPARE(styles.keyCount(), 19);
        for (int i = 0; i < styles.keyCount(); ++i) {
            const QFont font = LumoraTheme::textStyle(LumoraTheme::TextStyle(styles.value(i))).font;
            QVERIFY2(font.family() == u"Oxanium"_s, styles.key(i));
            // The font really drawn is Oxanium in the style's own weight, not a synthesised one.
            const QFontInfo drawn(font);
            QVERIFY2(drawn.family() == u"Oxanium"_s, styles.key(i));
            QVERIFY2(drawn.weight() == font.weight(), styles.key(i));
        }
        // Five faces are expected: Regular, Medium, SemiBold, Bold and ExtraBold. They give the
        // weights 400, 500, 600, 700 and 800 real faces to match.
        QCOMPARE(QFontDatabase::styles(u"Oxanium"_s),
                 QStringList({u"Regular"_s, u"Medium"_s, u"SemiBold"_s, u"Bold"_s, u"ExtraBold"_s}));
        // The application-wide default font must also resolve to Oxanium, so text without a style
        // of its own still uses it.
        QCOMPARE(QFontInfo(QGuiApplication::font()).family(), u"Oxanium"_s);
    }

    void everyTextOnScreenIsOxanium()
    {
        QQmlApplicationEngine engine;
        // qrc:/qt/qml is the default resource prefix under which Qt 6 QML modules place their
        // files, so the app's module is found there.
        engine.addImportPath(u"qrc:/qt/qml"_s);
        // SCORIVA_TEST_DATA is a string macro joined with the file name at compile time.
        engine.load(QUrl::fromLocalFile(QStringLiteral(SCORIVA_TEST_DATA "/all_text_kinds.qml")));
        // A failed load leaves no root object, so a count of exactly one shows the QML was
        // created.
        QCOMPARE(engine.rootObjects().size(), 1);
        QObject *root = engine.rootObjects().constFirst();
        // findChild searches the whole tree by objectName. These names must match the objectName
        // values set in the QML file.
        for (const char *name : {"text", "label", "button", "field", "lumoraText", "lumoraButton", "lumoraField", "chip"}) {
            QObject *item = root->findChild<QObject *>(QString::fromLatin1(name));
            QVERIFY2(item, name);
            const QFont font = item->property("font").value<QFont>();
            QVERIFY2(QFontInfo(font).family() == u"Oxanium"_s, name);
        }
        // The Lumora button must keep weight 800 and its label's own capitalisation, whatever the
        // style would otherwise apply.
        const QFont button = root->findChild<QObject *>(u"lumoraButton"_s)->property("font").value<QFont>();
        QCOMPARE(int(button.weight()), 800);
        QCOMPARE(button.capitalization(), QFont::MixedCase);
    }
};

// QTEST_MAIN creates a GUI application object here. Font matching and the QML engine need it,
// unlike the GUI-less tests.
QTEST_MAIN(LumoraThemeTest)
#include "lumora_theme_test.moc"
