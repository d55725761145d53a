// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The notification protocol against a real datagram socket standing in for systemd's, bound at
// a path and in the abstract namespace: what is sent, what a repeated status leaves out, and the
// watchdog's interval from the environment.
#include "bridge/systemd_notifier.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace std::chrono_literals;

namespace {

// systemd's end: a bound datagram socket.
class NotifySocket
{
public:
    // `name`: a path, or an abstract name starting with '@'.
    explicit NotifySocket(const QByteArray &name)
    {
        // The result of socket() is not checked here; a failure shows up together with a failed
        // bind below, through the same fatal message and errno.
        _fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Only the name's bytes are copied, without a terminator. The address was zeroed, so a
        // path name is still followed by a NUL. For an abstract name the leading '@' takes byte 0
        // and is then overwritten.
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const bool abstract = name.startsWith('@');
        if (abstract)
            address.sun_path[0] = '\0';
        // A path counts its terminating NUL and an abstract name does not. So "/tmp/x/notify" (13
        // bytes) gives the offset plus 14, and "@abc" gives the offset plus 4: a NUL and then
        // "abc".
        const auto length =
            socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()) + (abstract ? 0 : 1));
        // A failure of either socket() or bind() ends the whole test run, because every check
        // below depends on a listening socket.
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr *>(&address), length) != 0)
            qFatal("cannot bind the notification socket: %s", strerror(errno));
    }
    // The tests declare their QTemporaryDir before the socket, so the socket is closed before the
    // directory holding a path socket's file is removed.
    ~NotifySocket() { ::close(_fd); }

    // The datagrams waiting, in order.
    QList<QByteArray> received() const
    {
        QList<QByteArray> messages;
        char buffer[4096];
        for (;;) {
            // MSG_DONTWAIT makes an empty queue return -1 at once instead of blocking. Any error
            // ends the loop the same way, so whatever was read so far is returned.
            const ssize_t n = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0)
                return messages;
            // One datagram per entry, cut to its received length. A datagram longer than the
            // 4096-byte buffer would be truncated.
            messages.append(QByteArray(buffer, n));
        }
    }

private:
    // This stays -1 if socket() fails.
    int _fd = -1;
};

} // namespace

class SystemdNotifierTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // This runs after every test function and data row, so an environment variable set by one row
    // cannot leak into the next.
    void cleanup()
    {
        qunsetenv("NOTIFY_SOCKET");
        qunsetenv("WATCHDOG_USEC");
        qunsetenv("WATCHDOG_PID");
    }

    void tellsTheSocketOfTheEnvironment_data()
    {
        QTest::addColumn<bool>("abstract");
        // The same test runs once against a filesystem path and once against an abstract name.
        QTest::newRow("path") << false;
        QTest::newRow("abstract") << true;
    }

    void tellsTheSocketOfTheEnvironment()
    {
        QFETCH(bool, abstract);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The abstract name carries the process id, so test processes running side by side do not
        // collide in the abstract namespace, which has no directory to keep them apart.
        const QByteArray name =
            abstract ? QByteArray("@scoriva-notify-test-" + QByteArray::number(::getpid()))
                     : QByteArray(QFile::encodeName(folder.path()) + "/notify");
        NotifySocket socket(name);
        // The variable is set only after the socket is bound, so fromEnvironment() finds a
        // listener at the name.
        qputenv("NOTIFY_SOCKET", name);

        SystemdNotifier notifier = SystemdNotifier::fromEnvironment();
        QVERIFY(notifier.isActive());
        notifier.ready();
        notifier.status(u"Connecting to Firebase…"_s);
        // Only four datagrams are expected for five calls, because this repeated status text does
        // not produce a second STATUS datagram.
        notifier.status(u"Connecting to Firebase…"_s); // unchanged: not sent again
        // The line break in this status is expected to arrive as a space in the sent message.
        notifier.status(u"Sharing live\nfrom the phone"_s);
        notifier.watchdog();
        notifier.stopping();
        // Nothing here waits for delivery: the datagrams are expected to be queued already when
        // the calls return, and in call order.
        QCOMPARE(
            socket.received(),
            (QList<QByteArray>{"READY=1", u"STATUS=Connecting to Firebase…"_s.toUtf8(),
                               "STATUS=Sharing live from the phone", "WATCHDOG=1", "STOPPING=1"}));
    }

    void withoutSocketDoesNothing()
    {
        // WATCHDOG_USEC is set without NOTIFY_SOCKET, which cleanup() has removed. A watchdog
        // interval alone does not make the notifier active.
        qputenv("WATCHDOG_USEC", "30000000");
        SystemdNotifier notifier = SystemdNotifier::fromEnvironment();
        QVERIFY(!notifier.isActive());
        QVERIFY(notifier.send("READY=1")); // nothing to tell is no failure (and no warning)
    }

    void missingSocketIsReportedNotThrown()
    {
        QTemporaryDir folder;
        SystemdNotifier notifier(QFile::encodeName(folder.path()) + "/nobody-listens");
        QTest::ignoreMessage(QtWarningMsg, "Cannot notify systemd: No such file or directory");
        // The socket file does not exist, so sending fails with ENOENT. The first failure is
        // reported as a warning that this test ignores.
        QVERIFY(!notifier.send("READY=1"));
        // The second failure returns false again but is expected not to repeat the warning.
        QVERIFY(!notifier.send("READY=1")); // said once only
    }

    void watchdogInterval_data()
    {
        QTest::addColumn<QByteArray>("usec");
        QTest::addColumn<QByteArray>("pid");  // "self" for this process's
        QTest::addColumn<qint64>("expected"); // microseconds; 0: no watchdog
        // With no WATCHDOG_USEC set there is no interval. A WATCHDOG_PID of 1 names another
        // process, and "30s" and "0" are not usable intervals; all of these expect 0.
        QTest::newRow("none") << QByteArray() << QByteArray() << qint64(0);
        QTest::newRow("for any pid") << QByteArray("30000000") << QByteArray() << qint64(30000000);
        QTest::newRow("for this process")
            << QByteArray("30000000") << QByteArray("self") << qint64(30000000);
        QTest::newRow("for another process")
            << QByteArray("30000000") << QByteArray("1") << qint64(0);
        QTest::newRow("not a number") << QByteArray("30s") << QByteArray() << qint64(0);
        QTest::newRow("zero") << QByteArray("0") << QByteArray() << qint64(0);
    }

    void watchdogInterval()
    {
        QFETCH(QByteArray, usec);
        QFETCH(QByteArray, pid);
        QFETCH(qint64, expected);
        // Empty columns leave a variable unset, because cleanup() removed it after the previous
        // row.
        if (!usec.isEmpty())
            qputenv("WATCHDOG_USEC", usec);
        if (!pid.isEmpty())
            qputenv("WATCHDOG_PID", pid == "self" ? QByteArray::number(::getpid()) : pid);
        const auto interval = SystemdNotifier::fromEnvironment().watchdogInterval();
        // An empty optional maps to 0, so "no watchdog" compares the same way in every case. With
        // a value, 30000000 µs is 30 seconds.
        QCOMPARE(interval ? interval->count() : qint64(0), expected);
    }

    void pingerPingsAtHalfTheInterval()
    {
        QTemporaryDir folder;
        const QByteArray name = QFile::encodeName(folder.path()) + "/notify";
        NotifySocket socket(name);
        SystemdNotifier notifier(name, 40ms);
        WatchdogPinger pinger(notifier);
        // The pinger's period is half the notifier's interval: 40 ms gives 20 ms.
        QCOMPARE(pinger.period(), 20ms);
        QVERIFY(pinger.start());
        // start() sends a first ping right away, before its timer has fired once.
        QCOMPARE(socket.received(), QList<QByteArray>{"WATCHDOG=1"}); // at once
        QList<QByteArray> later;
        // Each retry drains the socket and appends to `later`, so pings read on earlier retries
        // are kept. The condition waits for two timer pings, within up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT((later += socket.received()).size() >= 2, 10000);
        QCOMPARE(later.first(), QByteArray("WATCHDOG=1"));
        pinger.stop();
        QVERIFY(!pinger.isRunning());

        // A notifier built from a name alone has no watchdog interval, so its pinger refuses to
        // start.
        SystemdNotifier withoutWatchdog(name);
        WatchdogPinger idle(withoutWatchdog);
        QVERIFY(!idle.start());
        QVERIFY(!idle.isRunning());
    }
};

// A QCoreApplication is enough here: the pinger's timer and QTRY's waiting need only an event
// loop, not widgets.
QTEST_GUILESS_MAIN(SystemdNotifierTest)
#include "systemd_notifier_test.moc"
