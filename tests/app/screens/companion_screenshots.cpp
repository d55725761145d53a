// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Pictures of the screens for review: the real program offscreen against the Firebase Auth
// emulator and the local cloud (with a local update server), brought into each state as a user
// would, in the dark and the light theme, written as PNG files into the folder given; with the
// tray icon and its tooltip in each state, and a club display page drawn by headless Chromium.
//
//     companion_screenshots <folder>
//
// Offscreen by default (Qt Quick's software scene graph); with QT_QPA_PLATFORM=xcb on an X server
// the screens draw with whichever scene graph Qt Quick is given.
#include "app/screens/screen_fixture.h"
#include "app/screens/screen_program.h"
#include "app/shell/fake_tray_icon.h"
#include "cloud_emulator/display_page.h"
#include "common/auth_emulator_fixture.h"
#include "common/cloud_emulator_fixture.h"
#include "core/preference_store.h"
#include "scoriva_dudu_main.h"
#include "screens/companion_cards.h"
#include "screens/companion_gate.h"
#include "screens/companion_home_options.h"
#include "screens/companion_home_state.h"
#include "self_update/local_https_server.h"
#include "tools/cloud_emulator/headless_chromium.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPainter>
#include <QQmlEngineExtensionPlugin>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>

// Links in the statically built QML module plugin so that its types are registered before any
// program window loads the QML screens.
Q_IMPORT_QML_PLUGIN(Scoriva_AppPlugin)

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

// Every account that account() creates gets this password. signInError passes a different one on
// purpose, so that its sign-in fails.
const QString password = u"pitch and roll 9"_s;
// The local HTTPS server answers this path with the update manifest that run() builds.
const QByteArray manifestPath = "/scoriva/dudu/latest.json";

// Builds the document stored under users/<uid>. The club is both the primary club and the single
// active membership, with the given role. Only when `light` is set does the profile carry a
// preferences object asking for the light theme. Otherwise the key is absent and the program's own
// default theme applies.
QJsonObject profileOf(const QString &club, const QString &clubName, const QString &role, bool light)
{
    QJsonObject profile{{u"workspaceName"_s, u"Greenfield"_s},
                        {u"primaryClubId"_s, club},
                        {u"memberships"_s, QJsonObject{{club, QJsonObject{{u"clubName"_s, clubName},
                                                                          {u"role"_s, role},
                                                                          {u"status"_s, u"active"_s}}}}}};
    if (light)
        profile.insert(u"preferences"_s, QJsonObject{{u"themeMode"_s, u"light"_s}});
    return profile;
}

// The recorded PCS Pro scoreboard file of the project's samples.
QByteArray sampleScoreboardXml()
{
    // SCORIVA_SOURCE_DIR is a string macro joined to the literal at compile time, so the sample is
    // read from the source tree and not from the working folder.
    QFile sample(QStringLiteral(SCORIVA_SOURCE_DIR "/assets/samples/nvplay-scoreboard1.xml"));
    // The throw reaches main's catch, which ends the run with exit code 1.
    if (!sample.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the sample scoreboard file");
    return sample.readAll();
}

// Owns the Auth emulator, the cloud emulator, the local update server and its certificate for the
// whole run. Each screen state starts its own program against them. _tray gathers tray states
// across those programs, _accounts keeps emails unique, and _count counts the pictures written.
class Shots
{
public:
    explicit Shots(QString folder) : _folder(std::move(folder)) {}

    // Returns 2 when the Auth emulator cannot be used and 1 when a service fails to start. It
    // returns 0 once every picture is written. The setup order matters: the display pages and
    // devices, the manifest handler and the trusting network manager must all exist before the
    // first program starts.
    int run()
    {
        // A non-empty reason means the emulator cannot run here. Exit code 2 matches main's usage
        // error rather than a failure.
        if (!AuthEmulatorFixture::missingReason().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(AuthEmulatorFixture::missingReason()));
            return 2;
        }
        // start() reports failure as text; an empty string means the emulator is up.
        const QString started = _auth.start();
        if (!started.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(started));
            return 1;
        }
        // The cloud starts with no data under the demo rules. Accounts and display devices are
        // written into it below and by account().
        _cloud.start(QJsonObject(), CloudEmulatorFixture::demoRules());
        // Serves the /display/<id> pages from the emulator's HTTP server, which displayPage() then
        // loads in Chromium.
        emulator::addDisplayPages(_cloud.emulator().http());
        QString problem;
        // generate() reports trouble through `problem`. The server is still built, and `problem`
        // is checked first so that start() is never tried with a bad certificate.
        _certificate = TestCertificate::generate(&problem);
        _server = std::make_unique<LocalHttpsServer>(_certificate);
        if (!problem.isEmpty() || !_server->start()) {
            std::fprintf(stderr, "no local update server: %s\n", qPrintable(problem));
            return 1;
        }
        // The programs' update checks go through this manager, which trusts the generated
        // certificate so that the self-signed HTTPS server is accepted.
        _network = std::make_unique<TrustingNetworkAccessManager>(QList<QSslCertificate>{_certificate.certificate});
        // Version 1.3.0 is newer than the 1.2.2 that main sets, so the update card shows an update
        // as available.
        const QJsonObject manifest{{u"schema"_s, 1}, {u"version"_s, u"1.3.0"_s},
                                   {u"downloadUrl"_s, _server->url(u"/scoriva/dudu/ScorivaDuduSetup.exe"_s)},
                                   {u"sha256"_s, QString(64, u'a')},
                                   {u"notes"_s, u"Faster start-up and clearer Bluetooth messages."_s}};
        const QByteArray body = QJsonDocument(manifest).toJson();
        // The lambda captures the body by value because `body` goes out of scope when run()
        // returns, while the handler lives on in the server.
        _server->handle(manifestPath, [body](const LocalHttpsServer::Request &, QSslSocket *socket) {
            LocalHttpsServer::respond(socket, 200, body, "Content-Type: application/json\r\n");
        });
        // Three displays of the home club: one on the match id the sharing screens use, one held
        // by another match, and one free. d-pavilion is the one displayPage() opens.
        _cloud.emulator().setValue(u"displayDevices"_s, QJsonObject{
            {u"d-pavilion"_s, QJsonObject{{u"ownerClubId"_s, u"greenfield-cc"_s}, {u"friendlyName"_s, u"Pavilion scoreboard"_s},
                                          {u"currentMatchId"_s, u"pcs-pro:greenfield-cc:main"_s}}},
            {u"d-nets"_s, QJsonObject{{u"ownerClubId"_s, u"greenfield-cc"_s}, {u"friendlyName"_s, u"Scorebox by the nets"_s},
                                      {u"currentMatchId"_s, u"league:greenfield-cc:2nd-xi"_s}}},
            {u"d-clubhouse"_s, QJsonObject{{u"ownerClubId"_s, u"greenfield-cc"_s}, {u"friendlyName"_s, u"Clubhouse TV"_s},
                                           {u"currentMatchId"_s, QString()}}}});
        // mkpath's result is not checked; an unwritable folder shows up as the exception thrown by
        // the first save.
        QDir().mkpath(_folder);

        // Before anybody has signed in the program shows the dark theme.
        signInError(u"dark"_s, false);
        // For each theme, a new account and a new program are created per screen state, so no
        // state carries over from a previous picture.
        for (const bool light : {false, true}) {
            const QString theme = light ? u"light"_s : u"dark"_s;
            accessNotice(theme, light);
            home(theme, light);
        }
        // Runs last so that the picture holds every tray state kept during the earlier runs.
        trayStates();
        std::printf("%d pictures in %s\n", _count, qPrintable(QDir(_folder).absolutePath()));
        return 0;
    }

private:
    using Program = ScreenProgram;

    // Each program signs in through the Auth emulator and talks to the cloud emulator's endpoint.
    // Its updates come from the local server over the trusting manager. settle() lets the first
    // screen finish loading before the caller drives it.
    std::unique_ptr<Program> start()
    {
        auto program = startScreenProgram<Program>(
            [this](Program &p) {
                p.registry = std::make_unique<FirebaseAppRegistry>(_auth.platform(p.store));
                return std::make_unique<LumoraSessionController>(*p.registry, defaultFirebaseOptions(),
                                                                 _cloud.endpoint());
            },
            true,
            [this] {
                CompanionUpdateOptions o;
                // The channel pairs the server's loopback address and its actual port with
                // "localhost".
                o.channel = {u"127.0.0.1:"_s + QString::number(_server->port()), u"localhost"_s};
                // Reporting install as supported lets the update card offer its full update state.
                o.installSupported = [] { return true; };
                o.network = _network.get();
                return o;
            });
        program->settle();
        return program;
    }

    // The numbering gives shots1, shots2, … so the Auth emulator never sees a duplicate email
    // across the run. The profile is written under the new uid before the program signs in.
    QString account(const QString &club, const QString &clubName, const QString &role, bool light)
    {
        ++_accounts;
        const QString email = u"shots%1@example.org"_s.arg(_accounts);
        const QString uid = _auth.createAccount(email, password);
        _cloud.emulator().setValue(u"users/"_s + uid, profileOf(club, clubName, role, light));
        return email;
    }

    // Lets the theme's change and the layouts settle, then writes the window (or the part of it
    // under `item`) as {name}.png.
    void shoot(const Program &program, const QString &name, QQuickItem *item = nullptr)
    {
        // Without this wait, a theme switch could be captured halfway through its transition.
        waitUntil([&] { return !program.theme()->transitionRunning(); });
        drainPostedEvents();
        QQuickTest::qWaitForPolish(program.window());
        // The grab is in device pixels, so the item's scene rectangle is scaled by the ratio
        // before cropping. For example, an item at (100,200) sized 300×50 at ratio 2 becomes
        // (200,400,600,100). The 12-pixel margin on each side then gives (188,388,624,124).
        QImage image = program.window()->grabWindow();
        if (item) {
            const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            const qreal ratio = image.devicePixelRatio();
            image = image.copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect().adjusted(-12, -12, 12, 12));
        }
        const QString file = QDir(_folder).filePath(name + u".png"_s);
        // The format follows the .png suffix; on failure the exception ends the run with exit code
        // 1.
        if (!image.save(file))
            throw std::runtime_error(qPrintable(u"cannot write "_s + file));
        ++_count;
        std::printf("%s\n", qPrintable(file));
    }

    // The theme flag is unused: this state is only pictured before sign-in, in the dark theme. The
    // tray's signed-out or error state is kept as well.
    void signInError(const QString &theme, bool)
    {
        const QString email = account(u"greenfield-cc"_s, u"Greenfield CC"_s, u"editor"_s, false);
        auto program = start();
        program->signIn(email, u"wrong password"_s);
        program->settle();
        shoot(*program, u"sign-in-error-"_s + theme);
        keepTray(*program);
    }

    // Uses an account with the viewer role and captures the screen shown after it signs in.
    void accessNotice(const QString &theme, bool light)
    {
        const QString email = account(u"greenfield-cc"_s, u"Greenfield CC"_s, u"viewer"_s, light);
        auto program = start();
        program->signIn(email, password);
        program->settle();
        shoot(*program, u"access-notice-"_s + theme);
    }

    // The scoreboard file is written before sign-in so that the controller finds a score as soon
    // as it starts.
    void home(const QString &theme, bool light)
    {
        const QString email = account(u"greenfield-cc"_s, u"Greenfield CC"_s, u"editor"_s, light);
        auto program = start();
        // QSaveFile writes to a temporary file and renames it on commit(), so the program never
        // reads a half-written scoreboard.
        QSaveFile file(program->scoreboardFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(sampleScoreboardXml()) < 0 || !file.commit())
            throw std::runtime_error("cannot write the scoreboard file");
        program->signIn(email, password);
        program->settle();
        CompanionHomeState *home = program->gate()->home();
        if (!home)
            throw std::runtime_error("no home screen");
        PcsProCompanionController *controller = home->controller();
        // Waits for the score to be read and the manifest to be fetched; before that, the cards
        // would still show their waiting states.
        waitUntil([controller] { return controller->score()->hasSnapshot() && !controller->busy(); });
        waitUntil([home] { return home->updateController()->hasManifest(); });
        // The tall window lets the whole home screen lay out; fitHeight later shrinks it to the
        // content.
        program->window()->resize(840, 2400);
        // Tray states are kept only in the dark pass.
        if (!light)
            keepTray(*program);
        click(itemNamed(program->root(), u"Start sharing"_s));
        // Waits on this exact status text, so a change to the status wording breaks the run here.
        waitUntil([controller] { return controller->status() == u"Sharing live from PCS Pro."_s && !controller->busy(); });
        if (!light) {
            keepTray(*program);
            // Drawn once, while sharing, so the pavilion display (whose match id is the sharing
            // feed's) has a score to show.
            displayPage();
        }
        QQuickItem *page = itemWithObjectName(program->root(), u"homeScreen"_s);
        // Resizes the window to the scroll's content height plus 56, so the whole page fits in one
        // picture. The polish before the resize makes contentHeight current, and the polish after
        // it lets the new size lay out.
        auto fitHeight = [&] {
            QQuickTest::qWaitForPolish(program->window());
            auto *scroll = itemWithObjectName(page, u"homeScroll"_s);
            program->window()->resize(840, int(56 + scroll->property("contentHeight").toReal()));
            QQuickTest::qWaitForPolish(program->window());
        };
        fitHeight();
        shoot(*program, u"home-pcs-pro-sharing-"_s + theme);
        shoot(*program, u"displays-"_s + theme, itemWithObjectName(page, u"displaysCard"_s));
        shoot(*program, u"update-available-"_s + theme, itemWithObjectName(page, u"updateCard"_s));

        QQuickItem *scoreCard = nullptr;
        // Matches on the class-name prefix because QML-defined types get a suffixed class name.
        // The last match wins; if there is none, the preview pictures take the whole window.
        for (QQuickItem *item : shownItems(page)) {
            if (QByteArray(item->metaObject()->className()).startsWith("ScoreCard"))
                scoreCard = item;
        }
        // One preview picture per display palette. The palette changes the card only, not the
        // program's theme.
        for (const QString &palette : DisplayAppearance::themes()) {
            controller->appearance()->setTheme(palette);
            shoot(*program, u"preview-"_s + palette + u"-"_s + theme, scoreCard);
        }

        // The colour drop-down open: its list over the card.
        QQuickItem *colour = itemNamed(program->root(), u"Colour"_s);
        // The popup is read before the click, so the wait below can watch the very list that
        // opens.
        auto *list = colour->property("popup").value<QObject *>();
        click(colour);
        waitUntil([list] { return list->property("opened").toBool(); });
        shoot(*program, u"appearance-colour-open-"_s + theme, scoreCard);
        // Waits until the list is no longer visible, so that later pictures do not catch it
        // closing.
        QMetaObject::invokeMethod(list, "close");
        waitUntil([list] { return !list->property("visible").toBool(); });

        // A cloud fault while sharing: the status card says it in the error colour.
        _cloud.emulator().failNextRequests(100000, 503, QByteArray());
        // (The next write is at most ten seconds away: the feed's refresh.)
        waitUntil([controller] { return controller->statusKind() == StatusKind::Failure; }, 60000);
        // Crops to the status card so the error colour is the subject of the picture.
        shoot(*program, u"status-error-"_s + theme, itemWithObjectName(page, u"statusCard"_s));
        if (!light)
            keepTray(*program);
        // Waits for sharing to recover before Stop sharing is clicked, so the stop does not run
        // into the injected faults.
        _cloud.emulator().clearFaults();
        waitUntil([controller] { return controller->status() == u"Sharing live from PCS Pro."_s; });

        // Sharing is stopped before the source is switched to Bluetooth.
        click(itemNamed(program->root(), u"Stop sharing"_s));
        waitUntil([controller] { return !controller->sharing() && !controller->busy(); });
        click(itemNamed(program->root(), u"Play-Cricket Bluetooth"_s));
        waitUntil([controller] { return controller->score()->source() == CompanionScoreSource::playCricketBluetooth; });
        // Debugger mode changes the page's content, so fitHeight runs again before the picture.
        home->setDebuggerMode(true);
        fitHeight();
        shoot(*program, u"home-bluetooth-debugger-"_s + theme);
    }

    // The tray as the program has set it now.
    void keepTray(const Program &program)
    {
        // Keeps one entry per distinct tooltip, in the order first seen. A later state with the
        // same tooltip but a different icon is not kept.
        const auto &tray = static_cast<const FakeTrayIcon &>(program.main->shell().tray());
        for (const auto &[icon, text] : _tray) {
            if (text == tray.toolTip)
                return;
        }
        _tray.append({tray.icon, tray.toolTip});
    }

    // The tray icon in each state kept, with its tooltip as a desktop shows it beside the icon.
    void trayStates()
    {
        const int row = 56;
        // Each state gets a 56-pixel row, plus 8 pixels of margin above and below. For example,
        // three states give a 720×184 image.
        QImage image(720, row * int(_tray.size()) + 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0x2B, 0x2E, 0x33));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont font(u"DejaVu Sans"_s);
        font.setPixelSize(14);
        painter.setFont(font);
        // Row i starts at 8+56·i. The 32-pixel icon sits 8 below that, and the 640×28 tooltip box
        // sits at x 64, 10 below it.
        for (qsizetype i = 0; i < _tray.size(); ++i) {
            const int top = 8 + int(i) * row;
            painter.drawPixmap(16, top + 8, _tray[i].first.pixmap(32, 32));
            const QRect box(64, top + 10, 640, 28);
            painter.setPen(QColor(0x55, 0x5A, 0x62));
            painter.setBrush(QColor(0xF4, 0xF4, 0xF2));
            painter.drawRoundedRect(box, 4, 4);
            painter.setPen(QColor(0x20, 0x20, 0x20));
            painter.drawText(box.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, _tray[i].second);
        }
        // The painter must end before the image is saved.
        painter.end();
        const QString file = QDir(_folder).filePath(u"tray-states.png"_s);
        if (!image.save(file))
            throw std::runtime_error(qPrintable(u"cannot write "_s + file));
        ++_count;
        std::printf("%s\n", qPrintable(file));
    }

    // The club's pavilion display, showing the feed, as Chromium draws its page at 1280 × 720.
    void displayPage()
    {
        // Without Chromium, only this picture is skipped; the run still succeeds.
        if (HeadlessChromium::program().isEmpty()) {
            std::fprintf(stderr, "no display page picture: chromium is not installed\n");
            return;
        }
        HeadlessChromium browser;
        // Waits until the score text is filled in and the document, its fonts and its images have
        // all finished loading. Only then is the page captured.
        const QString page = browser.open(
            QUrl(u"http://"_s + _cloud.emulator().host() + u"/display/d-pavilion"_s), QSize(1280, 720));
        // Drawn whole: the score in, the page and its fonts and pictures loaded.
        if (!browser.waitUntil(page, u"document.getElementById('figures').textContent !== '' && "
                                     u"document.readyState === 'complete' && document.fonts.status === 'loaded' && "
                                     u"Array.from(document.images).every(function (i) { return i.complete; })"_s))
            throw std::runtime_error("the display page showed no score");
        const QString file = QDir(_folder).filePath(u"display-page.png"_s);
        // The error message names the file so a failed save is easy to trace.
        if (!browser.screenshot(page).save(file))
            throw std::runtime_error(qPrintable(u"cannot write "_s + file));
        ++_count;
        std::printf("%s\n", qPrintable(file));
    }

    // Each entry pairs a kept icon with its tooltip.
    QList<std::pair<QIcon, QString>> _tray;
    QString _folder;
    AuthEmulatorFixture _auth;
    CloudEmulatorFixture _cloud;
    TestCertificate _certificate;
    std::unique_ptr<LocalHttpsServer> _server;
    std::unique_ptr<TrustingNetworkAccessManager> _network;
    // Numbers the email addresses; only account() increases it.
    int _accounts = 0;
    // Counts the pictures written, for the final summary line.
    int _count = 0;
};

} // namespace

// Exit codes: 2 for wrong usage or a missing Auth emulator, 1 for a failed start or any exception,
// and 0 for success.
int main(int argc, char **argv)
{
    // Offscreen unless a platform is asked for (an X server, to draw through OpenGL).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QT_QPA_PLATFORM must be set before the QApplication is built, because the platform plugin is
    // chosen at construction.
    QApplication app(argc, argv);
    // Kept below the manifest's 1.3.0 so that the update card has an update to offer.
    QCoreApplication::setApplicationVersion(u"1.2.2"_s);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: companion_screenshots <folder>\n");
        return 2;
    }
    // Every std::runtime_error thrown by Shots ends up here and becomes exit code 1.
    try {
        return Shots(args.at(1)).run();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "companion_screenshots: %s\n", error.what());
        return 1;
    }
}
