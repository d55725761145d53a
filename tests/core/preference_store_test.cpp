// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The preference store on QSettings, in a temporary file.
#include "core/errors.h"
#include "core/preference_store.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;

class PreferenceStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode makes QStandardPaths resolve to test locations, so the default-constructed store
    // in theUsersStoreBelongsToTheProgram never touches the user's real preferences.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Values are written through one store and read through a second store on the same file, so
    // they must come from disk and not from the first object's memory; a key never written reads
    // back as an empty optional, not as a default.
    void valuesSurviveANewStore()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"preferences.ini"_s);
        {
            SettingsPreferenceStore store(file);
            QVERIFY(!store.text(u"companionScoreSource"_s).has_value());
            QVERIFY(!store.boolean(u"pcsProResumeSharing"_s).has_value());
            store.setText(u"companionScoreSource"_s, u"playCricketBluetooth"_s);
            store.setBoolean(u"pcsProResumeSharing"_s, true);
            // Non-ASCII text, quotes, a comma, a semicolon, an equals sign and brackets all carry
            // meaning in INI syntax; the value must still come back unchanged.
            store.setText(u"scoreboardTheme"_s, u"Grün, \"quoted\"; = [x]"_s);
            QVERIFY(QFile::exists(file)); // written at once, not when the store goes away
        }
        SettingsPreferenceStore store(file);
        QCOMPARE(store.text(u"companionScoreSource"_s), u"playCricketBluetooth"_s);
        QCOMPARE(store.boolean(u"pcsProResumeSharing"_s), true);
        QCOMPARE(store.text(u"scoreboardTheme"_s), u"Grün, \"quoted\"; = [x]"_s);
        store.setBoolean(u"pcsProResumeSharing"_s, false);
        // A fresh store is opened right after the write, so the false must already be on disk even
        // though the writing store still exists.
        QCOMPARE(SettingsPreferenceStore(file).boolean(u"pcsProResumeSharing"_s), false);
    }

    // Each row is a raw value and what the store should give when asked for text and for a
    // boolean; an invalid QVariant means nothing comes back. Only the strings "true" and "false"
    // read as booleans, so "yes" is text only and a list is neither.
    void valuesOfAnotherKind_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("asText");    // invalid: none
        QTest::addColumn<QVariant>("asBoolean"); // invalid: none
        QTest::newRow("text") << QVariant(u"yes"_s) << QVariant(u"yes"_s) << QVariant();
        QTest::newRow("true as text") << QVariant(u"true"_s) << QVariant(u"true"_s)
                                      << QVariant(true);
        QTest::newRow("false as text") << QVariant(u"false"_s) << QVariant(u"false"_s)
                                       << QVariant(false);
        QTest::newRow("list") << QVariant(QStringList{u"a"_s, u"b"_s}) << QVariant() << QVariant();
    }
    void valuesOfAnotherKind()
    {
        QFETCH(QVariant, stored);
        QFETCH(QVariant, asText);
        QFETCH(QVariant, asBoolean);
        QTemporaryDir dir;
        const QString file = dir.filePath(u"preferences.ini"_s);
        {
            // Plain QSettings writes the value, bypassing the store, so the store must read values
            // it did not write itself; the inner block ends QSettings and flushes the file before
            // the store opens it.
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(u"key"_s, stored);
        }
        const SettingsPreferenceStore store(file);
        const auto text = store.text(u"key"_s);
        QCOMPARE(text.has_value(), asText.isValid());
        if (text)
            QCOMPARE(*text, asText.toString());
        const auto boolean = store.boolean(u"key"_s);
        QCOMPARE(boolean.has_value(), asBoolean.isValid());
        if (boolean)
            QCOMPARE(*boolean, asBoolean.toBool());
    }

    // The failed write must raise FileSystemError naming the unwritable path, not pass silently.
    void aStoreThatCannotBeWrittenFails()
    {
        QTemporaryDir dir;
        // A folder where the file should be: nothing can be written there.
        const QString file = dir.filePath(u"preferences.ini"_s);
        QVERIFY(QDir().mkpath(file));
        SettingsPreferenceStore store(file);
        try {
            store.setBoolean(u"pcsProResumeSharing"_s, true);
            QFAIL("the write did not fail");
        } catch (const FileSystemError &failure) {
            QCOMPARE(failure.path(), file);
        }
    }

    void theUsersStoreBelongsToTheProgram()
    {
        // With no file given, the store picks the program's own location under the test-mode paths
        // set in initTestCase.
        const SettingsPreferenceStore store;
        const QString location = store.location();
        QVERIFY2(location.contains(u"Brenvoll"_s), qPrintable(location));
        QVERIFY2(location.contains(u"Scoriva Dudu"_s), qPrintable(location));
    }
};

QTEST_GUILESS_MAIN(PreferenceStoreTest)
#include "preference_store_test.moc"
