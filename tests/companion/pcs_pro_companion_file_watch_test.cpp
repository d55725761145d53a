// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The scoreboard file's watch: a rewritten file is read and published without waiting for the
// one-second tick. The tick timer never fires here (time stands still), so every read after the
// start comes from the watch.
#include "companion/controller_fixture.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

void writeInPlace(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) < 0)
        throw std::runtime_error("cannot rewrite the scoreboard file");
}

void replaceByRename(const QString &path, const QByteArray &bytes)
{
    const QString temporary = path + u".tmp"_s;
    writeInPlace(temporary, bytes);
    std::filesystem::rename(temporary.toStdString(), path.toStdString());
}

void removeAndCreate(const QString &path, const QByteArray &bytes)
{
    QFile::remove(path);
    writeInPlace(path, bytes);
}

} // namespace

class PcsProCompanionFileWatchTest : public QObject
{
    Q_OBJECT

    PcsProCompanionOptions watching(ControllerFixture &f)
    {
        PcsProCompanionOptions options = f.options();
        options.watchFile = true;
        return options;
    }

    // Starts a sharing controller with the score 10 published.
    PcsProCompanionController &startSharing(ControllerFixture &f)
    {
        f.writeScore(10);
        auto &c = f.make(watching(f));
        awaitTask(c.initialize());
        awaitTask(c.feed()->start());
        if (f.feedRuns() != 10 || !c.scoreFile()->watching())
            throw std::runtime_error("the controller did not start sharing with a watch");
        return c;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void rewriteIsPublishedWithoutATick_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("rewrite in place") << 0;
        QTest::newRow("replace by rename") << 1;
        QTest::newRow("remove and create") << 2;
    }
    void rewriteIsPublishedWithoutATick()
    {
        QFETCH(int, kind);
        ControllerFixture f;
        auto &c = startSharing(f);
        const auto rewrite = kind == 0 ? writeInPlace : kind == 1 ? replaceByRename
                                                                  : removeAndCreate;
        // Twice: a file replaced once must still be watched afterwards.
        for (const qint64 runs : {11, 12}) {
            rewrite(f.filePath, scoreboardXml(runs));
            waitUntil([&] { return f.feedRuns() == runs; });
            f.settle();
            QCOMPARE(f.feedStatus(), u"live"_s);
        }
        QCOMPARE(c.status(), u"Sharing live from PCS Pro."_s);
        // The tick and the feed's check (for the refresh) are still there, they just never came.
        QCOMPARE(f.timers.running(1s), 1);
        QCOMPARE(f.timers.running(10s), 1);
    }

    void burstIsReadOnce()
    {
        ControllerFixture f;
        startSharing(f);
        const int before = f.feedWrites();
        // The writes come faster than the event loop looks: they reach it as one burst.
        for (qint64 runs = 100; runs < 130; ++runs)
            writeInPlace(f.filePath, scoreboardXml(runs));
        waitUntil([&] { return f.feedRuns() == 129; });
        f.settle();
        QVERIFY2(f.feedWrites() - before <= 2,
                 qPrintable(QString::number(f.feedWrites() - before)));
    }

    void failedReadOfAChangeChangesNothing()
    {
        // The read itself, run by hand: no watch, so that no other read runs meanwhile.
        ControllerFixture f;
        f.writeScore(10);
        auto &c = f.start();
        awaitTask(c.feed()->start());
        const QString status = c.status();
        const int before = f.feedWrites();
        writeInPlace(f.filePath, QByteArray("<nvplay><scoreboard><field key=\"Inn"));
        awaitTask(c.scoreFile()->readChange());
        QCOMPARE(c.status(), status);
        QCOMPARE(c.score()->snapshot()->runs, 10);
        QCOMPARE(f.feedWrites(), before);
        // The ticks' reads are the ones that report the failure, once the file has stayed
        // half-written for five seconds.
        f.advance(5000);
        QCOMPARE(f.feedStatus(), u"live"_s);
        f.advance(1000);
        QCOMPARE(f.feedStatus(), u"file-error"_s);
    }

    void folderCreatedLaterIsWatchedFromTheNextTick()
    {
        ControllerFixture f;
        f.filePath = f.folder.filePath(u"Output/nvplay-scoreboard1.xml"_s);
        auto &c = f.make(watching(f));
        awaitTask(c.initialize());
        QVERIFY(!c.scoreFile()->watching());
        QVERIFY(QDir().mkpath(f.folder.filePath(u"Output"_s)));
        f.advance(1000);
        QVERIFY(c.scoreFile()->watching());
        f.writeScore(33);
        waitUntil([&] { return c.score()->hasSnapshot() && c.score()->snapshot()->runs == 33; });
        QCOMPARE(c.status(), u"PCS Pro connected. Ready to share."_s);
    }

    // A chosen file in another folder is watched: its rewrites are published without a tick.
    void chosenFileIsWatched()
    {
        // The chosen file lies in a folder of its own, there before the watch starts, and its
        // access time is ahead of its change time so that reading it does not touch it: no event
        // announces it, and the choice alone has it read and published.
        ControllerFixture f;
        QTemporaryDir elsewhere, settings;
        QVERIFY(elsewhere.isValid() && settings.isValid());
        // Nothing is written next to the first file once it is watched either.
        f.preferences = std::make_shared<SettingsPreferenceStore>(
            settings.filePath(u"preferences.ini"_s));
        const QString chosen = elsewhere.filePath(u"match.xml"_s);
        writeInPlace(chosen, scoreboardXml(40));
        {
            QFile file(chosen);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(3600),
                                     QFileDevice::FileAccessTime));
        }
        auto &c = startSharing(f);
        c.scoreFile()->choose(chosen);
        waitUntil([&] { return f.feedRuns() == 40; });
        f.settle();
        writeInPlace(chosen, scoreboardXml(41));
        waitUntil([&] { return f.feedRuns() == 41; });
        f.settle();
        QCOMPARE(f.feedStatus(), u"live"_s);
    }

    void closeAndDisposeEndTheWatch()
    {
        ControllerFixture f;
        auto &c = startSharing(f);
        awaitTask(c.close());
        QVERIFY(!c.scoreFile()->watching());
        ControllerFixture g;
        auto &d = startSharing(g);
        d.dispose();
        QVERIFY(!d.scoreFile()->watching());
    }
};

QTEST_GUILESS_MAIN(PcsProCompanionFileWatchTest)
#include "pcs_pro_companion_file_watch_test.moc"
