// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The start-at-login registration on Linux: the XDG autostart entry in a temporary configuration
// folder, its Exec quoting, switching on and off, and refusals.
#include "core/errors.h"
#include "core/start_at_login.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using scoriva::StartAtLogin;

// Tests the Linux start-at-login registration inside a throwaway configuration folder. Before each
// test and data row, init empties the folder and points XDG_CONFIG_HOME at it, so
// autostartEntryPath resolves there and no entry exists at the start. The tests read or write the
// entry file directly and compare its bytes, which pins the exact desktop-entry text, the Exec and
// TryExec escaping, and the refusals. Each _data method adds rows, and its partner FETCHes them
// once per row.
class StartAtLoginTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(_config.isValid());
        // The one QTemporaryDir lives for the whole test object, so it is emptied and recreated
        // here instead of being made anew for each test.
        QDir(_config.path()).removeRecursively();
        QDir().mkpath(_config.path());
        // This must be set before any StartAtLogin call, because the entry path is worked out from
        // XDG_CONFIG_HOME.
        qputenv("XDG_CONFIG_HOME", _config.path().toUtf8());
    }

    void entryLiesInTheConfigurationFolder()
    {
        // The path is static and fixed, so it does not depend on the display name given to a
        // registration.
        QCOMPARE(StartAtLogin::autostartEntryPath(), _config.filePath(u"autostart/scoriva-dudu.desktop"_s));
    }

    void enableWritesTheEntryAndDisableRemovesIt()
    {
        StartAtLogin registration(u"Scoriva Dudu"_s, u"/opt/scoriva dudu/scoriva_dudu"_s);
        QVERIFY(!registration.isEnabled());
        registration.enable();
        QVERIFY(registration.isEnabled());
        QFile entry(StartAtLogin::autostartEntryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // Name and TryExec keep the space as it is; only Exec wraps the path in double quotes.
        QCOMPARE(entry.readAll(), QByteArray("[Desktop Entry]\n"
                                             "Type=Application\n"
                                             "Name=Scoriva Dudu\n"
                                             "TryExec=/opt/scoriva dudu/scoriva_dudu\n"
                                             "Exec=\"/opt/scoriva dudu/scoriva_dudu\"\n"
                                             "Icon=scoriva-dudu\n"
                                             "Terminal=false\n"
                                             "X-GNOME-Autostart-enabled=true\n"));
        entry.close();
        // Enabling twice leaves a single enabled entry.
        registration.enable(); // again: the same entry
        QVERIFY(registration.isEnabled());
        registration.disable();
        QVERIFY(!registration.isEnabled());
        QVERIFY(!QFile::exists(StartAtLogin::autostartEntryPath()));
        // Disabling with no entry present must not throw.
        registration.disable(); // nothing to remove is fine
    }

    void entrySwitchedOffByTheDesktopCountsAsOff_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("enabled");
        // isEnabled reads only the desktop's switches, not whether Exec matches the program: "x"
        // differs from the "/x" used below, yet this row counts as on.
        QTest::newRow("plain") << QByteArray("[Desktop Entry]\nExec=x\n") << true;
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=x\nHidden=true\n") << false;
        QTest::newRow("switched off in GNOME") << QByteArray("[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n") << false;
        // Keys count only inside [Desktop Entry]; Hidden=true under another group is ignored.
        QTest::newRow("other group") << QByteArray("[Desktop Entry]\nExec=x\n[Other]\nHidden=true\n") << true;
    }

    void entrySwitchedOffByTheDesktopCountsAsOff()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, enabled);
        // init creates only the configuration root, so the autostart subfolder must be made here.
        QDir().mkpath(_config.filePath(u"autostart"_s));
        QFile entry(StartAtLogin::autostartEntryPath());
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(contents);
        entry.close();
        QCOMPARE(StartAtLogin(u"Scoriva Dudu"_s, u"/x"_s).isEnabled(), enabled);
    }

    void execQuoting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << u"/usr/bin/scoriva_dudu"_s << QStringList() << u"\"/usr/bin/scoriva_dudu\""_s;
        QTest::newRow("space") << u"/home/a b/x"_s << QStringList() << u"\"/home/a b/x\""_s;
        // There are two layers of escaping. Inside quotes, $ and ` get a backslash, and the string
        // level then doubles that backslash, so $ is written as \\$ in the file.
        QTest::newRow("dollar and backtick") << u"/a$HOME/`id`"_s << QStringList()
                                             << u"\"/a\\\\$HOME/\\\\`id\\\\`\""_s;
        // Worked example: the quote becomes \", then its backslash is doubled, giving /a\\"b.
        QTest::newRow("quote") << u"/a\"b"_s << QStringList() << u"\"/a\\\\\"b\""_s;
        QTest::newRow("backslash") << u"/a\\b"_s << QStringList() << u"\"/a\\\\\\\\b\""_s;
        // A % would start a field code, so it is doubled.
        QTest::newRow("percent") << u"/100%/x"_s << QStringList() << u"\"/100%%/x\""_s;
        // Each argument is quoted on its own, and they are joined by single spaces.
        QTest::newRow("arguments") << u"/x"_s << QStringList({u"--a"_s, u"b c"_s}) << u"\"/x\" \"--a\" \"b c\""_s;
    }

    void execQuoting()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, arguments);
        QFETCH(QString, exec);
        QCOMPARE(StartAtLogin(u"Scoriva Dudu"_s, path, arguments).commandLine(), exec);
    }

    // Desktops skip an autostart entry whose TryExec file does not exist, so a removed program is
    // not started at login: the entry names the program's own file, as a desktop-entry string.
    void entryNamesTheProgramAsItsTryExec_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("tryExec");
        QTest::newRow("plain") << u"/usr/bin/scoriva_dudu"_s << QByteArray("/usr/bin/scoriva_dudu");
        QTest::newRow("space") << u"/home/a b/x"_s << QByteArray("/home/a b/x");
        QTest::newRow("dollar, quote, percent") << u"/a$HOME/\"100%\""_s << QByteArray("/a$HOME/\"100%\"");
        // TryExec is a plain string: only the backslash is doubled, while $, quotes and % stay as
        // they are.
        QTest::newRow("backslash") << u"/a\\b"_s << QByteArray("/a\\\\b");
        // Non-ASCII characters are written as UTF-8 bytes.
        QTest::newRow("not ASCII") << u"/home/bj\u00f6rn/x"_s << QByteArray("/home/bj\xc3\xb6rn/x");
    }

    void entryNamesTheProgramAsItsTryExec()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, tryExec);
        // The argument is passed to show that arguments never reach TryExec.
        StartAtLogin(u"Scoriva Dudu"_s, path, {u"--minimised"_s}).enable();
        QFile entry(StartAtLogin::autostartEntryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QList<QByteArray> tryExecLines;
        for (const QByteArray &line : entry.readAll().split('\n')) {
            if (line.startsWith("TryExec="))
                tryExecLines.append(line);
        }
        // Exactly one TryExec line must exist.
        QCOMPARE(tryExecLines, QList<QByteArray>{"TryExec=" + tryExec});
    }

    void controlCharactersAreRefused()
    {
        // The newline would inject a second Exec line, so enable throws before anything is
        // written.
        StartAtLogin registration(u"Scoriva Dudu"_s, u"/x\nExec=/bin/evil"_s);
        QVERIFY_THROWS_EXCEPTION(scoriva::FormatError, registration.enable());
        QVERIFY(!QFile::exists(StartAtLogin::autostartEntryPath()));
    }

    void anUnwritableFolderFailsWithItsPath()
    {
        // The autostart folder's place is taken by a file.
        QFile blocker(_config.filePath(u"autostart"_s));
        // A file named autostart makes creating the folder fail, and the error must name that
        // path.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        StartAtLogin registration(u"Scoriva Dudu"_s, u"/x"_s);
        try {
            registration.enable();
            QFAIL("enable() should have failed");
        } catch (const scoriva::FileSystemError &error) {
            QCOMPARE(error.path(), _config.filePath(u"autostart"_s));
        }
        // No entry was written, so the registration still reads as off.
        QVERIFY(!registration.isEnabled());
    }

private:
    QTemporaryDir _config;
};

QTEST_GUILESS_MAIN(StartAtLoginTest)
#include "start_at_login_test.moc"
