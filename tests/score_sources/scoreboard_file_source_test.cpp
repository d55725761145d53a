// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The PCS Pro scoreboard file as a score source, alone: real files in a temporary folder, the
// choice remembered in a temporary preference store, and the watch of the file's folder.
#include "common/repository_fixture.h"
#include "features/score_sources/presentation/scoreboard_file_source.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

using Cause = ScoreboardFileSource::ReadCause;

// A file source of the fixture's file and store, with the reads it told.
struct Source
{
    explicit Source(ScoreFolderFixture &f)
        : source(PcsProFileReader(f.filePath), f.preferences, [this] { return clock; })
    {
        QObject::connect(&source, &ScoreboardFileSource::readEnded,
                         [this](Cause cause, bool ok) { reads.emplace_back(cause, ok); });
    }

    [[nodiscard]] qint64 runs() const { return source.snapshot() ? source.snapshot()->runs : -1; }

    // The steady clock, moved by the test.
    qint64 clock = 0;
    ScoreboardFileSource source;
    QSignalSpy fileChanged{&source, &ScoreboardFileSource::fileChanged};
    std::vector<std::pair<Cause, bool>> reads;
};

} // namespace

class ScoreboardFileSourceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void choosesTheScoreboardFile()
    {
        ScoreFolderFixture f;
        f.writeScore(5);
        Source s(f);
        awaitTask(s.source.read());
        QVERIFY(!s.source.chosen());
        QCOMPARE(s.source.path(), f.filePath);
        QCOMPARE(s.runs(), 5);
        const QString chosen = f.folder.filePath(u"chosen/match.xml"_s);
        QVERIFY(QDir().mkpath(QFileInfo(chosen).path()));
        writeFile(chosen, scoreboardXml(77));

        s.source.choose(chosen);
        QVERIFY(s.source.chosen());
        QCOMPARE(s.source.path(), chosen);
        QCOMPARE(s.fileChanged.size(), 1);
        QCOMPARE(f.preferences->text(u"pcsProScoreboardFile"_s), chosen);
        // Read at once, without a tick.
        QTRY_COMPARE(s.reads.size(), 2u);
        QCOMPARE(s.reads.back(), std::pair(Cause::fileChosen, true));
        QCOMPARE(s.runs(), 77);
        // The reads take the chosen file from now on.
        writeFile(chosen, scoreboardXml(78));
        awaitTask(s.source.read());
        QCOMPARE(s.reads.back(), std::pair(Cause::tick, true));
        QCOMPARE(s.runs(), 78);

        // Back to the file where PCS Pro writes it.
        s.source.findAutomatically();
        QVERIFY(!s.source.chosen());
        QCOMPARE(s.source.path(), f.filePath);
        QCOMPARE(s.fileChanged.size(), 2);
        QCOMPARE(f.preferences->text(u"pcsProScoreboardFile"_s), QString());
        QTRY_COMPARE(s.reads.size(), 4u);
        QCOMPARE(s.runs(), 5);
    }

    // What "pcsProScoreboardFile" holds at start: the file read, and whether it counts as chosen.
    void remembersTheChosenFile_data()
    {
        QTest::addColumn<QString>("stored"); // "{folder}" stands for the test's folder; "-": none
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<bool>("missing");
        QTest::newRow("a chosen file") << u"{folder}/match.xml"_s << true << false;
        QTest::newRow("a chosen file that is gone") << u"{folder}/gone.xml"_s << true << true;
        QTest::newRow("found automatically") << QString() << false << false;
        QTest::newRow("nothing stored") << u"-"_s << false << false;
    }
    void remembersTheChosenFile()
    {
        QFETCH(QString, stored);
        QFETCH(bool, chosen);
        QFETCH(bool, missing);
        ScoreFolderFixture f;
        f.writeScore(5);
        writeFile(f.folder.filePath(u"match.xml"_s), scoreboardXml(61));
        stored.replace(u"{folder}"_s, f.folder.path());
        if (stored != u"-")
            f.preferences->setText(u"pcsProScoreboardFile"_s, stored);
        Source s(f);
        s.source.restoreChoice();
        QCOMPARE(s.source.chosen(), chosen);
        const QString path = chosen ? stored : f.filePath;
        QCOMPARE(s.source.path(), path);
        QCOMPARE(s.fileChanged.size(), chosen ? 1 : 0);
        awaitTask(s.source.read());
        QCOMPARE(s.reads.back(), std::pair(Cause::tick, !missing));
        QCOMPARE(s.source.error(), missing ? ScoreFolderFixture::missingFileStatus(path) : QString());
        QCOMPARE(s.runs(), missing ? -1 : chosen ? 61 : 5);
    }

    // A read that fails keeps the last good score. A tick's or a choice's read reports the
    // failure (of a half-written file: PCS Pro still writing it, until that has lasted five
    // seconds); a change event's read (the file caught in the middle of a rewrite) tells nothing.
    // The next good read clears the failure.
    void failedReadsByCause_data()
    {
        QTest::addColumn<int>("cause");
        QTest::newRow("tick") << int(Cause::tick);
        QTest::newRow("file changed") << int(Cause::fileChanged);
        QTest::newRow("file chosen") << int(Cause::fileChosen);
    }
    void failedReadsByCause()
    {
        QFETCH(int, cause);
        ScoreFolderFixture f;
        f.writeScore(10);
        Source s(f);
        awaitTask(s.source.read());
        s.reads.clear();
        writeFile(f.filePath, QByteArray("<nvplay><scoreboard><field key=\"Inn"));
        switch (Cause(cause)) {
        case Cause::tick:
            awaitTask(s.source.read());
            break;
        case Cause::fileChanged:
            awaitTask(s.source.readChange());
            break;
        case Cause::fileChosen:
            s.source.choose(f.filePath);
            QTRY_VERIFY(!s.source.busy());
            break;
        }
        const bool told = Cause(cause) != Cause::fileChanged;
        QCOMPARE(s.reads.size(), told ? 1u : 0u);
        if (told)
            QCOMPARE(s.reads.back(), std::pair(Cause(cause), false));
        // Found half-written: news of PCS Pro still writing, not yet the file's failure.
        QCOMPARE(s.source.pendingError().isEmpty(), !told);
        QVERIFY(s.source.error().isEmpty());
        QCOMPARE(s.runs(), 10);
        if (told) {
            // Unreadable for five seconds: the file's failure.
            s.clock += 4999;
            awaitTask(s.source.read());
            QVERIFY(s.source.error().isEmpty());
            s.clock += 1;
            awaitTask(s.source.read());
            QCOMPARE(s.source.error(), u"PCS Pro is still writing the scoreboard file."_s);
            QVERIFY(s.source.pendingError().isEmpty());
        }

        f.writeScore(11);
        awaitTask(s.source.readChange());
        QCOMPARE(s.reads.back(), std::pair(Cause::fileChanged, true));
        QVERIFY(s.source.error().isEmpty() && s.source.pendingError().isEmpty());
        QCOMPARE(s.runs(), 11);
    }

    // The watch reads the file when it changes, with no tick; it follows the file's folder when
    // the folder appears later (`rearmWatch`), and the file when it is replaced by renaming.
    void watchReadsTheRewrittenFile()
    {
        ScoreFolderFixture f;
        f.filePath = f.folder.filePath(u"Output/nvplay-scoreboard1.xml"_s);
        Source s(f);
        s.source.startWatching(10ms);
        QVERIFY(!s.source.watching()); // no folder yet
        QVERIFY(QDir().mkpath(f.folder.filePath(u"Output"_s)));
        s.source.rearmWatch();
        QVERIFY(s.source.watching());
        for (const qint64 runs : {33, 34}) {
            f.writeScore(runs); // a new file renamed over the old one
            QTRY_COMPARE(s.runs(), runs);
            QCOMPARE(s.reads.back(), std::pair(Cause::fileChanged, true));
        }
        s.source.stopWatching();
        QVERIFY(!s.source.watching());
    }

    // After `dispose` nothing is told or changed: reads end unseen, a choice is ignored, and no
    // watch starts.
    void disposeSilences()
    {
        ScoreFolderFixture f;
        f.writeScore(10);
        Source s(f);
        s.source.dispose();
        awaitTask(s.source.read());
        awaitTask(s.source.readChange());
        s.source.choose(f.folder.filePath(u"other.xml"_s));
        s.source.startWatching(10ms);
        drainPostedEvents();
        QVERIFY(s.reads.empty());
        QVERIFY(!s.source.snapshot());
        QCOMPARE(s.fileChanged.size(), 0);
        QCOMPARE(s.source.path(), f.filePath);
        QVERIFY(!s.source.watching());
        QVERIFY(!f.preferences->text(u"pcsProScoreboardFile"_s).has_value());
    }
};

QTEST_GUILESS_MAIN(ScoreboardFileSourceTest)
#include "scoreboard_file_source_test.moc"
