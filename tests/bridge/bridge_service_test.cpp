// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The bridge's service end to end: the real scoriva_dudu_bridge `run`, as systemd starts it (its
// state, configuration and runtime folders, a NOTIFY_SOCKET this test listens on), against the
// Firebase Auth emulator with the demo club's accounts, the local cloud seeded with the demo club,
// and the fake bluetoothd on a private system bus, written to as the scorer's phone would. What it
// did is checked in the cloud records, in what it told systemd and in what `status` prints.
#include "bridge/bridge_config.h"
#include "bridge/session_file_store.h"
#include "common/auth_emulator_fixture.h"
#include "common/await_task.h"
#include "common/child_process.h"
#include "common/cloud_emulator_fixture.h"
#include "common/notify_socket.h"
#include "common/wait_until.h"
#include "core/auth/firebase_app.h"
#include "core/auth/firebase_auth_service.h"
#include "core/cloud_config.h"
#include "runner/bluetooth/fake_bluez.h"
#include "runner/bluetooth/private_system_bus.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::awaitTask;
using scoriva::test::PrivateSystemBus;

namespace {

const QString program = QStringLiteral(SCORIVA_BRIDGE_PROGRAM);
const QString password = u"bridge-demo-pass"_s;
const QString scorer = u"scorer@demo-scoriva.test"_s;
const QString club = u"greenfield-cc"_s;
const QString feedPath = u"pcsProFeeds/greenfield-cc/main"_s;
const QString feedMatchId = u"pcs-pro:greenfield-cc:main"_s;
constexpr int limitMs = 45000;

// The phone's messages that make the score "Town {runs}/1 (2.3)".
const QList<QByteArray> innings = {"BTNTown", "FTNVillage", "BTR10", "BTW1", "OVB2.3"};

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}


} // namespace

class BridgeServiceTest : public QObject
{
    Q_OBJECT

    test::AuthEmulatorFixture _auth;
    test::CloudEmulatorFixture _cloud;
    PrivateSystemBus _bus;
    QJsonObject _seed;
    std::unique_ptr<QTemporaryDir> _work;
    std::unique_ptr<test::FakeBluez> _bluez;
    std::unique_ptr<test::NotifySocket> _notify;
    std::unique_ptr<QProcess> _service;

    QString folder(const QString &name) const { return _work->filePath(name); }
    QString configPath() const { return folder(u"config/bridge.conf"_s); }

    QProcessEnvironment environment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"FIREBASE_AUTH_EMULATOR_HOST"_s, _auth.host());
        environment.insert(u"FIREBASE_DATABASE_EMULATOR_HOST"_s,
                           _cloud.emulator().baseUrl().authority());
        environment.insert(u"STATE_DIRECTORY"_s, folder(u"state"_s));
        environment.insert(u"CONFIGURATION_DIRECTORY"_s, folder(u"config"_s));
        environment.insert(u"RUNTIME_DIRECTORY"_s, folder(u"runtime"_s));
        environment.insert(u"NOTIFY_SOCKET"_s, _notify->path());
        environment.remove(u"JOURNAL_STREAM"_s);
        environment.remove(u"WATCHDOG_USEC"_s);
        return environment;
    }

    // Signs the scorer in as `sign-in` does: the session kept in the state folder.
    void signIn(const QString &email = scorer)
    {
        FirebasePlatform platform = _auth.platform();
        const QString state = folder(u"state"_s);
        platform.credentialStore = [state] { return std::make_unique<SessionFileStore>(state); };
        FirebaseAppRegistry registry(platform);
        const std::shared_ptr<FirebaseApp> app = awaitTask(registry.initializeApp(defaultFirebaseOptions()));
        awaitTask(app->auth()->signInWithEmailAndPassword(email, password));
    }

    void writeConfig(BridgeConfig config)
    {
        config.club = club;
        config.save(configPath());
    }

    BridgeConfig bluetoothConfig(QList<BridgeDisplay> displays = {{u"display-pavilion"_s, u"Pavilion"_s}})
    {
        BridgeConfig config;
        config.source = BridgeSource::playCricketBluetooth;
        config.displays = std::move(displays);
        return config;
    }

    void startService()
    {
        _service = std::make_unique<QProcess>();
        _service->setProcessEnvironment(environment());
        _service->setProcessChannelMode(QProcess::MergedChannels);
        test::dieWithThisProcess(*_service);
        _service->start(program, {u"run"_s});
        QVERIFY2(_service->waitForStarted(10000), qPrintable(_service->errorString()));
    }

    // Ends the service as systemd does (SIGTERM) and returns its exit status; -1 when it did not
    // end (it is then killed).
    int stopService()
    {
        ::kill(pid_t(_service->processId()), SIGTERM);
        if (!test::pollUntil([&] { return _service->state() == QProcess::NotRunning; }, 20000)) {
            _service->kill();
            _service->waitForFinished();
            return -1;
        }
        return _service->exitStatus() == QProcess::NormalExit ? _service->exitCode() : -1;
    }

    QString log() const { return _service ? QString::fromUtf8(_service->peek(1 << 20)) : QString(); }

    QJsonValue record(const QString &path)
    {
        HttpAnswer answer;
        try {
            answer = _cloud.send("GET", _cloud.url(path), QByteArray(), {{"Authorization", "Bearer owner"}});
        } catch (const std::exception &) {
            return QJsonValue();
        }
        if (answer.status != 200)
            return QJsonValue();
        return QJsonDocument::fromJson("[" + answer.body + "]").array().at(0);
    }

    qint64 feedRuns()
    {
        return qint64(record(feedPath).toObject().value(u"snapshot"_s).toObject().value(u"runs"_s).toDouble(-1));
    }

    // `status` as a user runs it: exit status and JSON.
    std::pair<int, QJsonObject> status()
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, {u"status"_s, u"--json"_s});
        if (!process.waitForFinished(20000))
            return {-1, {}};
        return {process.exitCode(), QJsonDocument::fromJson(process.readAllStandardOutput()).object()};
    }

    void phoneWrites(const QList<QByteArray> &messages)
    {
        for (const QByteArray &message : messages)
            _bluez->phoneWrite(message);
    }

    // Waits for the service to end while this process goes on serving it (the cloud and
    // bluetoothd are in-process).
    bool ended()
    {
        return eventually([&] { return _service->state() == QProcess::NotRunning; });
    }

    bool eventually(const std::function<bool()> &condition, int timeoutMs = limitMs)
    {
        return test::pollUntil(condition, timeoutMs, 20);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(program).isExecutable(), "scoriva_dudu_bridge is not built");
        QString error;
        QVERIFY2(_bus.start(&error), qPrintable(error));
        _seed = readJson(QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_seed.json"));
        QVERIFY(!_seed.isEmpty());
        SCORIVA_START_AUTH_EMULATOR(_auth);
        const QJsonObject users = _seed.value(u"users"_s).toObject();
        for (auto it = users.begin(); it != users.end(); ++it)
            _auth.createAccount(it.value().toObject().value(u"email"_s).toString(), password, it.key());
    }

    void init()
    {
        _work = std::make_unique<QTemporaryDir>();
        QVERIFY(_work->isValid());
        for (const char *name : {"state", "config", "runtime"})
            QVERIFY(QDir(_work->path()).mkpath(QString::fromLatin1(name)));
        QFile::setPermissions(folder(u"state"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        _cloud.start(_seed, test::CloudEmulatorFixture::demoRules());
        _bluez = std::make_unique<test::FakeBluez>(_bus.address());
        QVERIFY(_bluez->isReady());
        _notify = std::make_unique<test::NotifySocket>();
        QVERIFY(_notify->listen());
    }

    void cleanup()
    {
        if (_service && _service->state() != QProcess::NotRunning) {
            _service->kill();
            _service->waitForFinished();
        }
        if (QTest::currentTestFailed() && _service)
            qWarning("The service's log:\n%s", qUtf8Printable(log()));
        _service.reset();
        _notify.reset();
        _bluez.reset();
        _cloud.stop();
        _work.reset();
    }

    // A match shared from the phone: ready at once, the phone's score in the feed and on the
    // configured display, bluetoothd restarted without harm, an outage ridden out, nothing
    // written in the state folder, and SIGTERM stops the feed and ends it with 0.
    void sharesThePhonesScore()
    {
        signIn();
        writeConfig(bluetoothConfig());
        const QString sessionFile = folder(u"state/session"_s);
        struct stat before{};
        QCOMPARE(::stat(QFile::encodeName(sessionFile).constData(), &before), 0);
        QCOMPARE(before.st_mode & 0777, 0600u);

        startService();
        QVERIFY2(eventually([&] { return _notify->messages().contains(u"READY=1"_s); }), qPrintable(log()));
        QVERIFY2(eventually([&] { return _bluez->advertisement.has_value(); }), qPrintable(log()));
        QVERIFY2(eventually([&] { return _notify->lastStatus().startsWith(u"Waiting for the phone"_s); }),
                 qPrintable(_notify->lastStatus()));

        phoneWrites(innings);
        QVERIFY2(eventually([&] { return feedRuns() == 10; }), qPrintable(log()));
        QVERIFY2(eventually([&] {
                     return record(u"displayDevices/display-pavilion/currentMatchId"_s).toString() == feedMatchId;
                 }),
                 qPrintable(log()));
        QVERIFY2(eventually([&] { return _notify->lastStatus().startsWith(u"Live: Town 10/1 (2.3) on 1 display"_s); }),
                 qPrintable(_notify->lastStatus()));
        // The time of the phone's last message, not an age that would change every second.
        static const QRegularExpression lastAt(u"; last from the phone at (\\d\\d:\\d\\d:\\d\\d)$"_s);
        const QRegularExpressionMatch at = lastAt.match(_notify->lastStatus());
        QVERIFY2(at.hasMatch(), qPrintable(_notify->lastStatus()));
        // In this machine's zone, which the service shares: a minute ago at most.
        const int behind = (QTime::fromString(at.captured(1), u"HH:mm:ss"_s).secsTo(QTime::currentTime()) + 86400) % 86400;
        QVERIFY2(behind < 60, qPrintable(_notify->lastStatus()));
        auto [code, json] = status();
        QCOMPARE(code, 0);

        // The running service has none of the screen's libraries loaded.
        QFile maps(u"/proc/%1/maps"_s.arg(_service->processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QString loaded = QString::fromUtf8(maps.readAll());
        QVERIFY(loaded.contains(u"libQt6Core"_s));
        static const QRegularExpression screenLibraries(
            u"libQt6(Gui|Quick|Qml|Widgets|OpenGL)|keychain|libX11|libxcb|wayland|libEGL|libGL"_s);
        const QRegularExpressionMatch found = screenLibraries.match(loaded);
        QVERIFY2(!found.hasMatch(), qPrintable(found.captured()));
        QCOMPARE(json.value(u"feed"_s).toObject().value(u"live"_s).toBool(), true);

        // bluetoothd crashes and comes back: the next messages still reach the feed.
        _bluez->leaveBus(false);
        QVERIFY(_bluez->rejoinBus());
        QVERIFY2(eventually([&] { return _bluez->application.has_value() && _bluez->advertisement.has_value(); }),
                 qPrintable(log()));
        _bluez->phoneWrite("BTR14");
        QVERIFY2(eventually([&] { return feedRuns() == 14; }), qPrintable(log()));
        // A new score alone (no change of state) reaches `status` too, a moment later.
        QVERIFY2(eventually([&] {
                     return status().second.value(u"feed"_s).toObject().value(u"score"_s).toString() == u"14/1"_s;
                 }),
                 qPrintable(log()));

        // The cloud cannot be reached: retrying, then live again.
        _cloud.emulator().dropNextRequests(100000);
        _bluez->phoneWrite("BTR15");
        QVERIFY2(eventually([&] { return _notify->lastStatus().contains(u"Retrying"_s); }),
                 qPrintable(_notify->lastStatus()));
        std::tie(code, json) = status();
        QCOMPARE(code, 1);
        QCOMPARE(json.value(u"feed"_s).toObject().value(u"retrying"_s).toBool(), true);
        _cloud.emulator().clearFaults();
        QVERIFY2(eventually([&] { return feedRuns() == 15; }), qPrintable(log()));
        QVERIFY2(eventually([&] { return _notify->lastStatus().startsWith(u"Live: Town 15/1"_s); }),
                 qPrintable(_notify->lastStatus()));

        // Nothing was written in the state folder while sharing.
        struct stat after{};
        QCOMPARE(::stat(QFile::encodeName(sessionFile).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(QDir(folder(u"state"_s)).entryList(QDir::Files | QDir::Hidden), QStringList{u"session"_s});

        QCOMPARE(stopService(), 0);
        QVERIFY(_notify->messages().contains(u"STOPPING=1"_s));
        QCOMPARE(record(feedPath).toObject().value(u"sourceStatus"_s).toString(), u"stopped"_s);
        QVERIFY2(!log().contains(password), "the password reached the log");
        QCOMPARE(status().first, 3);
    }

    // A stop while the cloud does not answer still ends the service, with 0.
    void stopsWhenTheCloudHangs()
    {
        signIn();
        writeConfig(bluetoothConfig({}));
        startService();
        QVERIFY2(eventually([&] { return _bluez->advertisement.has_value(); }), qPrintable(log()));
        phoneWrites(innings);
        QVERIFY2(eventually([&] { return feedRuns() == 10; }), qPrintable(log()));
        _cloud.emulator().hangNextRequests(100000);
        QCOMPARE(stopService(), 0);
        QVERIFY(_notify->messages().contains(u"STOPPING=1"_s));
    }

    // What keeps the service from starting ends it with a status a restart cannot cure, and one
    // clear line for systemd and the journal.
    void refusedStarts_data()
    {
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("statusLine");
        QTest::newRow("not signed in") << u"no session"_s << 77
                                       << u"Not signed in: run 'sudo scoriva_dudu_bridge sign-in'"_s;
        QTest::newRow("configuration with an error")
            << u"bad config"_s << 78 << u"Configuration refused: "_s;
        QTest::newRow("no configuration") << u"no config"_s << 78 << u"Configuration refused: "_s;
        QTest::newRow("session file others can read")
            << u"open session"_s << 77 << u"Not signed in ("_s;
    }
    void refusedStarts()
    {
        QFETCH(QString, setUp);
        QFETCH(int, exitCode);
        QFETCH(QString, statusLine);
        if (setUp != u"no session")
            signIn();
        if (setUp == u"bad config") {
            QFile file(configPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("club = greenfield-cc\nsorce = pcs-pro\n");
        } else if (setUp != u"no config") {
            writeConfig(bluetoothConfig());
        }
        if (setUp == u"open session")
            QFile::setPermissions(folder(u"state/session"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        startService();
        QVERIFY(ended());
        QCOMPARE(_service->exitCode(), exitCode);
        QVERIFY2(_notify->lastStatus().startsWith(statusLine), qPrintable(_notify->lastStatus()));
        if (setUp == u"bad config")
            QVERIFY2(log().contains(u"line 2"_s) && log().contains(u"sorce"_s), qPrintable(log()));
    }

    // An account the Auth emulator no longer accepts: the service stops sharing, says what to
    // run, and ends with the status that keeps systemd from restarting it.
    void lostSignInEndsWithoutRestart()
    {
        signIn();
        writeConfig(bluetoothConfig({}));
        startService();
        QVERIFY2(eventually([&] { return _bluez->advertisement.has_value(); }), qPrintable(log()));
        phoneWrites(innings);
        QVERIFY2(eventually([&] { return feedRuns() == 10; }), qPrintable(log()));

        // The account is disabled, and the database refuses the token it holds: the renewal the
        // refusal leads to fails.
        _auth.setAccountDisabled(u"demo-scorer"_s);
        _cloud.emulator().failNextRequests(1000, 401, R"({"error":"Permission denied"})");
        _bluez->phoneWrite("BTR11");
        QVERIFY2(ended(), qPrintable(log()));
        QCOMPARE(_service->exitCode(), 77);
        QVERIFY2(_notify->lastStatus().contains(u"sudo scoriva_dudu_bridge sign-in"_s),
                 qPrintable(_notify->lastStatus()));
        QVERIFY2(log().contains(u"sudo scoriva_dudu_bridge sign-in"_s), qPrintable(log()));
        _auth.setAccountDisabled(u"demo-scorer"_s, false);
    }

    // The PCS Pro file read without change notices (as from a network share): its changes reach
    // the feed; a share that goes away is a file error that mends itself when it is back.
    void sharesThePcsProFile()
    {
        // Not under /tmp or a home folder, which the unit hides from the service.
        QTemporaryDir share(u"/dev/shm/scoriva-bridge-share-XXXXXX"_s);
        QVERIFY(share.isValid());
        const QString file = share.filePath(u"nvplay-scoreboard1.xml"_s);
        QFile typical(QStringLiteral(SCORIVA_SOURCE_DIR "/tests/score_sources/data/typical.xml"));
        QVERIFY(typical.open(QIODevice::ReadOnly));
        const QByteArray xml = typical.readAll();
        const auto writeRuns = [&](int runs) {
            QByteArray document = xml;
            document.replace(QByteArrayLiteral("<field key=\"InningsRuns\">127</field>"),
                             QByteArray("<field key=\"InningsRuns\">" + QByteArray::number(runs) + "</field>"));
            QFile out(file + u".part"_s);
            if (!out.open(QIODevice::WriteOnly) || out.write(document) != document.size())
                return false;
            out.close();
            return ::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(file).constData()) == 0;
        };
        QVERIFY(writeRuns(127));
        signIn();
        BridgeConfig config;
        config.source = BridgeSource::pcsPro;
        config.file = file;
        writeConfig(config);

        startService();
        QVERIFY2(eventually([&] { return feedRuns() == 127; }), qPrintable(log()));
        QVERIFY2(eventually([&] { return _notify->lastStatus().startsWith(u"Live: Greenfield CC 127/4 (18.3) on 0 displays"_s); }),
                 qPrintable(_notify->lastStatus()));
        QVERIFY(writeRuns(131));
        QVERIFY2(eventually([&] { return feedRuns() == 131; }), qPrintable(log()));

        // The share goes away: the displays keep the last score and are told of the file error.
        QVERIFY(QFile::remove(file));
        QVERIFY2(eventually([&] {
                     return record(feedPath).toObject().value(u"sourceStatus"_s).toString() == u"file-error"_s;
                 }),
                 qPrintable(log()));
        QCOMPARE(feedRuns(), 131);
        QVERIFY(writeRuns(135));
        QVERIFY2(eventually([&] {
                     const QJsonObject feed = record(feedPath).toObject();
                     return feed.value(u"sourceStatus"_s).toString() == u"live"_s &&
                            feed.value(u"snapshot"_s).toObject().value(u"runs"_s).toDouble() == 135;
                 }),
                 qPrintable(log()));
        QCOMPARE(stopService(), 0);
    }
};

QTEST_GUILESS_MAIN(BridgeServiceTest)
#include "bridge_service_test.moc"
