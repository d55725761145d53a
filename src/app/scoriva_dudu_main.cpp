// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "scoriva_dudu_main.h"

#include "app_logging.h"
#include "core/start_at_login.h"
#include "screens/accessible_controls.h"
#include "shell/system_tray_icon.h"
#include "theme/lumora_theme.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QQuickStyle>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {
const QString moduleFolder = u":/qt/qml/Scoriva/App"_s;
}

ScorivaDuduMain::ScorivaDuduMain(Options options) : _rootQml(std::move(options.rootQml))
{
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(u"Material"_s);
    if (!LumoraTheme::installFonts())
        qCWarning(lcApp,
                  "The Oxanium font files did not all load; text falls back to the system font");

    auto tray = options.tray ? std::move(options.tray) : std::make_unique<SystemTrayIcon>();
    auto quit = options.quit ? std::move(options.quit) : [](int code) { QCoreApplication::exit(code); };
    // The engine's binding first, then the shell state, which configures the tray at once.
    _engine = std::make_unique<QQmlApplicationEngine>();
    // Where the application's static QML module lies (not a default import path before Qt 6.5).
    _engine->addImportPath(u"qrc:/qt/qml"_s);
    installAccessibleControls(*_engine);
    _shell = std::make_unique<ScorivaDuduAppState>(std::move(tray), std::move(quit));
    _services = std::make_unique<CompanionServices>();
}

ScorivaDuduMain::~ScorivaDuduMain()
{
    // The screen tree goes before the services and the shell state it refers to; the session
    // (with the services) before the shell.
    _engine.reset();
    _services.reset();
    _shell.reset();
}

bool ScorivaDuduMain::start()
{
    // Only prepared here; the user switches it on or off from the home screen.
    _startAtLogin = std::make_unique<StartAtLogin>(u"Scoriva Dudu"_s, QCoreApplication::applicationFilePath());
    _services->setStartAtLogin(_startAtLogin.get());
    _services->startSession();

    _engine->setInitialProperties({{u"shell"_s, QVariant::fromValue(_shell.get())},
                                   {u"services"_s, QVariant::fromValue(_services.get())}});
    _engine->load(_rootQml);
    QQuickWindow *root = window();
    if (!root) {
        qCCritical(lcApp, "The application's screens could not be loaded from %s",
                   qUtf8Printable(_rootQml.toString()));
        return false;
    }
    _shell->start(root);
    return true;
}

QQuickWindow *ScorivaDuduMain::window() const
{
    const QList<QObject *> roots = _engine->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.constFirst());
}

QUrl ScorivaDuduMain::defaultRootQml()
{
    return QUrl(u"qrc:/qt/qml/Scoriva/App/ScorivaDuduApp.qml"_s);
}

QList<QUrl> ScorivaDuduMain::moduleQmlFiles()
{
    QList<QUrl> files;
    QDirIterator it(moduleFolder, {u"*.qml"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.append(QUrl(u"qrc"_s + path));
    }
    std::sort(files.begin(), files.end(), [](const QUrl &a, const QUrl &b) { return a.toString() < b.toString(); });
    return files;
}

} // namespace scoriva
