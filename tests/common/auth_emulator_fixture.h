// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The Firebase Auth emulator (firebase-tools, installed by scripts/bootstrap in
// tools/auth_emulator) for tests: started on free loopback ports with a "demo-" project, accounts
// created and disabled through its REST interface, stopped with the fixture. The emulator takes
// several seconds of processor time to start, so start one per test executable (a member of the
// test object, started in initTestCase):
//
//     AuthEmulatorFixture auth;                        // member of the test object
//     void initTestCase() { SCORIVA_START_AUTH_EMULATOR(auth); }
//     const QString uid = auth.createAccount(u"scorer@example.org"_s, u"secret1"_s);
//     FirebasePlatform platform = auth.platform();     // sign-in and renewal go to the emulator
//
// The emulator process dies with the test process, even when the test crashes or is killed.
#pragma once

#include "common/child_process.h"
#include "core/auth/firebase_platform.h"
#include "core/auth/in_memory_credential_store.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

#ifdef Q_OS_LINUX
#include <csignal>
#include <unistd.h>
#endif

// Starts the fixture's emulator or ends the test function: skipped when firebase-tools is not
// installed here (a failure on CI, where scripts/bootstrap installs it), failed when it does not
// start.
#define SCORIVA_START_AUTH_EMULATOR(fixture)                                                       \
    do {                                                                                           \
        const QString missing_ = scoriva::test::AuthEmulatorFixture::missingReason();              \
        if (!missing_.isEmpty()) {                                                                 \
            if (qEnvironmentVariableIsSet("CI"))                                                   \
                QFAIL(qPrintable(missing_));                                                       \
            QSKIP(qPrintable(missing_));                                                           \
        }                                                                                          \
        const QString error_ = (fixture).start();                                                  \
        if (!error_.isEmpty())                                                                     \
            QFAIL(qPrintable(error_));                                                             \
    } while (false)

namespace scoriva::test {

class AuthEmulatorFixture
{
public:
    // The project of the local demo cloud; the cloud emulator accepts this project's tokens.
    explicit AuthEmulatorFixture(QString projectId = QStringLiteral("demo-scoriva"))
        : _projectId(std::move(projectId))
    {
    }
    ~AuthEmulatorFixture() { stop(); }
    AuthEmulatorFixture(const AuthEmulatorFixture &) = delete;
    AuthEmulatorFixture &operator=(const AuthEmulatorFixture &) = delete;

    // The firebase command of tools/auth_emulator.
    static QString firebaseCommand()
    {
        return QStringLiteral(SCORIVA_SOURCE_DIR "/tools/auth_emulator/node_modules/.bin/firebase");
    }

    // Why the emulator cannot run here, or empty when it can.
    static QString missingReason()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
            return QStringLiteral("Node.js is not installed (scripts/bootstrap installs it)");
        if (!QFileInfo(firebaseCommand()).isExecutable())
            return QStringLiteral("firebase-tools is not installed in tools/auth_emulator "
                                  "(scripts/bootstrap installs it)");
        return QString();
    }

    // Starts the emulator and waits until it answers. Returns the reason when it could not.
    QString start(int timeoutMs = 240000)
    {
        if (_process)
            return QString();
        if (!_dir.isValid())
            return QStringLiteral("no temporary folder for the Auth emulator");
        const QList<quint16> ports = freePorts(3);
        if (ports.size() != 3)
            return QStringLiteral("no free port for the Auth emulator");
        _port = ports[0];
        const quint16 hubPort = ports[1];
        const quint16 loggingPort = ports[2];
        const QJsonObject config{
            {QStringLiteral("emulators"),
             QJsonObject{
                 {QStringLiteral("auth"), QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                      {QStringLiteral("port"), _port}}},
                 {QStringLiteral("hub"), QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                     {QStringLiteral("port"), hubPort}}},
                 {QStringLiteral("logging"), QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                         {QStringLiteral("port"), loggingPort}}},
                 {QStringLiteral("ui"), QJsonObject{{QStringLiteral("enabled"), false}}},
                 {QStringLiteral("singleProjectMode"), true},
             }}};
        QFile file(_dir.filePath(QStringLiteral("firebase.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) < 0)
            return QStringLiteral("could not write the Auth emulator's firebase.json");
        file.close();
        QDir(_dir.path()).mkpath(QStringLiteral("tmp"));
        QDir(_dir.path()).mkpath(QStringLiteral("config"));

        _process = std::make_unique<QProcess>();
        _process->setWorkingDirectory(_dir.path());
        _process->setProcessChannelMode(QProcess::MergedChannels);
        _process->setStandardOutputFile(logFile());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Its hub locator and settings go to this fixture's folder, so that emulators of
        // several test executables do not meet.
        environment.insert(QStringLiteral("TMPDIR"), _dir.filePath(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("NO_UPDATE_NOTIFIER"), QStringLiteral("1"));
        environment.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
        environment.remove(QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST"));
        _process->setProcessEnvironment(environment);
        // The emulator must not outlive the test, whatever ends the test.
        dieWithThisProcess(*_process);
        _process->start(firebaseCommand(),
                        {QStringLiteral("emulators:start"), QStringLiteral("--only"), QStringLiteral("auth"),
                         QStringLiteral("--project"), _projectId, QStringLiteral("--non-interactive")});
        if (!_process->waitForStarted(30000)) {
            const QString reason = QStringLiteral("the Auth emulator did not start: ") + _process->errorString();
            _process.reset();
            return reason;
        }

        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            if (_process->state() == QProcess::NotRunning) {
                const QString reason = QStringLiteral("the Auth emulator ended before it was ready:\n") + log();
                _process.reset();
                return reason;
            }
            const Answer answer = request("GET", QStringLiteral("/"), QJsonObject(), false, 2000);
            if (answer.status == 200 &&
                answer.body.value(QStringLiteral("authEmulator")).toObject().value(QStringLiteral("ready")).toBool())
                return QString();
            QTest::qWait(200);
        }
        stop();
        return QStringLiteral("the Auth emulator was not ready within %1 s:\n").arg(timeoutMs / 1000) + log();
    }

    // Stops the emulator (a clean shutdown, forced after ten seconds).
    void stop()
    {
        if (!_process)
            return;
        if (_process->state() != QProcess::NotRunning) {
            _process->terminate();
            if (!_process->waitForFinished(10000)) {
                _process->kill();
                _process->waitForFinished(5000);
            }
        }
        _process.reset();
    }

    [[nodiscard]] bool isRunning() const { return _process && _process->state() == QProcess::Running; }
    [[nodiscard]] const QString &projectId() const { return _projectId; }
    // "127.0.0.1:{port}", as FIREBASE_AUTH_EMULATOR_HOST takes it.
    [[nodiscard]] QString host() const { return QStringLiteral("127.0.0.1:%1").arg(_port); }
    // What the emulator printed so far.
    [[nodiscard]] QString log() const
    {
        QFile file(logFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The Firebase layer's surroundings for tests: this emulator, a credential store in memory
    // (shared with other platforms given the same `store`, as the operating system's store is
    // shared across restarts) and the system clock unless `now` is given.
    [[nodiscard]] FirebasePlatform
    platform(std::shared_ptr<InMemoryCredentialStore::Contents> store =
                 std::make_shared<InMemoryCredentialStore::Contents>(),
             std::function<qint64()> now = {}) const
    {
        FirebasePlatform platform;
        platform.authEmulatorHost = host();
        platform.credentialStore = [store] { return std::make_unique<InMemoryCredentialStore>(store); };
        platform.now = now ? std::move(now) : [] { return QDateTime::currentMSecsSinceEpoch(); };
        platform.requestTimeLimit = std::chrono::seconds(20);
        return platform;
    }

    // Creates an e-mail and password account and returns its uid, which is `uid` when given.
    // Throws when the emulator refuses.
    QString createAccount(const QString &email, const QString &password, const QString &uid = QString())
    {
        QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
        if (!uid.isEmpty())
            body.insert(QStringLiteral("localId"), uid);
        const Answer answer = request("POST",
                                      QStringLiteral("/identitytoolkit.googleapis.com/v1/projects/%1/accounts")
                                          .arg(_projectId),
                                      body, true);
        const QString created = answer.body.value(QStringLiteral("localId")).toString();
        if (answer.status != 200 || created.isEmpty())
            throw std::runtime_error("the Auth emulator did not create the account: " + answer.text.toStdString());
        return created;
    }

    // Disables (or enables again) the account: its sign-ins and token renewals are refused.
    void setAccountDisabled(const QString &uid, bool disabled = true)
    {
        adminCall(QStringLiteral("accounts:update"),
                  QJsonObject{{QStringLiteral("localId"), uid}, {QStringLiteral("disableUser"), disabled}});
    }

    // Deletes the account.
    void deleteAccount(const QString &uid)
    {
        adminCall(QStringLiteral("accounts:delete"), QJsonObject{{QStringLiteral("localId"), uid}});
    }

    // Deletes every account.
    void clearAccounts()
    {
        const Answer answer = request("DELETE", QStringLiteral("/emulator/v1/projects/%1/accounts").arg(_projectId),
                                      QJsonObject(), false);
        if (answer.status != 200)
            throw std::runtime_error("the Auth emulator did not clear the accounts: " + answer.text.toStdString());
    }

    struct Answer
    {
        int status = 0; // 0: no answer
        QJsonObject body;
        QString text;
    };

    // One request to the emulator, waited for here (tests only). With `asOwner` it carries the
    // emulator's administrator credential.
    Answer request(const QByteArray &verb, const QString &pathAndQuery, const QJsonObject &body,
                   bool asOwner, int timeoutMs = 20000)
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://") + host() + pathAndQuery));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        if (asOwner)
            request.setRawHeader("Authorization", "Bearer owner");
        const QByteArray payload = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
        std::unique_ptr<QNetworkReply> reply(_network.sendCustomRequest(request, verb, payload));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        Answer answer;
        if (!reply->isFinished()) {
            reply->abort();
            return answer;
        }
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray bytes = reply->readAll();
        answer.text = QString::fromUtf8(bytes);
        answer.body = QJsonDocument::fromJson(bytes).object();
        return answer;
    }

private:
    void adminCall(const QString &operation, const QJsonObject &body)
    {
        const Answer answer = request("POST",
                                      QStringLiteral("/identitytoolkit.googleapis.com/v1/projects/%1/%2")
                                          .arg(_projectId, operation),
                                      body, true);
        if (answer.status != 200)
            throw std::runtime_error("the Auth emulator refused " + operation.toStdString() + ": " +
                                     answer.text.toStdString());
    }

    [[nodiscard]] QString logFile() const { return _dir.filePath(QStringLiteral("emulator.log")); }

    // Ports free at this moment, all different.
    static QList<quint16> freePorts(int count)
    {
        std::vector<std::unique_ptr<QTcpServer>> servers;
        QList<quint16> ports;
        for (int i = 0; i < count; ++i) {
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(QHostAddress::LocalHost, 0))
                return {};
            ports.append(server->serverPort());
            servers.push_back(std::move(server));
        }
        return ports;
    }

    QString _projectId;
    QTemporaryDir _dir;
    quint16 _port = 0;
    std::unique_ptr<QProcess> _process;
    QNetworkAccessManager _network;
};

} // namespace scoriva::test
