// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The diagnostics tool's manifest command, run as a real process.
#include "common/tool_run.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using scoriva::test::runTool;
using scoriva::test::ToolRun;

namespace {

// The digest that every manifest built here carries; the accepted rows expect it back in upper
// case.
const QByteArray digest = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";

// Builds schema-1 JSON by joining the texts with no escaping, so each value must already be valid
// JSON string content, as with the \n escape in the notes.
QByteArray manifest(const QByteArray &version, const QByteArray &url, const QByteArray &notes = "Faster start.")
{
    return "{\"schema\": 1, \"version\": \"" + version + "\", \"downloadUrl\": \"" + url +
           "\", \"sha256\": \"" + digest + "\", \"notes\": \"" + notes + "\"}";
}

} // namespace

// Writes each row's manifest to its own file in one temporary folder and runs the manifest command
// on it.
class ToolManifestTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString write(const QByteArray &content)
    {
        // The counter is shared by every call in the process, so paths run manifest-1.json,
        // manifest-2.json and so on, and no row overwrites another's file.
        static int n = 0;
        const QString path = _dir.filePath(u"manifest-"_s + QString::number(++n) + u".json"_s);
        QFile file(path);
        // A failed open or a short write gives an empty path, which runs() rejects before starting
        // the tool.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return QString();
        return path;
    }

private Q_SLOTS:
    void runs_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QByteArray url = "https://updates.example.com/scoriva/dudu/ScorivaDuduSetup-1.3.0.exe";
        const QStringList host{u"--host"_s, u"updates.example.com"_s};
        // The notes hold the JSON escape \n; the expected output shows it as backslash-n again, so
        // the notes stay on a single output line.
        QTest::newRow("valid") << manifest("1.3.0", url, "Line one\\nLine two") << host << 0
                               << u"version=1.3.0\ndownloadUrl="_s + QString::fromLatin1(url) +
                                      u"\nsha256="_s + QString::fromLatin1(digest.toUpper()) +
                                      u"\nnotes=Line one\\nLine two\n"_s
                               << QString();
        // A --host value with a port is accepted for a download URL whose host has no port. Empty
        // notes print as a bare "notes=".
        QTest::newRow("host with port") << manifest("1.3.0", url, "") << QStringList{u"--host"_s, u"updates.example.com:8443"_s}
                                        << 0
                                        << u"version=1.3.0\ndownloadUrl="_s + QString::fromLatin1(url) +
                                               u"\nsha256="_s + QString::fromLatin1(digest.toUpper()) +
                                               u"\nnotes=\n"_s
                                        << QString();
        // A host that does not match the download URL makes the whole manifest invalid, with exit
        // code 1 and nothing on stdout.
        QTest::newRow("other host") << manifest("1.3.0", url) << QStringList{u"--host"_s, u"updates.example.org"_s}
                                    << 1 << QString() << u"Invalid update manifest.\n"_s;
        // A version in two parts is rejected with the same message as a host mismatch.
        QTest::newRow("two-part version") << manifest("1.3", url) << host << 1 << QString()
                                          << u"Invalid update manifest.\n"_s;
        // A schema other than 1 gets its own message, before any other member is looked at.
        QTest::newRow("schema 2") << QByteArray("{\"schema\": 2}") << host << 1 << QString()
                                  << u"Unsupported update manifest.\n"_s;
        // The text after "is not JSON:" is the JSON parser's error message and its position in the
        // file.
        QTest::newRow("not JSON") << QByteArray("<html>") << host << 1 << QString()
                                  << u"The update manifest is not JSON: illegal number (at character 1).\n"_s;
        // The default build has no update channel.
        QTest::newRow("no update host") << manifest("1.3.0", url) << QStringList{} << 1 << QString()
                                        << u"Updates are not set up for this build.\n"_s;
    }

    // stdout, stderr and the exit code are each compared in full, so any extra output fails the
    // row.
    void runs()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const QString path = write(content);
        QVERIFY(!path.isEmpty());
        const ToolRun r = runTool(QStringList{u"manifest"_s, path} + options);
        QCOMPARE(r.out, out);
        QCOMPARE(r.err, err);
        QCOMPARE(r.exitCode, exitCode);
    }

    // Each of these command lines must fail with exit code 2 and the manifest usage text on
    // stderr.
    void usage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no file") << QStringList{u"manifest"_s};
        QTest::newRow("host without value") << QStringList{u"manifest"_s, u"x.json"_s, u"--host"_s};
        // A host that contains a slash is treated as a usage mistake, not as an invalid manifest.
        QTest::newRow("host with a path") << QStringList{u"manifest"_s, u"x.json"_s, u"--host"_s, u"a.b/c"_s};
        QTest::newRow("two files") << QStringList{u"manifest"_s, u"x.json"_s, u"y.json"_s};
    }

    void usage()
    {
        QFETCH(QStringList, args);
        const ToolRun r = runTool(args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(u"usage: scoriva_dudu_tool manifest FILE [--host HOST]"_s), qPrintable(r.err));
    }

    // An unreadable file exits with 1, and the message names the path it tried to open.
    void missingFile()
    {
        const ToolRun r = runTool({u"manifest"_s, u"/nonexistent/latest.json"_s, u"--host"_s, u"a.example.com"_s});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith(u"Cannot open file, path = '/nonexistent/latest.json'"_s), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(ToolManifestTest)
#include "scoriva_dudu_tool_manifest_test.moc"
