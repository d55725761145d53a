// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The bridge's log lines: the journal's priority prefixes under systemd, plain lines otherwise,
// one line a message; and the test of whether standard error is the journal's stream.
#include "bridge/journal_log.h"

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace scoriva;

// Installs the journal handler over a list of captured lines, and checks logsToJournal against
// JOURNAL_STREAM values built from standard error's own device and inode.
class JournalLogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Unset after each test, so that logsToJournal's "unset" check does not depend on the order
    // the tests run in.
    void cleanup() { qunsetenv("JOURNAL_STREAM"); }

    // The same five messages in both rows. Under the journal each line starts with its syslog
    // priority: debug 7, info 6, warning 4, critical 3. Only lcBridge messages carry the category
    // name.
    void linesThroughTheHandler_data()
    {
        QTest::addColumn<bool>("journal");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::newRow("journal") << true
                                 << QList<QByteArray>{
                                        "<7>scoriva.bridge: reading the file\n",
                                        "<6>scoriva.bridge: sharing live\n",
                                        "<4>scoriva.bridge: the cloud is not answering\n",
                                        "<3>scoriva.bridge: cannot start: two lines\n",
                                        "<4>plain warning\n"};
        QTest::newRow("by hand") << false
                                 << QList<QByteArray>{
                                        "scoriva.bridge: reading the file\n",
                                        "scoriva.bridge: sharing live\n",
                                        "scoriva.bridge: the cloud is not answering\n",
                                        "scoriva.bridge: cannot start: two lines\n",
                                        "plain warning\n"};
    }

    void linesThroughTheHandler()
    {
        QFETCH(bool, journal);
        QFETCH(QList<QByteArray>, expected);
        // Turns on the category's debug messages, so the qCDebug line is let through.
        QLoggingCategory::setFilterRules(u"scoriva.bridge.debug=true"_s);
        QList<QByteArray> lines;
        // installJournalLog returns the handler it replaced; that handler is put back before
        // comparing, so QTest prints failures as usual.
        const QtMessageHandler testLog =
            installJournalLog([&lines](const QByteArray &line) { lines.append(line); }, journal);
        qCDebug(lcBridge) << "reading the file";
        qCInfo(lcBridge) << "sharing live";
        qCWarning(lcBridge) << "the cloud is not answering";
        // The newline inside the message comes out as a space, keeping one line per message.
        qCCritical(lcBridge).noquote() << u"cannot start:\ntwo lines"_s;
        qWarning("plain warning");
        qInstallMessageHandler(testLog);
        QCOMPARE(lines, expected);
    }

    // logsToJournal is true only when JOURNAL_STREAM holds "device:inode" matching standard
    // error's own fstat.
    void journalStreamIsStandardErrorItself()
    {
        struct stat st
        {
        };
        QCOMPARE(::fstat(STDERR_FILENO, &st), 0);
        QVERIFY(!logsToJournal()); // unset
        qputenv("JOURNAL_STREAM", QByteArray::number(qulonglong(st.st_dev)) + ':' +
                                      QByteArray::number(qulonglong(st.st_ino)));
        QVERIFY(logsToJournal());
        // A stream inherited from a parent whose standard error went elsewhere.
        qputenv("JOURNAL_STREAM", QByteArray::number(qulonglong(st.st_dev)) + ':' +
                                      QByteArray::number(qulonglong(st.st_ino) + 1));
        QVERIFY(!logsToJournal());
        // Text not in device:inode form gives false, not an error.
        qputenv("JOURNAL_STREAM", "garbage");
        QVERIFY(!logsToJournal());
    }
};

QTEST_GUILESS_MAIN(JournalLogTest)
#include "journal_log_test.moc"
