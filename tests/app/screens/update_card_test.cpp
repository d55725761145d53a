// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The update card offscreen over a real update controller that talks to a local HTTPS server:
// its status line, notes, progress bar, blocking hint and both buttons in each state of the
// update (before the start-up, up to date, an update offered with installing allowed or not, a
// check under way, a download with and without a declared length, a failed re-check, a build
// without an update host).
#include "app/screens/screen_fixture.h"
#include "features/self_update/presentation/companion_update_controller.h"
#include "self_update/local_https_server.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngineExtensionPlugin>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Links the static Scoriva.App plugin, whose resources hold the UpdateCard.qml that is loaded
// below.
Q_IMPORT_QML_PLUGIN(Scoriva_AppPlugin)

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

// The manifest's path on the local server, with the handler set by serveManifest, hold or the
// failing check.
const QByteArray manifestPath = "/scoriva/dudu/latest.json";
// The installer's path; serveManifest puts its URL in the manifest's downloadUrl, and only hold()
// answers it.
const QByteArray installerPath = "/scoriva/dudu/ScorivaDuduSetup.exe";

// Each value picks the set-up that states() runs before it loads the card.
enum class Scenario { beforeStart, upToDate, offered, offeredBlocked, checking, downloading, downloadingNoLength, checkFailed, noUpdateHost };

} // namespace

// init() and cleanup() run around every data row of states(), so each row gets a fresh HTTPS
// server on a new port, a new network manager and an empty list of held sockets. The certificate
// is made once for all rows.
class UpdateCardTest : public QObject
{
    Q_OBJECT

    TestCertificate _certificate;
    std::unique_ptr<LocalHttpsServer> _server;
    // Given the generated test certificate, so that the controller's requests to the local server
    // use a certificate made by this test.
    std::unique_ptr<TrustingNetworkAccessManager> _network;
    QTemporaryDir _folder;
    // Filled by hold() and emptied in init() and cleanup(), before the server is reset.
    QList<QSslSocket *> _held; // connections the server keeps waiting
    // The installer body is the 13-byte prefix plus 200000 'x' bytes, 200013 bytes in all; its
    // SHA-256 goes into the manifest, and hold() can write half of it, 100006 bytes.
    const QByteArray _installer = QByteArray("MZ installer ") + QByteArray(200000, 'x');

    // Options for a controller that talks only to this row's server. installSupported always
    // returns true, and startProcess does nothing, so an install never launches a process. The
    // temporary folder lives as long as the test object.
    CompanionUpdateOptions options()
    {
        CompanionUpdateOptions o;
        o.channel = {u"127.0.0.1:"_s + QString::number(_server->port()), u"localhost"_s};
        o.temporaryFolder = _folder.path();
        o.installSupported = [] { return true; };
        o.startProcess = [](const QString &, const QStringList &) {};
        o.network = _network.get();
        return o;
    }

    // A manifest whose sha256 is the hex digest of _installer and whose notes are "Faster start.",
    // the text states() looks for when the notes are shown.
    void serveManifest(const QString &version)
    {
        const QJsonObject manifest{{u"schema"_s, 1}, {u"version"_s, version},
                                   {u"downloadUrl"_s, _server->url(QString::fromLatin1(installerPath))},
                                   {u"sha256"_s, QString::fromLatin1(QCryptographicHash::hash(_installer, QCryptographicHash::Sha256).toHex())},
                                   {u"notes"_s, u"Faster start."_s}};
        const QByteArray body = QJsonDocument(manifest).toJson();
        // The body is captured by value, so the handler keeps answering after this function
        // returns.
        _server->handle(manifestPath, [body](const LocalHttpsServer::Request &, QSslSocket *socket) {
            LocalHttpsServer::respond(socket, 200, body, "Content-Type: application/json\r\n");
        });
    }

    // Requests of `path` get no answer (or, for the installer, half of it) until the test ends.
    void hold(const QByteArray &path, std::optional<qint64> declaredLength = std::nullopt, bool halfBody = false)
    {
        // The handler keeps the socket and never finishes the response. With halfBody it sends a
        // 200 head, whose length is declaredLength or left undeclared when nullopt, and then half
        // of the installer, so a download starts but cannot end.
        _server->handle(path, [this, declaredLength, halfBody](const LocalHttpsServer::Request &, QSslSocket *socket) {
            _held.append(socket);
            if (halfBody) {
                LocalHttpsServer::writeHead(socket, 200, declaredLength);
                socket->write(_installer.left(_installer.size() / 2));
            }
        });
    }

private Q_SLOTS:
    // The certificate is generated once, and a failure reports the problem text. The application
    // version 1.2.2 is the installed version that the expected status lines begin with.
    void initTestCase()
    {
        QString problem;
        _certificate = TestCertificate::generate(&problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCoreApplication::setApplicationVersion(u"1.2.2"_s);
    }

    void init()
    {
        _server = std::make_unique<LocalHttpsServer>(_certificate);
        // A server that fails to start fails the row here, before any controller is built.
        QVERIFY(_server->start());
        _network = std::make_unique<TrustingNetworkAccessManager>(QList<QSslCertificate>{_certificate.certificate});
        _held.clear();
    }

    // The held sockets are dropped before the server that owns their connections, and the network
    // manager is reset last.
    void cleanup()
    {
        _held.clear();
        _server.reset();
        _network.reset();
    }

    // One row per scenario. An empty statusLine means the card must show whatever status the
    // controller reports, and an empty installLabel means the install button must be hidden.
    void states_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<bool>("installAllowed");
        QTest::addColumn<QString>("statusLine"); // empty: the controller's status alone
        QTest::addColumn<bool>("notes");
        QTest::addColumn<bool>("progress");
        QTest::addColumn<bool>("hint");
        QTest::addColumn<QString>("installLabel"); // empty: no install button
        QTest::addColumn<bool>("installEnabled");
        QTest::addColumn<bool>("checkEnabled");

        QTest::newRow("before the start-up") << Scenario::beforeStart << true << QString() << false << false << false
                                             << QString() << false << true;
        QTest::newRow("up to date") << Scenario::upToDate << true << u"Installed: 1.2.2 · Scoriva Dudu is up to date."_s
                                    << false << false << false << QString() << false << true;
        QTest::newRow("offered") << Scenario::offered << true << u"Installed: 1.2.2 · Version 9.0.0 is ready."_s
                                 << true << false << false << u"Update app"_s << true << true;
        // installAllowed false is the case of sharing or listening: the button is shown but
        // disabled, and the blocking hint appears.
        QTest::newRow("offered while sharing or listening")
            << Scenario::offeredBlocked << false << u"Installed: 1.2.2 · Version 9.0.0 is ready."_s << true << false
            << true << u"Update app"_s << false << true;
        QTest::newRow("checking again") << Scenario::checking << true << u"Installed: 1.2.2 · Checking for updates…"_s
                                        << true << false << false << u"Update app"_s << true << false;
        QTest::newRow("downloading") << Scenario::downloading << true << u"Installed: 1.2.2 · Downloading version 9.0.0…"_s
                                     << true << true << false << u"Downloading…"_s << false << false;
        // Without a declared length the button still reads "Downloading…", but the progress bar is
        // hidden.
        QTest::newRow("downloading without a length")
            << Scenario::downloadingNoLength << true << u"Installed: 1.2.2 · Downloading version 9.0.0…"_s << true
            << false << false << u"Downloading…"_s << false << false;
        // The failed re-check keeps the manifest from the first check, so the notes and an enabled
        // "Update app" button stay.
        QTest::newRow("re-check failed") << Scenario::checkFailed << true
                                         << u"Installed: 1.2.2 · The update service is unavailable."_s << true
                                         << false << false << u"Update app"_s << true << true;
        // A build without an update host: nothing to check, and the status line says why.
        QTest::newRow("no update host") << Scenario::noUpdateHost << true
                                        << u"Installed: 1.2.2 · Updates are not set up for this build."_s
                                        << false << false << false << QString() << false << false;
    }

    // Each row drives a real controller into its state before any view exists, then loads
    // UpdateCard.qml with the controller and installAllowed as initial properties and checks each
    // visible part against the row.
    void states()
    {
        QFETCH(Scenario, scenario);
        QFETCH(bool, installAllowed);
        QFETCH(QString, statusLine);
        QFETCH(bool, notes);
        QFETCH(bool, progress);
        QFETCH(bool, hint);
        QFETCH(QString, installLabel);
        QFETCH(bool, installEnabled);
        QFETCH(bool, checkEnabled);

        CompanionUpdateOptions o = options();
        // An empty channel is the build without an update host.
        if (scenario == Scenario::noUpdateHost)
            o.channel = {};
        CompanionUpdateController controller(o);
        // No manifest handler is set here; beforeStart never initializes, and noUpdateHost has no
        // host to ask.
        if (scenario == Scenario::beforeStart || scenario == Scenario::noUpdateHost) {
            // The start-up runs: the installed version is not read yet.
        } else if (scenario == Scenario::upToDate) {
            // 0.9.0 is older than the installed 1.2.2, so the check finds nothing to offer.
            serveManifest(u"0.9.0"_s);
            controller.requestCheck();
        } else {
            serveManifest(u"9.0.0"_s);
            controller.requestCheck();
        }
        if (scenario != Scenario::beforeStart) {
            // The installed version is read by the start-up, which also checks.
            controller.initialize();
            // Waits until the installed version is known and no check is running. noUpdateHost
            // reaches this wait too, because its installed version is also read.
            waitUntil([&] { return !controller.checking() && !controller.installedVersion().isEmpty(); });
        }
        if (scenario == Scenario::checking) {
            // The manifest handler is replaced after the first check has ended, so the second
            // request gets no answer and checking() stays true while the card is inspected.
            hold(manifestPath);
            controller.requestCheck();
            waitUntil([&] { return controller.checking(); });
        } else if (scenario == Scenario::downloading || scenario == Scenario::downloadingNoLength) {
            const bool length = scenario == Scenario::downloading;
            // With a declared length equal to the installer's size, the controller can report a
            // fraction; with nullopt it cannot.
            hold(installerPath, length ? std::optional<qint64>(_installer.size()) : std::nullopt, true);
            // The install task is started without being awaited; the empty continuation ignores
            // its result, which never comes while the socket is held.
            QCoro::connect(controller.install(), &controller, [](bool) {});
            if (length)
                waitUntil([&] { return controller.hasProgress(); });
            else
                // The download starts at 0 and drops the fraction once the head tells no length.
                waitUntil([&] { return controller.installing() && !controller.hasProgress(); });
        } else if (scenario == Scenario::checkFailed) {
            // From now on every manifest request gets a 500 with the body "no".
            _server->handle(manifestPath, [](const LocalHttpsServer::Request &, QSslSocket *socket) {
                LocalHttpsServer::respond(socket, 500, "no");
            });
            controller.requestCheck();
            // Two requests mean the start-up's check and this one; the first one's manifest must
            // still be held.
            waitUntil([&] { return !controller.checking() && _server->requestCount(manifestPath) >= 2; });
            QVERIFY(controller.hasManifest());
        }

        QQuickView view;
        view.setInitialProperties({{u"updateController"_s, QVariant::fromValue(&controller)},
                                   {u"installAllowed"_s, installAllowed}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        // SizeRootObjectToView gives the card this 640 by 420 size, so its items are laid out and
        // their visibility can be checked.
        view.resize(640, 420);
        view.setSource(QUrl(u"qrc:/qt/qml/Scoriva/App/UpdateCard.qml"_s));
        // A load failure shows the first QML error, or an empty text when there is none.
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
        view.show();
        QQuickItem *card = view.rootObject();

        QVERIFY(showsText(card, u"App updates"_s));
        QQuickItem *status = itemWithObjectName(card, u"updateStatus"_s);
        QCOMPARE(status->property("text").toString(),
                 statusLine.isEmpty() ? controller.status() : statusLine);
        // Before the start-up the installed version is unknown, so the status must not take the
        // "Installed: " form.
        if (scenario == Scenario::beforeStart)
            QVERIFY(!status->property("text").toString().startsWith(u"Installed: "_s));
        QCOMPARE(shown(itemWithObjectName(card, u"updateNotes"_s)), notes);
        if (notes)
            QVERIFY(showsText(card, u"Faster start."_s));
        QCOMPARE(shown(itemWithObjectName(card, u"updateProgress"_s)), progress);
        QCOMPARE(showsText(card, u"Stop score sharing and Bluetooth listening before updating."_s), hint);
        QQuickItem *install = itemWithObjectName(card, u"installButton"_s);
        QCOMPARE(shown(install), !installLabel.isEmpty());
        if (!installLabel.isEmpty()) {
            QCOMPARE(accessibleName(install), installLabel);
            QCOMPARE(install->isEnabled(), installEnabled);
        }
        QCOMPARE(itemNamed(card, u"Check for updates"_s)->isEnabled(), checkEnabled);
        // Only rows whose install button is enabled are clicked; the spy counts installRequested
        // on the card's root object.
        if (installEnabled) {
            // Pressing it hands the install to the home screen.
            QSignalSpy requested(card, SIGNAL(installRequested()));
            click(install);
            QCOMPARE(requested.count(), 1);
        }

        // Ends the controller's work while it still exists. The held download or check is dropped
        // later, in cleanup().
        controller.dispose();
    }
};

QTEST_MAIN(UpdateCardTest)
#include "update_card_test.moc"
