// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// bridge.conf: what the writer writes reads back the same; a hand-edited file with comments reads
// as meant; a file with any error is refused as a whole with the line and key named.
#include "bridge/bridge_config.h"
#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace scoriva;

// Registers BridgeConfig as a Qt meta-type, so QTest::addColumn<BridgeConfig> and QFETCH can carry
// a whole configuration as one data row.
Q_DECLARE_METATYPE(scoriva::BridgeConfig)

namespace {

// Only the club is set and every other key keeps its default, so the round trip also checks that
// defaults are written and then read back unchanged.
BridgeConfig bluetoothConfig()
{
    BridgeConfig config;
    config.club = u"club-42"_s;
    return config;
}

// Every key is set, with values the reader must not cut short: a club id starting with '-', a path
// holding spaces and '#', and display names holding parentheses and '#'.
BridgeConfig pcsProConfig()
{
    BridgeConfig config;
    config.club = u"-NqXw3_club"_s;
    config.source = BridgeSource::pcsPro;
    config.file = u"/mnt/pavilion-pc/PCS Pro #2/scoreboard.xml"_s;
    config.adapter = u"hci1"_s;
    // Each pair is an id, then a name. The empty QString for d2 checks that a display without a
    // name reads back as one without a name.
    config.displays = {{u"-Nq1aB2c"_s, u"Pavilion screen"_s},
                       {u"d2"_s, QString()},
                       {u"tv:3"_s, u"Bar (north) #1"_s}};
    config.theme = u"monochrome"_s;
    config.layout = u"minimal"_s;
    config.scale = u"large"_s;
    config.firebase.projectId = u"club-scores"_s;
    config.firebase.databaseURL =
        u"https://club-scores-default-rtdb.europe-west1.firebasedatabase.app"_s;
    return config;
}

// Writes raw bytes as given, including bytes that are not UTF-8, so that load sees exactly this
// content. A failed open or a short write stops the whole run through qFatal rather than failing
// one row.
QByteArray writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return content;
}

} // namespace

class BridgeConfigTest : public QObject
{
    Q_OBJECT

private:
    // One folder serves every test, and bridge.conf is overwritten in place. The round trip's
    // one-file check still holds because refused.conf must never be created and folder.conf is a
    // directory, which QDir::Files leaves out.
    QTemporaryDir _folder;

private Q_SLOTS:
    void writtenFileReadsBackTheSame_data()
    {
        QTest::addColumn<BridgeConfig>("config");
        QTest::newRow("Bluetooth, all by default") << bluetoothConfig();
        QTest::newRow("PCS Pro, every key") << pcsProConfig();
    }

    // After save, load must give an equal config. The mode must be exactly 0644; masking with
    // 07777 keeps the setuid, setgid and sticky bits in the comparison. Only bridge.conf may be in
    // the folder, counting hidden files, so save leaves no temporary file beside it.
    void writtenFileReadsBackTheSame()
    {
        QFETCH(BridgeConfig, config);
        const QString path = _folder.path() + u"/bridge.conf"_s;
        config.save(path);
        QCOMPARE(BridgeConfig::load(path), config);
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0644));
        QCOMPARE(QDir(_folder.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"bridge.conf"_s});
        // The file explains each key and lists the accepted values.
        const QString text = QString::fromUtf8(config.toText());
        // firebase-storage-bucket is set in neither row, so finding its line shows that the text
        // names keys left at their defaults too.
        for (const QString &expected :
             {u"#   play-cricket-bluetooth "_s, u"#   pcs-pro "_s,
              u"# theme: default, red, green, yellow, purple or monochrome"_s,
              u"# layout: detailed, compact or minimal"_s, u"standard or large"_s,
              u"firebase-storage-bucket ="_s}) {
            QVERIFY2(text.contains(expected), qPrintable(expected));
        }
    }

    // With file cleared and source still pcsPro, the config is one the reader would refuse. save
    // must throw FormatError before anything appears at the path.
    void writerRefusesWhatTheReaderWould()
    {
        const QString path = _folder.path() + u"/refused.conf"_s;
        BridgeConfig config = pcsProConfig();
        config.file.clear();
        QVERIFY_THROWS_EXCEPTION(FormatError, config.save(path));
        QVERIFY(!QFile::exists(path));
    }

    // Traced through the content: CR before LF and spaces around key and value are dropped, and so
    // is a '#' comment after club. In file, " #2.xml" stays part of the path. The tab-indented '#'
    // line is a comment, so old-one is no display. "d1 #Pavilion" gives id d1 and name Pavilion.
    // The empty adapter must equal the default, since expected leaves it unset.
    void handEditedFileReadsAsMeant()
    {
        const QByteArray content = "# written by hand\r\n"
                                   "\n"
                                   "   club=club-42   # our club\r\n"
                                   "source = pcs-pro\n"
                                   "file =  /srv/pcs/score #2.xml  \n"
                                   "\t# display = old-one\n"
                                   "display = d1 #Pavilion\n"
                                   "display = d2\n"
                                   "adapter =\n"
                                   "theme = red\n"
                                   "firebase-api-key = AIzaSyExample\n";
        const BridgeConfig config = BridgeConfig::parse(content, u"bridge.conf"_s);
        BridgeConfig expected;
        expected.club = u"club-42"_s;
        expected.source = BridgeSource::pcsPro;
        expected.file = u"/srv/pcs/score #2.xml"_s;
        expected.displays = {{u"d1"_s, u"Pavilion"_s}, {u"d2"_s, QString()}};
        expected.theme = u"red"_s;
        expected.firebase.apiKey = u"AIzaSyExample"_s;
        QCOMPARE(config, expected);

        // The merge keeps, key by key, a value set in the file (apiKey) over the build's, and the
        // build's value where the file sets none (projectId).
        FirebaseOptions build;
        build.apiKey = u"build-key"_s;
        build.projectId = u"build-project"_s;
        const FirebaseOptions options = config.firebaseOptions(build);
        QCOMPARE(options.apiKey, u"AIzaSyExample"_s);
        QCOMPARE(options.projectId, u"build-project"_s);
    }

    void malformedFileIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        const QByteArray head = "club = c1\nsource = play-cricket-bluetooth\n";
        const auto row = [](const char *tag, const QByteArray &content, const QString &error) {
            QTest::newRow(tag) << content << error;
        };
        row("unknown key", head + "# the source\n\n\n\nsorce = pcs-pro\n",
            u"bridge.conf line 7: unknown key \"sorce\""_s);
        row("source not known", "club = c1\n\nsource = bluetooth\n",
            u"bridge.conf line 3: \"source\" must be play-cricket-bluetooth or pcs-pro"_s);
        // A repeated key is refused on its second line, and the message names the first.
        row("key set twice", head + "club = c2\n",
            u"bridge.conf line 3: \"club\" is set again (first on line 1)"_s);
        row("no equals sign", head + "theme red\n",
            u"bridge.conf line 3: \"theme red\" is not of the form key = value"_s);
        row("no key", head + " = red\n", u"bridge.conf line 3: a key is missing before \"=\""_s);
        row("club without value", "club =   # later\nsource = pcs-pro\n",
            u"bridge.conf line 1: \"club\" has no value"_s);
        row("club id with a slash", "club = a/b\n",
            u"bridge.conf line 1: \"club\" must be a club id, not \"a/b\""_s);
        row("display id with a space", head + "display = Pavilion screen\n",
            u"bridge.conf line 3: \"display\" must be a display id, not \"Pavilion screen\""_s);
        row("display id with a dot", head + "display = d.1\n",
            u"bridge.conf line 3: \"display\" must be a display id, not \"d.1\""_s);
        row("display listed twice", head + "display = d1 # one\ndisplay = d1 # again\n",
            u"bridge.conf line 4: display \"d1\" is listed twice"_s);
        row("theme not known", head + "theme = blue\n",
            u"bridge.conf line 3: \"theme\" must be default, red, green, yellow, purple or monochrome"_s);
        row("layout not known", head + "layout = tiny\n",
            u"bridge.conf line 3: \"layout\" must be detailed, compact or minimal"_s);
        // "Large" is refused, so accepted values must match in case.
        row("scale not known", head + "scale = Large\n",
            u"bridge.conf line 3: \"scale\" must be standard or large"_s);
        row("adapter not a name", head + "adapter = /org/bluez/hci0\n",
            u"bridge.conf line 3: \"adapter\" must be an adapter name such as hci0, or empty"_s);
        row("relative file", "club = c1\nsource = pcs-pro\nfile = score.xml\n",
            u"bridge.conf line 3: \"file\" must be an absolute path (starting with /)"_s);
        // The path is judged after ".." is resolved, so /srv/../home counts as being under /home.
        row("file in a home folder",
            "club = c1\nsource = pcs-pro\nfile = /srv/../home/scorer/s.xml\n",
            u"bridge.conf line 3: \"file\" must not be under /home (the service cannot see it): use a folder such as /srv or /mnt"_s);
        row("file in /tmp", "club = c1\nsource = pcs-pro\nfile = /tmp/s.xml\n",
            u"bridge.conf line 3: \"file\" must not be under /tmp (the service cannot see it): use a folder such as /srv or /mnt"_s);
        // A missing key can only be found once the whole file is read, so the message has no line
        // number.
        row("pcs-pro without file", "club = c1\nsource = pcs-pro\n",
            u"bridge.conf: \"file\" is missing: source = pcs-pro reads the scoreboard file"_s);
        row("file without pcs-pro",
            "club = c1\nfile = /srv/score.xml\nsource = play-cricket-bluetooth\n",
            u"bridge.conf line 2: \"file\" is only for source = pcs-pro"_s);
        row("no club", "source = pcs-pro\nfile = /a.xml\n", u"bridge.conf: \"club\" is missing"_s);
        row("no source", "club = c1\n", u"bridge.conf: \"source\" is missing"_s);
        // Empty content lacks both club and source; club's absence is the one reported.
        row("empty file", QByteArray(), u"bridge.conf: \"club\" is missing"_s);
        row("database address with a path",
            head + "firebase-database-url = https://x.firebaseio.com/\n",
            u"bridge.conf line 3: \"firebase-database-url\" must be an address such as "
            "https://example-default-rtdb.firebaseio.com (no path, no trailing /)"_s);
        row("api key with a space", head + "firebase-api-key = AIza Sy\n",
            u"bridge.conf line 3: \"firebase-api-key\" must not contain spaces"_s);
        row("override without value", head + "firebase-project-id =\n",
            u"bridge.conf line 3: \"firebase-project-id\" has no value"_s);
        // The lone byte \xe9 is not valid UTF-8. The line is refused even though the byte sits
        // inside a comment.
        row("not UTF-8", head + "display = d1 # caf\xe9\n",
            u"bridge.conf line 3: not UTF-8 text"_s);
    }

    void malformedFileIsRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        // Read from a real file: load names the file by its name, as parse is told to.
        const QString path = _folder.path() + u"/bridge.conf"_s;
        writeFile(path, content);
        try {
            const BridgeConfig config = BridgeConfig::load(path);
            // A row that loads is a failure, and the message shows the club that was read, to show
            // how far the parse got.
            QFAIL(qPrintable(u"accepted, club \""_s + config.club + u'"'));
        } catch (const FormatError &failure) {
            QCOMPARE(failure.message(), error);
        }
    }

    void unreadableFileIsNamed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        // "{path}" is a placeholder that the test swaps for the full path before comparing.
        QTest::newRow("missing")
            << u"absent.conf"_s
            << u"Cannot read the bridge's configuration, path = '{path}' (No such file or directory)"_s;
        QTest::newRow("a folder")
            << u"folder.conf"_s
            << u"Cannot read the bridge's configuration, path = '{path}' (Not a regular file)"_s;
    }

    void unreadableFileIsNamed()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        const QString path = _folder.path() + u'/' + name;
        // Runs for both rows and makes folder.conf a directory. mkpath also succeeds when the
        // directory is already there; the "missing" row does not use it.
        QVERIFY(QDir(_folder.path()).mkpath(u"folder.conf"_s));
        try {
            (void)BridgeConfig::load(path);
            QFAIL("an unreadable configuration was accepted");
        } catch (const FileSystemError &failure) {
            // description() puts "FileSystemException: " before the message. The reason in
            // parentheses is either the system's error text or "Not a regular file".
            QCOMPARE(failure.description(),
                     u"FileSystemException: "_s + QString(error).replace(u"{path}"_s, path));
        }
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(BridgeConfigTest)
#include "bridge_config_test.moc"
