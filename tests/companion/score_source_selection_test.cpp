// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The choice of score source, alone: the PCS Pro scoreboard file (a real file read by a real file
// source) or the Play-Cricket Scorer scores handed over by the Bluetooth capture.
#include "common/repository_fixture.h"
#include "features/companion/presentation/score_source_selection.h"
#include "features/score_sources/presentation/scoreboard_file_source.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

// A selection over the fixture's scoreboard file, with its notifications counted.
struct Selection
{
    explicit Selection(ScoreFolderFixture &f) : file(PcsProFileReader(f.filePath), nullptr) {}

    // Reads the file and hands its score to the selection, as the companion does after a read.
    void read()
    {
        awaitTask(file.read());
        selection.takeFileScore();
    }
    [[nodiscard]] qint64 runs() const
    {
        return selection.snapshot() ? selection.snapshot()->runs : -1;
    }

    ScoreboardFileSource file;
    ScoreSourceSelection selection{file};
    QSignalSpy sources{&selection, &ScoreSourceSelection::sourceChanged};
    QSignalSpy snapshots{&selection, &ScoreSourceSelection::snapshotChanged};
    QSignalSpy statuses{&selection, &ScoreSourceSelection::sourceStatusChanged};
};

constexpr auto pcsPro = CompanionScoreSource::pcsPro;
constexpr auto bluetooth = CompanionScoreSource::playCricketBluetooth;

} // namespace

class ScoreSourceSelectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void startsWithPcsProAndNoScore()
    {
        ScoreFolderFixture f;
        Selection s(f);
        QCOMPARE(s.selection.source(), pcsPro);
        QCOMPARE(s.selection.sourceName(), u"pcsPro"_s);
        QCOMPARE(s.selection.sourceLabel(), u"PCS Pro"_s);
        QVERIFY(!s.selection.hasSnapshot());
        QVERIFY(s.selection.snapshotMap().isEmpty());
        QVERIFY(!s.selection.bluetoothSnapshot());
        QCOMPARE(s.selection.sourceStatus(), u"live"_s); // no read has failed yet
    }

    // The file's score is the current one only while PCS Pro is the source; a read of an
    // unchanged file tells nothing.
    void takesTheFileScoreWhilePcsProIsTheSource()
    {
        ScoreFolderFixture f;
        f.writeScore(10);
        Selection s(f);
        s.read();
        QCOMPARE(s.runs(), 10);
        QCOMPARE(s.snapshots.size(), 1);
        s.read();
        QCOMPARE(s.snapshots.size(), 1);
        f.writeScore(11);
        s.read();
        QCOMPARE(s.runs(), 11);
        QCOMPARE(s.snapshots.size(), 2);

        s.selection.select(bluetooth, bluetoothScore(5));
        QCOMPARE(s.sources.size(), 1);
        QCOMPARE(s.selection.sourceName(), u"playCricketBluetooth"_s);
        QCOMPARE(s.selection.sourceLabel(), u"Play-Cricket Scorer"_s);
        QCOMPARE(s.runs(), 5);
        f.writeScore(12);
        s.read(); // not the source
        QCOMPARE(s.runs(), 5);
        QCOMPARE(s.snapshots.size(), 3);

        s.selection.select(pcsPro, bluetoothScore(6)); // the file's last score
        QCOMPARE(s.sources.size(), 2);
        QCOMPARE(s.runs(), 12);
        QCOMPARE(s.selection.bluetoothSnapshot()->runs, 5); // kept from the Bluetooth choice
        s.selection.select(pcsPro, nullptr); // the same source: only its score is taken again
        QCOMPARE(s.sources.size(), 2);
        QCOMPARE(s.snapshots.size(), 4);
    }

    // The capture's scores are kept whatever the source, and are the current one while
    // Bluetooth is the source; the same score again tells nothing, no score is told.
    void takesTheBluetoothScoreWhileItIsTheSource()
    {
        ScoreFolderFixture f;
        f.writeScore(10);
        Selection s(f);
        s.read();
        s.selection.updateBluetoothSnapshot(bluetoothScore(1));
        QCOMPARE(s.selection.bluetoothSnapshot()->runs, 1);
        QCOMPARE(s.runs(), 10);
        QCOMPARE(s.snapshots.size(), 1);

        s.selection.select(bluetooth, s.selection.bluetoothSnapshot());
        QCOMPARE(s.runs(), 1);
        s.selection.updateBluetoothSnapshot(bluetoothScore(2));
        QCOMPARE(s.runs(), 2);
        QCOMPARE(s.snapshots.size(), 3);
        s.selection.updateBluetoothSnapshot(bluetoothScore(2)); // another object, the same score
        QCOMPARE(s.snapshots.size(), 3);
        s.selection.updateBluetoothSnapshot(nullptr);
        QVERIFY(!s.selection.hasSnapshot());
        QVERIFY(!s.selection.bluetoothSnapshot());
        QCOMPARE(s.snapshots.size(), 4);
        QCOMPARE(s.sources.size(), 1);
    }

    // "file-error" and the file's failure only while PCS Pro is the source and its file cannot
    // be read; told when it changes, and a score is told with its status already taken.
    void sourceStatusFollowsTheFile()
    {
        ScoreFolderFixture f;
        Selection s(f);
        QString statusWithTheScore;
        connect(&s.selection, &ScoreSourceSelection::snapshotChanged, this,
                [&] { statusWithTheScore = s.selection.sourceStatus(); });
        s.read();
        QCOMPARE(s.selection.sourceStatus(), u"file-error"_s);
        QCOMPARE(s.selection.fileError(), ScoreFolderFixture::missingFileStatus(f.filePath));
        QCOMPARE(s.statuses.size(), 1);
        s.read(); // still missing: nothing new
        QCOMPARE(s.statuses.size(), 1);
        s.selection.select(bluetooth, bluetoothScore(3));
        QCOMPARE(s.selection.sourceStatus(), u"live"_s);
        QVERIFY(s.selection.fileError().isEmpty());
        QCOMPARE(s.statuses.size(), 2);
        s.selection.updateBluetoothSnapshot(bluetoothScore(4));
        QCOMPARE(s.statuses.size(), 2);
        s.selection.select(pcsPro, nullptr);
        QCOMPARE(s.selection.sourceStatus(), u"file-error"_s);
        QCOMPARE(s.statuses.size(), 3);
        f.writeScore(10);
        s.read();
        QCOMPARE(s.selection.sourceStatus(), u"live"_s);
        QVERIFY(s.selection.fileError().isEmpty());
        QCOMPARE(s.statuses.size(), 4);
        QCOMPARE(statusWithTheScore, u"live"_s);
    }

    // The screens' form of the score: its JSON with "score" and "oversLabel" added.
    void snapshotMap()
    {
        ScoreFolderFixture f;
        Selection s(f);
        s.selection.select(bluetooth, bluetoothScore(47));
        const QVariantMap map = s.selection.snapshotMap();
        QCOMPARE(map.value(u"score"_s).toString(), u"47/2"_s);
        QCOMPARE(map.value(u"oversLabel"_s).toString(), u"7.1"_s);
        QCOMPARE(map.value(u"runs"_s).toInt(), 47);
        QCOMPARE(map.value(u"battingTeam"_s).toString(), u"Bluetooth XI"_s);
    }

    void sourceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("source"); // -1: none
        QTest::newRow("PCS Pro") << u"pcsPro"_s << int(pcsPro);
        QTest::newRow("Bluetooth") << u"playCricketBluetooth"_s << int(bluetooth);
        QTest::newRow("case matters") << u"PcsPro"_s << -1;
        QTest::newRow("empty") << QString() << -1;
    }
    void sourceNames()
    {
        QFETCH(QString, name);
        QFETCH(int, source);
        const auto found = companionScoreSourceFromName(name);
        QCOMPARE(found.has_value(), source >= 0);
        if (!found)
            return;
        QCOMPARE(int(*found), source);
        QCOMPARE(companionScoreSourceName(*found), name);
    }
};

QTEST_GUILESS_MAIN(ScoreSourceSelectionTest)
#include "score_source_selection_test.moc"
