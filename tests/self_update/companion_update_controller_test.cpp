// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The update controller against a real HTTPS server on a loopback port: checks, downloads with
// their limits and caps, the digest check and the installer start.
#include "common/await_task.h"
#include "features/self_update/data/installer_launch.h"
#include "features/self_update/presentation/companion_update_controller.h"
#include "self_update/local_https_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace scoriva;
using scoriva::test::LocalHttpsServer;

namespace {

// The server path the controller requests for the manifest. Tests count requests to it to prove
// how many checks reached the network.
const QByteArray manifestPath = "/scoriva/dudu/latest.json";
// serveRelease points the manifest's downloadUrl here and serveInstaller answers here. The
// download itself is saved in the temporary folder under the name installerFile builds, not under
// this path's name.
const QByteArray installerPath = "/scoriva/dudu/ScorivaDuduSetup.exe";
// The arguments expected after the installer's path, in this order. The install tests compare the
// recorded start with installerFile followed by these. The detached-run test compares the script's
// output with them joined by newlines.
const QStringList switches = {u"/VERYSILENT"_s, u"/SUPPRESSMSGBOXES"_s, u"/CLOSEAPPLICATIONS"_s,
                              u"/RESTARTAPPLICATIONS"_s, u"/NORESTART"_s};

// Lowercase hex SHA-256, the form the manifest's sha256 field carries. For example, serveRelease
// hashes another payload here to make the digest disagree with the served installer.
QString sha256Of(const QByteArray &bytes)
{
    // fromLatin1 is enough, since toHex yields only ASCII hex digits.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// What the controller shows at one change notification.
struct Seen
{
    QString status;
    // Empty when no fraction can be shown, as for a download whose server declares no length.
    // Otherwise it rises from 0.0 to 1.0 over one download.
    std::optional<double> progress;
    bool checking;
    bool installing;
};

} // namespace

// init gives each test a fresh server, client, folder and installer payload, and cleanup tears
// them down only after every reply is deleted. The certificate is made once in initTestCase and
// shared by all tests.
class CompanionUpdateControllerTest : public QObject
{
    Q_OBJECT

    scoriva::test::TestCertificate _certificate;
    // Rebuilt in init; reset in cleanup only after the client's replies are gone.
    std::unique_ptr<LocalHttpsServer> _server;
    // Given the test certificate. openReplies and requested let tests see what the controller
    // asked for and what it left open.
    std::unique_ptr<scoriva::test::TrustingNetworkAccessManager> _network;
    // The controller's temporary folder; installerFile names the file a download writes here.
    std::unique_ptr<QTemporaryDir> _folder;
    // Filled by the startProcess in options(), so a test sees whether and how an installer would
    // start without running it.
    QList<QStringList> _started; // program, then arguments
    // The bytes served as the installer and hashed into the manifest. init resets it, and tests
    // needing a tiny or script payload overwrite it before serving.
    QByteArray _installer;

    // Options aimed at the loopback server with 20-second limits, a platform check that allows
    // install, and a process start that only records. Tests change single fields of the returned
    // copy.
    CompanionUpdateOptions options()
    {
        CompanionUpdateOptions o;
        o.channel = {u"127.0.0.1:"_s + QString::number(_server->port()), u"localhost"_s};
        // Long enough that only the timeout tests see a timeout; each of them shortens one limit.
        o.checkLimit = 20s;
        o.headLimit = 20s;
        o.inactivityLimit = 20s;
        o.temporaryFolder = _folder->path();
        // Lets install go ahead on every system; installOnlyOnWindows clears this to get the
        // system's own answer.
        o.installSupported = [] { return true; };
        // Records instead of running, so no process starts unless a test replaces this.
        o.startProcess = [this](const QString &program, const QStringList &arguments) {
            _started.append(QStringList{program} + arguments);
        };
        // Not owned: the manager belongs to the fixture and is reset only in cleanup, after each
        // test's controllers are gone.
        o.network = _network.get();
        return o;
    }

    // The temporary folder plus a setup name carrying the version, 1.3.0 unless given. It is the
    // path the controller must save the download to and start.
    QString installerFile(const QString &version = u"1.3.0"_s) const
    {
        return _folder->filePath(u"ScorivaDuduSetup-"_s + version + u".exe"_s);
    }

    // Builds a schema-1 manifest. notes is added only when non-empty, so rows without notes send a
    // manifest with no notes key at all.
    static QByteArray manifestJson(const QString &version, const QString &downloadUrl,
                                   const QString &sha256, const QString &notes = {})
    {
        QJsonObject object{{u"schema"_s, 1}, {u"version"_s, version},
                           {u"downloadUrl"_s, downloadUrl}, {u"sha256"_s, sha256}};
        if (!notes.isEmpty())
            object.insert(u"notes"_s, notes);
        // toJson yields UTF-8 text; the ISO-8859-1 row rewrites these bytes afterwards.
        return QJsonDocument(object).toJson();
    }

    // Serves `body` as the manifest.
    void serveManifest(const QByteArray &body, int status = 200,
                       const QByteArray &contentType = "application/json")
    {
        // The handler captures by value because it runs later, on the server's requests. A later
        // call for the same path replaces it: failedCheckKeepsTheUpdateOffered and installFails
        // rely on that to change the answer between checks.
        _server->handle(manifestPath, [=](const LocalHttpsServer::Request &, QSslSocket *socket) {
            // Extra header text must end in CRLF, as every header line of the response does.
            LocalHttpsServer::respond(socket, status, body, "Content-Type: " + contentType + "\r\n");
        });
    }

    // Serves a manifest of `version` whose installer is `_installer` at installerPath on the
    // parent domain, with the digest of `digestOf` (default: the installer).
    void serveRelease(const QString &version = u"1.3.0"_s,
                      std::optional<QByteArray> digestOf = std::nullopt)
    {
        // The download URL is the server's own URL for installerPath. The notes are fixed to the
        // text failedCheckKeepsTheUpdateOffered expects.
        serveManifest(manifestJson(version, _server->url(QString::fromLatin1(installerPath)),
                                   sha256Of(digestOf.value_or(_installer)), u"Faster start."_s));
    }

    void serveInstaller(LocalHttpsServer::Handler handler) { _server->handle(installerPath, std::move(handler)); }

    // Serves `_installer` in four pieces, a few milliseconds apart, then closes.
    void serveInstallerWhole(bool declareLength = true)
    {
        // declareLength decides whether the head carries the length. Without it the controller has
        // no fraction to show.
        serveInstaller([this, declareLength](const LocalHttpsServer::Request &, QSslSocket *socket) {
            LocalHttpsServer::writeHead(socket, 200,
                                        declareLength ? std::optional<qint64>(_installer.size()) : std::nullopt);
            // One more than a quarter, so four pieces always cover the payload. For the 300013
            // bytes init makes, a piece is 75004 bytes, and the last mid takes the 75001 that are
            // left.
            const qsizetype piece = _installer.size() / 4 + 1;
            for (int i = 0; i < 4; ++i) {
                // Each piece is copied into its lambda and sent 20 ms after the one before. The
                // timers hang on the socket, so they die with it. The last piece also closes the
                // connection, which is what ends a body of undeclared length.
                QTimer::singleShot(i * 20, socket, [socket, bytes = _installer.mid(i * piece, piece), i] {
                    socket->write(bytes);
                    if (i == 3)
                        socket->disconnectFromHost();
                });
            }
        });
    }

    // A controller that has found version 1.3.0.
    std::unique_ptr<CompanionUpdateController> controllerWithUpdate(CompanionUpdateOptions o)
    {
        // Serves release 1.3.0 and runs initialize to its end. The installed version is the one
        // init leaves unset, which the check rows show reads as 1.2.2.
        auto controller = std::make_unique<CompanionUpdateController>(std::move(o));
        serveRelease();
        scoriva::test::awaitTask(controller->initialize());
        // Only warns. The caller asserts on what it needs, and the logged status explains a
        // missing offer.
        if (!controller->hasManifest())
            qWarning() << "no update found:" << controller->status();
        return controller;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString problem;
        // generate reports trouble through problem, which must stay empty for any test to run.
        _certificate = scoriva::test::TestCertificate::generate(&problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void init()
    {
        // An empty application version makes the controller fall back to its build's version;
        // check sets its own per row.
        QCoreApplication::setApplicationVersion(QString());
        _server = std::make_unique<LocalHttpsServer>(_certificate);
        // port() is read afterwards by options(), so the server must have started before any
        // options are built.
        QVERIFY(_server->start());
        // Given the test certificate, so HTTPS to the loopback server can succeed.
        // checkFailsOnTheNetwork swaps in a plain manager to see the handshake fail.
        _network = std::make_unique<scoriva::test::TrustingNetworkAccessManager>(
            QList<QSslCertificate>{_certificate.certificate});
        _folder = std::make_unique<QTemporaryDir>();
        QVERIFY(_folder->isValid());
        _started.clear();
        // Large enough to arrive in many chunks.
        _installer = QByteArray("MZ installer ") + QByteArray(300000, 'x');
    }

    void cleanup()
    {
        // Stopped transfers unwind and their replies go before the server and client go.
        QVERIFY2(scoriva::test::pollUntil([this] { return _network->openReplies() == 0; }, 30000),
                 "a reply of the update check or download was never deleted");
        _server.reset();
        _network.reset();
        // Removes the folder together with any download or record left in it.
        _folder.reset();
        QCoreApplication::setApplicationVersion(QString());
    }

    void check_data()
    {
        QTest::addColumn<QString>("applicationVersion");
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("offered"); // the offered version, empty: none
        // Rows write localhost URLs; check swaps that prefix for the running server's URL before
        // serving.
        const QString url = u"https://localhost/scoriva/dudu/ScorivaDuduSetup.exe"_s;
        // Any digest serves here, since check never downloads.
        const QString digest = sha256Of("x");
        // Build data after + is dropped: 1.2.2+8 reads as 1.2.2, so a manifest of 1.2.2 offers
        // nothing.
        QTest::newRow("up to date") << u"1.2.2+8"_s << manifestJson(u"1.2.2"_s, url, digest) << 200
                                    << QByteArray("application/json") << u"Scoriva Dudu is up to date."_s
                                    << QString();
        // Parts compare as numbers, not text: 1.2.10 is newer than 1.2.2, though "10" sorts before
        // "2" as text.
        QTest::newRow("newer") << u"1.2.2+8"_s << manifestJson(u"1.2.10"_s, url, digest) << 200
                               << QByteArray("application/json") << u"Version 1.2.10 is ready."_s
                               << u"1.2.10"_s;
        QTest::newRow("no application version: the build's")
            << QString() << manifestJson(u"1.2.3"_s, url, digest) << 200 << QByteArray("application/json")
            << u"Version 1.2.3 is ready."_s << u"1.2.3"_s;
        // Surrounding blanks are accepted and kept, in both the version and the status. That gives
        // two spaces on each side of the number in "Version  1.3.0  is ready."
        QTest::newRow("blanks stay") << u"1.2.2"_s << manifestJson(u" 1.3.0 "_s, url, digest) << 200
                                     << QByteArray("application/json") << u"Version  1.3.0  is ready."_s
                                     << u" 1.3.0 "_s;
        // An installed version of two parts offers nothing, even against 9.9.9.
        QTest::newRow("installed version unreadable")
            << u"1.2"_s << manifestJson(u"9.9.9"_s, url, digest) << 200 << QByteArray("application/json")
            << u"Scoriva Dudu is up to date."_s << QString();
        QTest::newRow("older") << u"1.2.2"_s << manifestJson(u"1.2.1"_s, url, digest) << 200
                               << QByteArray("application/json") << u"Scoriva Dudu is up to date."_s
                               << QString();
        // A downloadUrl that is not HTTPS, one on another host, or a two-part version each make
        // the whole manifest invalid.
        QTest::newRow("invalid: http") << u"1.2.2"_s
                                       << manifestJson(u"1.3.0"_s, u"http://localhost/scoriva/dudu/s.exe"_s, digest)
                                       << 200 << QByteArray("application/json")
                                       << u"Invalid update manifest."_s << QString();
        QTest::newRow("invalid: other host")
            << u"1.2.2"_s << manifestJson(u"1.3.0"_s, u"https://127.0.0.2/scoriva/dudu/s.exe"_s, digest)
            << 200 << QByteArray("application/json") << u"Invalid update manifest."_s << QString();
        QTest::newRow("invalid: two parts") << u"1.2.2"_s << manifestJson(u"1.3"_s, url, digest) << 200
                                            << QByteArray("application/json")
                                            << u"Invalid update manifest."_s << QString();
        // Valid JSON that is not an object counts as unsupported rather than invalid.
        QTest::newRow("unsupported: array") << u"1.2.2"_s << QByteArray("[]") << 200
                                            << QByteArray("application/json")
                                            << u"Unsupported update manifest."_s << QString();
        // The parser's message is passed on in the status, with its character position.
        QTest::newRow("not JSON") << u"1.2.2"_s << QByteArray("<html></html>") << 200
                                  << QByteArray("text/html")
                                  << u"The update manifest is not JSON: illegal number (at character 1)."_s
                                  << QString();
        // Any failing status, 503 here or 404 below, gives the same status whatever the body.
        QTest::newRow("service fails") << u"1.2.2"_s << manifestJson(u"1.3.0"_s, url, digest) << 503
                                       << QByteArray("application/json")
                                       << u"The update service is unavailable."_s << QString();
        QTest::newRow("not found") << u"1.2.2"_s << QByteArray("nothing here") << 404
                                   << QByteArray("text/plain") << u"The update service is unavailable."_s
                                   << QString();
        // Replaces the UTF-8 é with the single Latin-1 byte E9. The charset in the content type
        // must make the notes decode back to Café.
        QTest::newRow("ISO-8859-1 notes") << u"1.2.2"_s
                                          << manifestJson(u"1.3.0"_s, url, digest, u"Café"_s).replace("Caf\xc3\xa9", "Caf\xe9")
                                          << 200 << QByteArray("application/json; charset=iso-8859-1")
                                          << u"Version 1.3.0 is ready."_s << u"1.3.0"_s;
        // One byte over 1048576. It is rejected as invalid rather than as a parse error, so size
        // is checked before parsing.
        QTest::newRow("too large") << u"1.2.2"_s << QByteArray(1048577, ' ') << 200
                                   << QByteArray("application/json") << u"Invalid update manifest."_s
                                   << QString();
    }

    void check()
    {
        QFETCH(QString, applicationVersion);
        QFETCH(QByteArray, manifest);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, status);
        QFETCH(QString, offered);
        QCoreApplication::setApplicationVersion(applicationVersion);
        // Copies the row's bytes before replace, so the data row itself stays as written.
        serveManifest(QByteArray(manifest).replace("https://localhost/", _server->url(u"/"_s).toUtf8()),
                      httpStatus, contentType);
        CompanionUpdateController controller(options());
        // Before initialize the status already reads as checking, and no installed version is
        // known.
        QCOMPARE(controller.status(), u"Checking for updates…"_s);
        QCOMPARE(controller.installedVersion(), QString());
        QSignalSpy changed(&controller, &CompanionUpdateController::changed);

        scoriva::test::awaitTask(controller.initialize());

        // The application version up to its first +, or 1.2.2 when it is empty.
        QCOMPARE(controller.installedVersion(),
                 applicationVersion.isEmpty() ? u"1.2.2"_s : applicationVersion.section(u'+', 0, 0));
        QCOMPARE(controller.status(), status);
        QCOMPARE(controller.manifestVersion(), offered);
        QCOMPARE(controller.hasManifest(), !offered.isEmpty());
        QVERIFY(!controller.checking());
        QVERIFY(!controller.installing());
        QVERIFY(changed.count() >= 3); // the version, checking, the outcome
        // Exactly one request per initialize: nothing is retried, even on 503 or 404.
        QCOMPARE(_server->requestCount(manifestPath), 1);
        QCOMPARE(_server->requests().first().method, QByteArray("GET"));
        if (QTest::currentDataTag() == QByteArray("ISO-8859-1 notes"))
            QCOMPARE(controller.manifestNotes(), u"Café"_s);
    }

    // Without a channel, check ends on the spot with one notification and no network traffic, and
    // install then refuses.
    void checkWithoutUpdateChannel()
    {
        CompanionUpdateOptions o = options();
        o.channel = {};
        CompanionUpdateController controller(o);
        QSignalSpy changed(&controller, &CompanionUpdateController::changed);
        auto task = controller.check();
        // isReady right after the call shows the task never waited on anything.
        QVERIFY(task.isReady()); // at once
        QCOMPARE(controller.status(), u"Updates are not set up for this build."_s);
        QVERIFY(!controller.checking());
        QVERIFY(!controller.hasManifest());
        QCOMPARE(changed.count(), 1);
        scoriva::test::drainPostedEvents(); // nothing was left to do later either
        QVERIFY(_network->requested().isEmpty());
        QVERIFY(!scoriva::test::awaitTask(controller.install()));
    }

    void checkTimesOut_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::newRow("no answer") << false;
        // Data keeps coming, but the whole answer does not come within the limit.
        QTest::newRow("answer too slow") << true;
    }

    // checkLimit bounds the whole answer, not the gap between bytes. The trickle row sends a blank
    // every 20 ms against a declared 100000 bytes, and the check still times out after 400 ms.
    void checkTimesOut()
    {
        QFETCH(bool, trickle);
        // Without trickle nothing is written, leaving the request unanswered.
        _server->handle(manifestPath, [trickle](const LocalHttpsServer::Request &, QSslSocket *socket) {
            if (!trickle)
                return;
            LocalHttpsServer::writeHead(socket, 200, 100000);
            // Parented to the socket, so the timer stops when the connection goes.
            auto *timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
            timer->start(20);
        });
        CompanionUpdateOptions o = options();
        o.checkLimit = 400ms;
        CompanionUpdateController controller(o);
        scoriva::test::awaitTask(controller.check());
        QCOMPARE(controller.status(), u"The update check timed out. Try again later."_s);
        QVERIFY(!controller.checking());
        QVERIFY(!controller.hasManifest());
    }

    // A 302 is not followed. The status is the failure one, and the moved manifest is never
    // requested, though it names a valid release.
    void checkFollowsNoRedirect()
    {
        _server->handle(manifestPath, [this](const LocalHttpsServer::Request &, QSslSocket *socket) {
            LocalHttpsServer::respond(socket, 302, {},
                                      "Location: " + _server->url(u"/scoriva/dudu/moved.json"_s).toUtf8() + "\r\n");
        });
        const QByteArray moved = manifestJson(u"1.3.0"_s, _server->url(QString::fromLatin1(installerPath)),
                                              sha256Of(_installer));
        _server->handle("/scoriva/dudu/moved.json", [moved](const LocalHttpsServer::Request &, QSslSocket *socket) {
            LocalHttpsServer::respond(socket, 200, moved, "Content-Type: application/json\r\n");
        });
        CompanionUpdateController controller(options());
        scoriva::test::awaitTask(controller.check());
        QCOMPARE(controller.status(), u"The update service is unavailable."_s);
        QVERIFY(!controller.hasManifest());
        QCOMPARE(_server->requestCount("/scoriva/dudu/moved.json"), 0);
    }

    void checkFailsOnTheNetwork_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("statusStart");
        QTest::newRow("connection refused") << true << u"Connection refused"_s;
        QTest::newRow("certificate not trusted") << false << u"SSL handshake failed"_s;
    }

    // The refused row takes a free port from a listener and closes it before the check, so nothing
    // answers there. The other row keeps the server but uses a plain manager without the test
    // certificate.
    void checkFailsOnTheNetwork()
    {
        QFETCH(bool, trusted);
        QFETCH(QString, statusStart);
        serveRelease();
        CompanionUpdateOptions o = options();
        // Declared before the controller, so it outlives any request the controller makes with it.
        QNetworkAccessManager plain;
        if (trusted) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            o.channel.updateHost = u"127.0.0.1:"_s + QString::number(closed.serverPort());
            closed.close();
        } else {
            o.network = &plain;
        }
        CompanionUpdateController controller(o);
        scoriva::test::awaitTask(controller.check());
        QVERIFY2(controller.status().startsWith(statusStart), qPrintable(controller.status()));
        QVERIFY(!controller.hasManifest());
        QVERIFY(!controller.checking());
    }

    // A failed check keeps the last offer, its version and its notes. Only an answer saying "up to
    // date" withdraws it.
    void failedCheckKeepsTheUpdateOffered()
    {
        auto controller = controllerWithUpdate(options());
        QCOMPARE(controller->status(), u"Version 1.3.0 is ready."_s);
        serveManifest("down", 500, "text/plain");
        scoriva::test::awaitTask(controller->check());
        QCOMPARE(controller->status(), u"The update service is unavailable."_s);
        QVERIFY(controller->hasManifest());
        QCOMPARE(controller->manifestVersion(), u"1.3.0"_s);
        QCOMPARE(controller->manifestNotes(), u"Faster start."_s);
        // An answer that says "up to date" withdraws it.
        serveManifest(manifestJson(u"1.2.2"_s, _server->url(QString::fromLatin1(installerPath)), sha256Of("x")));
        scoriva::test::awaitTask(controller->check());
        QCOMPARE(controller->status(), u"Scoriva Dudu is up to date."_s);
        QVERIFY(!controller->hasManifest());
    }

    void installStartsTheVerifiedInstaller_data()
    {
        QTest::addColumn<bool>("declareLength");
        QTest::newRow("declared length") << true;
        QTest::newRow("no declared length") << false;
    }

    // Records every change notification during install. The first shows 0.0 progress with
    // installing set. The middle ones rise to 1.0 with a declared length, or carry no progress
    // without one. The last announces the start.
    void installStartsTheVerifiedInstaller()
    {
        QFETCH(bool, declareLength);
        serveInstallerWhole(declareLength);
        auto controller = controllerWithUpdate(options());
        QList<Seen> seen;
        connect(controller.get(), &CompanionUpdateController::changed, this, [&] {
            seen.append({controller->status(), controller->progress(), controller->checking(),
                         controller->installing()});
        });

        QVERIFY(scoriva::test::awaitTask(controller->install()));

        QCOMPARE(controller->status(), u"Starting the verified installer…"_s);
        QVERIFY(controller->installing()); // stays set: the application closes now
        QVERIFY(!controller->progress());
        QVERIFY(controller->hasManifest());
        QCOMPARE(_started.size(), 1);
        // The started program is the saved file, followed by the switches in order.
        QCOMPARE(_started.first(), QStringList{installerFile()} + switches);
        QFile file(installerFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The saved file holds exactly the served bytes.
        QCOMPARE(file.readAll(), _installer);

        QVERIFY(seen.size() >= 3);
        QCOMPARE(seen.first().status, u"Downloading version 1.3.0…"_s);
        QCOMPARE(seen.first().progress, std::optional<double>(0.0));
        QVERIFY(seen.first().installing);
        double last = 0;
        // mid(1, size - 2) drops the first and last notifications, leaving only the ones sent
        // during the transfer.
        for (const Seen &s : seen.mid(1, seen.size() - 2)) {
            QCOMPARE(s.status, u"Downloading version 1.3.0…"_s);
            if (declareLength) {
                QVERIFY(s.progress);
                QVERIFY(*s.progress >= last);
                last = *s.progress;
            } else {
                QVERIFY(!s.progress); // no bar without a declared length
            }
        }
        if (declareLength) {
            // The final chunk reaches exactly 1.0. The 300013 bytes arrive in several chunks, so
            // there are more than three notifications in all.
            QCOMPARE(last, 1.0);
            QVERIFY(seen.size() > 3); // several chunks, each with its fraction
        }
        QCOMPARE(seen.last().status, u"Starting the verified installer…"_s);
    }

    void installRunsTheInstallerDetached()
    {
#ifdef Q_OS_WIN
        QSKIP("The recording installer is a shell script");
#else
        // The "installer" is a harmless script that records its arguments.
        const QString recordPath = _folder->filePath(u"arguments.txt"_s);
        // A shell script that writes each argument on its own line to recordPath, which is quoted
        // with single quotes.
        _installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + recordPath.toUtf8() + "'\n";
        serveInstallerWhole();
        CompanionUpdateOptions o = options();
        o.startProcess = [this](const QString &program, const QStringList &arguments) {
            _started.append(QStringList{program} + arguments);
            // The saved file gets owner read, write and execute before startDetachedInstaller runs
            // it.
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            startDetachedInstaller(program, arguments);
        };
        auto controller = controllerWithUpdate(o);
        QVERIFY(scoriva::test::awaitTask(controller->install()));
        const auto recorded = [&] {
            QFile file(recordPath);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        // Waits up to ten seconds, since the detached script runs on its own. Its output must be
        // the switches, one per line.
        QTRY_COMPARE_WITH_TIMEOUT(recorded(), switches.join(u'\n') + u'\n', 10000);
#endif
    }

    void installerThatCannotStart()
    {
#ifdef Q_OS_WIN
        QSKIP("A downloaded file that cannot start is made differently on Windows");
#endif
        serveInstallerWhole();
        CompanionUpdateOptions o = options();
        // With startProcess empty, the controller starts the process itself. The saved file has no
        // execute permission, so the start fails.
        o.startProcess = {}; // the real start: the downloaded file is not executable here
        auto controller = controllerWithUpdate(o);
        QVERIFY(!scoriva::test::awaitTask(controller->install()));
        QVERIFY2(controller->status().startsWith(u"The installer could not be started ("_s),
                 qPrintable(controller->status()));
        // The status ends with the path of the file it tried to start.
        QVERIFY(controller->status().endsWith(u", path = '"_s + installerFile() + u"'"_s));
        QVERIFY(!controller->installing());
        QVERIFY(!controller->progress());
    }

    void installFails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("fileWritten");
        // A wrong digest is found only after the whole file was saved, so the file is left. Rows
        // that fail before any body arrives leave none.
        QTest::newRow("wrong digest") << u"digest"_s
                                      << u"The downloaded update did not pass its security check."_s << true;
        QTest::newRow("not found") << u"404"_s << u"The update download failed."_s << false;
        QTest::newRow("redirect to another host") << u"redirect other host"_s
                                                  << u"The update download failed."_s << false;
        // Even a redirect to the same host is not followed.
        QTest::newRow("redirect within the rules") << u"redirect same host"_s
                                                   << u"The update download failed."_s << false;
        QTest::newRow("declared length over the cap") << u"declared"_s
                                                      << u"The update file is unexpectedly large."_s << false;
        // With no declared length, the body is stopped once it passes the cap. The file left is
        // never larger than the cap.
        QTest::newRow("body over the cap") << u"grows"_s << u"The update file is unexpectedly large."_s << true;
        QTest::newRow("no head") << u"no head"_s << u"The update download timed out. Try again later."_s
                                 << false;
        QTest::newRow("stalled body") << u"stalls"_s << u"The update download timed out. Try again later."_s
                                      << true;
        QTest::newRow("head, then nothing") << u"head only"_s << u"The update download timed out. Try again later."_s
                                            << true;
        // A cut-off body has no fixed status. The test asks only for one that no longer says
        // "Downloading".
        QTest::newRow("cut off") << u"cut off"_s << QString() << true;
    }

    void installFails()
    {
        QFETCH(QString, kind);
        QFETCH(QString, status);
        QFETCH(bool, fileWritten);
        // 64 KiB, so the over-cap rows reach the cap after a few chunks.
        constexpr qint64 cap = 65536;
        CompanionUpdateOptions o = options();
        o.maxInstallerBytes = cap;
        o.headLimit = 20s;
        o.inactivityLimit = 20s;
        if (kind == u"digest") {
            _installer = "small installer";
            serveInstallerWhole();
        } else if (kind == u"404") {
            serveInstaller([](const LocalHttpsServer::Request &, QSslSocket *socket) {
                LocalHttpsServer::respond(socket, 404, "gone");
            });
        } else if (kind.startsWith(u"redirect")) {
            _installer = "small installer";
            const QString target = kind == u"redirect other host"
                                       ? _server->url(u"/scoriva/dudu/moved.exe"_s, u"127.0.0.2"_s)
                                       : _server->url(u"/scoriva/dudu/moved.exe"_s);
            serveInstaller([target](const LocalHttpsServer::Request &, QSslSocket *socket) {
                LocalHttpsServer::respond(socket, 302, {}, "Location: " + target.toUtf8() + "\r\n");
            });
            _server->handle("/scoriva/dudu/moved.exe", [this](const LocalHttpsServer::Request &, QSslSocket *socket) {
                LocalHttpsServer::respond(socket, 200, _installer);
            });
        } else if (kind == u"declared") {
            serveInstaller([](const LocalHttpsServer::Request &, QSslSocket *socket) {
                // cap + 1 bytes, 65537, with a declared length. The row expects refusal before any
                // file is written.
                LocalHttpsServer::respond(socket, 200, QByteArray(cap + 1, 'x'));
            });
        } else if (kind == u"grows") {
            // No declared length, and the data never ends.
            serveInstaller([](const LocalHttpsServer::Request &, QSslSocket *socket) {
                LocalHttpsServer::writeHead(socket, 200, std::nullopt);
                auto *timer = new QTimer(socket);
                QObject::connect(timer, &QTimer::timeout, socket, [socket] {
                    // Keeps at most about 64 KiB queued on the socket, so the server's buffer
                    // stays bounded while the data never ends.
                    if (socket->bytesToWrite() < 65536)
                        socket->write(QByteArray(8192, 'x'));
                });
                timer->start(2);
            });
        } else if (kind == u"no head") {
            o.headLimit = 300ms;
            // Takes the request and never answers, so the 300 ms headLimit fires.
            serveInstaller([](const LocalHttpsServer::Request &, QSslSocket *) {});
        } else if (kind == u"stalls") {
            o.inactivityLimit = 300ms;
            serveInstaller([](const LocalHttpsServer::Request &, QSslSocket *socket) {
                LocalHttpsServer::writeHead(socket, 200, 1000);
                // Ten of the declared thousand bytes, then silence until inactivityLimit.
                socket->write(QByteArray(10, 'x'));
            });
        } else if (kind == u"head only") {
            // The head comes at once; the inactivity limit counts from there.
            o.inactivityLimit = 300ms;
            serveInstaller([](const LocalHttpsServer::Request &, QSslSocket *socket) {
                LocalHttpsServer::writeHead(socket, 200, 1000);
            });
        } else if (kind == u"cut off") {
            serveInstaller([](const LocalHttpsServer::Request &, QSslSocket *socket) {
                LocalHttpsServer::writeHead(socket, 200, 1000);
                socket->write(QByteArray(10, 'x'));
                // Closes after ten of a declared thousand bytes.
                socket->disconnectFromHost();
            });
        }
        auto controller = controllerWithUpdate(o);
        // Replaces the manifest with one naming another payload's digest; the check below picks it
        // up before install.
        if (kind == u"digest") // the manifest names another file's digest
            serveRelease(u"1.3.0"_s, QByteArray("another installer"));
        // Every row checks again, so the install uses the manifest served last.
        scoriva::test::awaitTask(controller->check());
        QVERIFY(controller->hasManifest());

        QVERIFY(!scoriva::test::awaitTask(controller->install()));

        if (status.isEmpty())
            QVERIFY2(!controller->status().isEmpty() && !controller->status().startsWith(u"Downloading"_s),
                     qPrintable(controller->status()));
        else
            QCOMPARE(controller->status(), status);
        QVERIFY(!controller->installing());
        QVERIFY(!controller->progress());
        QVERIFY(controller->hasManifest()); // still offered: the user may try again
        QVERIFY(_started.isEmpty());        // a rejected download is never started
        // Whether a partial or rejected file is left depends on the row; the next line bounds its
        // size by the cap either way.
        QCOMPARE(QFileInfo::exists(installerFile()), fileWritten);
        QVERIFY(QFileInfo(installerFile()).size() <= cap);
        // No row may reach the redirect target.
        QCOMPARE(_server->requestCount("/scoriva/dudu/moved.exe"), 0);
    }

    // A second install or a check during a running download ends at once, with no notification and
    // no new request. The first install then completes.
    void secondInstallPressDuringDownloadChangesNothing()
    {
        QPointer<QSslSocket> held;
        // Keeps the socket so the body can be finished later; the QPointer becomes null if the
        // socket goes.
        serveInstaller([this, &held](const LocalHttpsServer::Request &, QSslSocket *socket) {
            LocalHttpsServer::writeHead(socket, 200, _installer.size());
            socket->write(_installer.left(1000));
            held = socket;
        });
        auto controller = controllerWithUpdate(options());
        std::optional<bool> first;
        // Runs the install without awaiting it here, storing its result when it ends.
        QCoro::connect(controller->install(), this, [&](bool started) { first = started; });
        QTRY_VERIFY(controller->progress() && *controller->progress() > 0); // data is flowing

        QSignalSpy changed(controller.get(), &CompanionUpdateController::changed);
        auto second = controller->install();
        QVERIFY(second.isReady());
        QVERIFY(!scoriva::test::awaitTask(std::move(second)));
        auto check = controller->check(); // no check during an install either
        QVERIFY(check.isReady());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(_server->requestCount(installerPath), 1);
        QCOMPARE(_server->requestCount(manifestPath), 1);

        QVERIFY(held);
        // Sends the rest and closes, which lets the first install finish.
        held->write(_installer.mid(1000));
        held->disconnectFromHost();
        QTRY_VERIFY(first.has_value());
        QVERIFY(*first);
        QCOMPARE(_started.size(), 1);
    }

    // An install may run while a check waits. It starts the installer and leaves checking set, and
    // dispose then silences the stopped check.
    void installWhileACheckRuns()
    {
        serveInstallerWhole();
        auto controller = controllerWithUpdate(options());
        // The next check gets no answer.
        _server->handle(manifestPath, [](const LocalHttpsServer::Request &, QSslSocket *) {});
        // Starts a check without waiting for it; the handler above never answers.
        controller->requestCheck();
        QVERIFY(controller->checking());
        // Waits until the second manifest request has reached the server.
        QTRY_COMPARE(_server->requestCount(manifestPath), 2);

        QVERIFY(scoriva::test::awaitTask(controller->install()));
        QCOMPARE(_started.size(), 1);
        QVERIFY(controller->checking());

        QSignalSpy changed(controller.get(), &CompanionUpdateController::changed);
        controller->dispose();
        scoriva::test::drainPostedEvents(); // the stopped check has resumed and ended by now
        QCOMPARE(changed.count(), 0); // nothing after dispose, though the check was stopped
        // After dispose, install refuses.
        QVERIFY(!scoriva::test::awaitTask(controller->install()));
    }

    void installOnlyOnWindows()
    {
#ifdef Q_OS_WIN
        QSKIP("This system runs the installer");
#else
        serveInstallerWhole();
        CompanionUpdateOptions o = options();
        // An empty function makes the controller ask the system, which says no on this system.
        o.installSupported = {}; // this system's own answer
        auto controller = controllerWithUpdate(o);
        QCOMPARE(controller->status(), u"Version 1.3.0 is ready."_s);
        QSignalSpy changed(controller.get(), &CompanionUpdateController::changed);
        auto task = controller->install();
        QVERIFY(task.isReady()); // at once
        QVERIFY(!scoriva::test::awaitTask(std::move(task)));
        QCOMPARE(controller->status(), u"Automatic installation is available only in the Windows app."_s);
        QVERIFY(!controller->installing());
        QCOMPARE(changed.count(), 1);
        scoriva::test::drainPostedEvents(); // nothing was left to do later either
        // Only the manifest request from initialize was made.
        QCOMPARE(_network->requested().size(), 1); // the manifest only
        QCOMPARE(_server->requestCount(installerPath), 0);
        QVERIFY(!QFileInfo::exists(installerFile()));
#endif
    }

    void installStartedWithoutWaiting()
    {
        // As the home screen starts it: nobody waits on the spot, the outcome comes later.
        serveInstallerWhole();
        auto controller = controllerWithUpdate(options());
        std::optional<bool> started;
        // The controller is the context, so the continuation is dropped if the controller goes
        // first.
        QCoro::connect(controller->install(), controller.get(), [&](bool s) { started = s; });
        QVERIFY(controller->installing());
        QTRY_VERIFY_WITH_TIMEOUT(started.has_value(), 10000);
        QVERIFY(*started);
        QCOMPARE(_started.size(), 1);
    }

    void controllerGoesAwayDuringDownload_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("disposed") << false;
        QTest::newRow("destroyed") << true;
    }

    // Whether disposed or destroyed mid-download, the install task ends with false, the transfer
    // stops, and nothing starts. A disposed controller also sends no notification.
    void controllerGoesAwayDuringDownload()
    {
        QFETCH(bool, destroy);
        QPointer<QSslSocket> held;
        serveInstaller([this, &held](const LocalHttpsServer::Request &, QSslSocket *socket) {
            LocalHttpsServer::writeHead(socket, 200, _installer.size());
            socket->write(_installer.left(1000));
            held = socket;
        });
        auto controller = controllerWithUpdate(options());
        auto install = controller->install();
        QTRY_VERIFY(held);
        QSignalSpy changed(controller.get(), &CompanionUpdateController::changed);
        if (destroy)
            controller.reset();
        else
            controller->dispose();
        // The task outlives the controller and still ends, with false.
        QVERIFY(!scoriva::test::awaitTask(std::move(install)));
        QTRY_VERIFY(!held); // the transfer was stopped: the server's connection closed
        if (!destroy) {
            QCOMPARE(changed.count(), 0);
            QVERIFY(controller->disposed());
        }
        QVERIFY(_started.isEmpty());
    }
};

// Runs the tests with a QCoreApplication, enough for the sockets, timers and event loop they use.
QTEST_GUILESS_MAIN(CompanionUpdateControllerTest)
#include "companion_update_controller_test.moc"
