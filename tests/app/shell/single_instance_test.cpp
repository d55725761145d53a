// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// One program per user: the first claim listens, a later one hands over and the first is asked for
// its window; stale locks are taken over; strangers' messages and a silent holder are handled.
#include "shell/single_instance.h"

#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using scoriva::SingleInstance;

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void laterStartHandsOverAndTheFirstShowsItsWindow()
    {
        QTemporaryDir folder;
        SingleInstance first(folder.path());
        QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
        QSignalSpy shows(&first, &SingleInstance::showRequested);

        SingleInstance second(folder.path());
        bool handOverPrepared = false;
        QCOMPARE(second.claim(std::chrono::seconds(5), [&] { handOverPrepared = true; }),
                 SingleInstance::Claim::HandedOver);
        QVERIFY(handOverPrepared);
        QVERIFY(shows.wait(5000));
        QCOMPARE(shows.count(), 1);
    }

    void aLockLeftByAnEndedProcessIsTakenOver()
    {
        QTemporaryDir folder;
        // A lock file written by a process that has ended, and its socket file left behind.
        QProcess ended;
        ended.start(u"true"_s, {});
        QVERIFY(ended.waitForStarted(5000));
        const qint64 endedPid = ended.processId();
        QVERIFY(ended.waitForFinished(5000));
        QFile lock(folder.filePath(u"scoriva-dudu.lock"_s));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(endedPid) + "\nscoriva_dudu\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        QFile socket(SingleInstance::serverName(folder.path()));
        QVERIFY(socket.open(QIODevice::WriteOnly));
        socket.close();

        SingleInstance instance(folder.path());
        QCOMPARE(instance.claim(std::chrono::milliseconds(500)), SingleInstance::Claim::Primary);
        QSignalSpy shows(&instance, &SingleInstance::showRequested);
        SingleInstance later(folder.path());
        QCOMPARE(later.claim(), SingleInstance::Claim::HandedOver);
        QVERIFY(shows.wait(5000));
    }

    void aHolderThatDoesNotAnswerFailsTheClaim()
    {
        QTemporaryDir folder;
        QLockFile held(folder.filePath(u"scoriva-dudu.lock"_s));
        QVERIFY(held.tryLock(0));
        SingleInstance instance(folder.path());
        QCOMPARE(instance.claim(std::chrono::milliseconds(300)), SingleInstance::Claim::Failed);
    }

    void otherMessagesAreIgnored_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("unknown request") << QByteArray("quit\n");
        QTest::newRow("no line end") << QByteArray("show");
        QTest::newRow("overlong line") << QByteArray(200, 'x');
    }

    void otherMessagesAreIgnored()
    {
        QFETCH(QByteArray, message);
        QTemporaryDir folder;
        SingleInstance instance(folder.path());
        QCOMPARE(instance.claim(), SingleInstance::Claim::Primary);
        QSignalSpy shows(&instance, &SingleInstance::showRequested);
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::serverName(folder.path()));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(message);
        QVERIFY(socket.waitForBytesWritten(5000));
        // The program answers by hanging up (at once, or for a silent caller after a while).
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 10000);
        QCOMPARE(shows.count(), 0);

        // And still answers a proper request afterwards.
        SingleInstance later(folder.path());
        QCOMPARE(later.claim(), SingleInstance::Claim::HandedOver);
        QVERIFY(shows.wait(5000));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
