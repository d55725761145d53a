// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The pavilion box sharing a match: the real scoriva_dudu_bridge `run` against the Firebase Auth
// emulator and the local cloud (in this process), the phone's messages written through the fake
// bluetoothd on a private system bus, a ball every three seconds. Prints the service's peak
// memory, its CPU time per minute, the feed writes per ball and the time from a phone's message
// to the feed's change at the cloud (median and 95th percentile).
//
//     build/default/bench/bridge_bench [balls]      (default 20 balls: one minute)
#include "bench_util.h"
#include "bridge/bridge_config.h"
#include "bridge/session_file_store.h"
#include "common/auth_emulator_fixture.h"
#include "common/await_task.h"
#include "common/child_process.h"
#include "common/cloud_emulator_fixture.h"
#include "common/loopback_tls.h"
#include "common/notify_socket.h"
#include "common/wait_until.h"
#include "core/auth/firebase_app.h"
#include "core/auth/firebase_auth_service.h"
#include "core/cloud_config.h"
#include "runner/bluetooth/fake_bluez.h"
#include "runner/bluetooth/private_system_bus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

const QString program = QStringLiteral(SCORIVA_BRIDGE_PROGRAM);
const QString feedPath = u"pcsProFeeds/greenfield-cc/main"_s;

// A field of /proc/PID/status in kB ("VmHWM").
qint64 statusKb(qint64 pid, const char *field)
{
    QFile file(u"/proc/%1/status"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The time each thread of a process has run on a processor, in seconds, by "name (id)": the
// scheduler's own account in nanoseconds (/proc/PID/task/TID/schedstat), finer than the clock
// ticks of /proc/PID/stat, which would round a minute's figure to a hundredth of a second.
// Threads that ended before the reading are not counted; the bridge's threads live as long as it
// does.
QMap<QString, double> cpuByThread(qint64 pid)
{
    QMap<QString, double> seconds;
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + u"/schedstat"_s));
        QFile name(tasks.filePath(task + u"/comm"_s));
        if (!file.open(QIODevice::ReadOnly) || !name.open(QIODevice::ReadOnly))
            continue;
        seconds.insert(u"%1 (%2)"_s.arg(QString::fromUtf8(name.readAll().trimmed()), task),
                       double(file.readAll().split(' ').value(0).toLongLong()) / 1e9);
    }
    return seconds;
}

// All threads together.
double cpuSeconds(const QMap<QString, double> &byThread)
{
    double total = 0;
    for (const double seconds : byThread)
        total += seconds;
    return total;
}

int fail(const char *what)
{
    std::fprintf(stderr, "bridge_bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int balls = 20;
    // Over TLS, as a box reaches Firebase, unless --plain: Qt reads the head of a plain HTTP answer
    // one byte per system call, which no box pays.
    bool tls = true;
    for (const QString &argument : QCoreApplication::arguments().mid(1)) {
        if (argument == u"--plain"_s)
            tls = false;
        else
            balls = std::max(2, argument.toInt());
    }

    test::PrivateSystemBus bus;
    QString error;
    if (!bus.start(&error))
        return fail(qPrintable(error));
    test::AuthEmulatorFixture auth;
    if (!test::AuthEmulatorFixture::missingReason().isEmpty())
        return fail(qPrintable(test::AuthEmulatorFixture::missingReason()));
    if (const QString started = auth.start(); !started.isEmpty())
        return fail(qPrintable(started));
    QFile seedFile(QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_seed.json"));
    if (!seedFile.open(QIODevice::ReadOnly))
        return fail("no demo seed");
    const QJsonObject seed = QJsonDocument::fromJson(seedFile.readAll()).object();
    auth.createAccount(u"scorer@demo-scoriva.test"_s, u"bench-pass"_s, u"demo-scorer"_s);
    emulator::CloudEmulatorOptions cloudOptions;
    if (tls)
        cloudOptions.tls = test::loopbackServerTls();
    test::CloudEmulatorFixture cloud;
    cloud.start(seed, test::CloudEmulatorFixture::demoRules(), cloudOptions);
    test::FakeBluez bluez(bus.address());

    QTemporaryDir work;
    for (const char *name : {"state", "config"})
        QDir(work.path()).mkpath(QString::fromLatin1(name));
    // systemd gives the service a runtime folder in /run, a tmpfs: here one in /dev/shm.
    QTemporaryDir runtimeOnTmpfs(u"/dev/shm/bridge_bench-XXXXXX"_s);
    const QString runtime = runtimeOnTmpfs.isValid() ? runtimeOnTmpfs.path() : work.filePath(u"runtime"_s);
    QDir().mkpath(runtime);
    QFile::setPermissions(work.filePath(u"state"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        FirebasePlatform platform = auth.platform();
        const QString state = work.filePath(u"state"_s);
        platform.credentialStore = [state] { return std::make_unique<SessionFileStore>(state); };
        FirebaseAppRegistry registry(platform);
        const auto firebase = test::awaitTask(registry.initializeApp(defaultFirebaseOptions()));
        test::awaitTask(firebase->auth()->signInWithEmailAndPassword(u"scorer@demo-scoriva.test"_s, u"bench-pass"_s));
    }
    BridgeConfig config;
    config.club = u"greenfield-cc"_s;
    config.source = BridgeSource::playCricketBluetooth;
    config.displays = {{u"display-pavilion"_s, u"Pavilion"_s}};
    config.save(work.filePath(u"config/bridge.conf"_s));

    // The feed's changes at the cloud, with the runs they carry.
    QElapsedTimer clock;
    clock.start();
    qint64 lastFeedChange = -1;
    double lastRuns = -1;
    QObject::connect(&cloud.emulator(), &emulator::CloudEmulator::changed, &app, [&](const QStringList &paths) {
        for (const QString &path : paths) {
            if (path.startsWith(feedPath)) {
                lastFeedChange = clock.nsecsElapsed();
                lastRuns = cloud.emulator().value(feedPath + u"/snapshot/runs"_s).toDouble(-1);
            }
        }
    });

    // As under systemd: a notification socket for READY and the STATUS lines, and the unit's
    // thirty-second watchdog.
    test::NotifySocket notify;
    if (!notify.listen())
        return fail("no notification socket");

    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"FIREBASE_AUTH_EMULATOR_HOST"_s, auth.host());
    environment.insert(u"FIREBASE_DATABASE_EMULATOR_HOST"_s,
                       (tls ? u"https://"_s : QString()) + cloud.emulator().baseUrl().authority());
    if (tls)
        environment.insert(u"SSL_CERT_FILE"_s, test::loopbackCertificateFile);
    environment.insert(u"STATE_DIRECTORY"_s, work.filePath(u"state"_s));
    environment.insert(u"CONFIGURATION_DIRECTORY"_s, work.filePath(u"config"_s));
    environment.insert(u"RUNTIME_DIRECTORY"_s, runtime);
    environment.insert(u"NOTIFY_SOCKET"_s, notify.path());
    environment.insert(u"WATCHDOG_USEC"_s, u"30000000"_s);
    service.setProcessEnvironment(environment);
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    test::dieWithThisProcess(service);
    service.start(program, {u"run"_s});
    if (!service.waitForStarted(10000))
        return fail("the bridge did not start");
    const qint64 pid = service.processId();
    if (!test::pollUntil([&] { return bluez.advertisement.has_value(); }, 60000))
        return fail("the bridge did not advertise");

    for (const QByteArray &message : {"BTNTown", "FTNVillage", "BTW1", "OVB0.1"})
        bluez.phoneWrite(message);
    bluez.phoneWrite("BTR1");
    if (!test::pollUntil([&] { return lastRuns == 1; }, 60000))
        return fail("the first score did not reach the feed");
    (void)test::pollUntil([] { return false; }, 3000); // the display claimed, the start settled

    const auto feedWrites = [&] {
        const auto &requests = cloud.emulator().requests();
        return std::count_if(requests.cbegin(), requests.cend(), [](const auto &request) {
            return request.method == "PUT" && request.path == u"/pcsProFeeds/greenfield-cc/main.json"_s;
        });
    };
    const QMap<QString, double> cpuBefore = cpuByThread(pid);
    const qint64 writesBefore = feedWrites();
    const qint64 requestsBefore = cloud.emulator().requests().size();
    const qsizetype notesBefore = notify.messages().size();
    QElapsedTimer measured;
    measured.start();
    QList<double> latenciesMs;
    for (int ball = 0; ball < balls; ++ball) {
        const qint64 sentAt = clock.nsecsElapsed();
        const int runs = 2 + ball;
        bluez.phoneWrite("OVB" + QByteArray::number(1 + ball / 6) + '.' + QByteArray::number(ball % 6));
        bluez.phoneWrite("BTR" + QByteArray::number(runs));
        if (!test::pollUntil([&] { return lastRuns == runs; }, 20000, 1))
            return fail("a ball did not reach the feed");
        latenciesMs.append(double(lastFeedChange - sentAt) / 1e6);
        (void)test::pollUntil([&] { return clock.nsecsElapsed() - sentAt >= 3'000'000'000LL; }, 4000, 20);
    }
    const double minutes = double(measured.elapsed()) / 60000.0;
    const QMap<QString, double> cpuAfter = cpuByThread(pid);
    const double cpu = cpuSeconds(cpuAfter) - cpuSeconds(cpuBefore);
    const qint64 writes = feedWrites() - writesBefore;
    const qint64 requests = cloud.emulator().requests().size() - requestsBefore;
    const qint64 peakKb = statusKb(pid, "VmHWM:");
    const qint64 fileKb = statusKb(pid, "RssFile:");
    const qint64 anonymousKb = statusKb(pid, "RssAnon:");
    const qsizetype notes = notify.messages().size() - notesBefore;

    ::kill(pid_t(pid), SIGTERM);
    (void)test::pollUntil([&] { return service.state() == QProcess::NotRunning; }, 10000);

    std::sort(latenciesMs.begin(), latenciesMs.end());
    const double p95 = latenciesMs.at(qsizetype(std::ceil(0.95 * double(latenciesMs.size()))) - 1);
    const double median = latenciesMs.at(latenciesMs.size() / 2);
    std::printf("bridge sharing %d balls, one every 3 s (%.2f min), to the local cloud over %s\n",
                balls, minutes, tls ? "TLS" : "plain HTTP");
    std::printf("  peak memory (VmHWM)        %.1f MiB   (goal <= 25)\n", double(peakKb) / 1024.0);
    std::printf("    resident at the end: %.1f MiB of the program's and its libraries' pages (Qt,\n"
                "    OpenSSL, ICU, D-Bus, shared with other programs), %.1f MiB of its own data\n",
                double(fileKb) / 1024.0, double(anonymousKb) / 1024.0);
    std::printf("  CPU per minute             %.3f s     (goal <= 0.05)\n", cpu / minutes);
    for (auto thread = cpuAfter.cbegin(); thread != cpuAfter.cend(); ++thread)
        std::printf("    %-26s %.3f s\n", qPrintable(thread.key()),
                    (thread.value() - cpuBefore.value(thread.key())) / minutes);
    std::printf("  feed writes per ball       %.2f       (goal 1; the ten-second refresh adds some)\n",
                double(writes) / double(balls));
    std::printf("  requests per ball, all      %.2f       (the feed, the displays' renewal, the token)\n",
                double(requests) / double(balls));
    QMap<QString, int> byKind;
    const auto &all = cloud.emulator().requests();
    for (qsizetype i = requestsBefore; i < all.size(); ++i)
        ++byKind[QString::fromLatin1(all.at(i).method) + u" "_s + all.at(i).path];
    for (auto kind = byKind.cbegin(); kind != byKind.cend(); ++kind)
        std::printf("    %-60s %d\n", qPrintable(kind.key()), kind.value());
    std::printf("  notifications per ball     %.2f       (STATUS lines, and the watchdog's)\n",
                double(notes) / double(balls));
    std::printf("  message -> feed, median    %.1f ms\n", median);
    std::printf("  message -> feed, p95       %.1f ms    (goal < 25)\n", p95);
    std::printf("  exit status after SIGTERM  %d\n", service.exitCode());
    return 0;
}
