// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// One run of the program's screen tree for the screen tests and the screenshots: its entry with a
// fake tray, its own folder for the preferences and the scoreboard file, an in-memory credential
// store, no start-at-login registration, and the session and update controller the caller makes.
#pragma once

#include "app/screens/screen_fixture.h"
#include "app/shell/fake_tray_icon.h"
#include "common/wait_until.h"
#include "core/auth/in_memory_credential_store.h"
#include "core/preference_store.h"
#include "scoriva_dudu_main.h"
#include "screens/companion_gate.h"
#include "screens/companion_home_options.h"
#include "theme/lumora_theme.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <stdexcept>

namespace scoriva::test {

// What a run holds and how a test reaches into it; a test's own run may add to it.
struct ScreenProgram
{
    QTemporaryDir folder;
    std::shared_ptr<InMemoryCredentialStore::Contents> store = std::make_shared<InMemoryCredentialStore::Contents>();
    std::unique_ptr<FirebaseAppRegistry> registry;
    std::unique_ptr<ScorivaDuduMain> main;
    QString scoreboardFile;

    [[nodiscard]] QQuickWindow *window() const { return main->window(); }
    [[nodiscard]] QQuickItem *root() const { return main->window()->contentItem(); }
    [[nodiscard]] CompanionGate *gate() const { return main->window()->findChild<CompanionGate *>(); }
    [[nodiscard]] LumoraSessionController &session() const { return *main->services().session(); }
    [[nodiscard]] QQuickItem *named(const QString &name) const { return itemNamed(root(), name); }
    [[nodiscard]] LumoraTheme *theme() const
    {
        return main->engine().singletonInstance<LumoraTheme *>(qmlTypeId("Scoriva.App", 1, 0, "LumoraTheme"));
    }

    // Types into the sign-in screen's fields and submits the password field with Enter.
    void signIn(const QString &email, const QString &pass) const
    {
        click(named(QStringLiteral("Email")));
        typeText(window(), email);
        click(named(QStringLiteral("Password")));
        typeText(window(), pass);
        QTest::keyClick(window(), Qt::Key_Return);
    }

    // Waits until the session has settled on a screen other than the progress screen.
    CompanionGate::Screen settle() const
    {
        waitUntil([this] { return !session().initializing() && !session().busy(); });
        return gate()->screen();
    }
};

// `Program` holds `folder`, `scoreboardFile` and `main`; `session` makes its session controller
// once the gate asks for it; `startAtLoginOn` is what the start-at-login switch reads.
template <typename Program>
std::unique_ptr<Program> startScreenProgram(std::function<std::unique_ptr<LumoraSessionController>(Program &)> session,
                                            bool startAtLoginOn,
                                            std::function<CompanionUpdateOptions()> update)
{
    auto program = std::make_unique<Program>();
    program->scoreboardFile = program->folder.filePath(QStringLiteral("nvplay-scoreboard1.xml"));
    ScorivaDuduMain::Options options;
    options.tray = std::make_unique<FakeTrayIcon>(true);
    options.quit = [](int) {};
    program->main = std::make_unique<ScorivaDuduMain>(std::move(options));
    Program *raw = program.get();
    program->main->services().setSessionFactory([raw, session = std::move(session)] { return session(*raw); });
    auto home = std::make_shared<CompanionHomeOptions>();
    home->scoreboardFilePath = program->scoreboardFile;
    const QString preferences = program->folder.filePath(QStringLiteral("preferences.ini"));
    home->companion = [preferences, startAtLoginOn] {
        PcsProCompanionOptions o;
        o.preferences = std::make_shared<SettingsPreferenceStore>(preferences);
        o.watchFile = false;
        o.startAtLogin.isEnabled = [startAtLoginOn] { return startAtLoginOn; };
        o.startAtLogin.setEnabled = [](bool) {};
        return o;
    };
    home->update = std::move(update);
    program->main->services().setHomeOptions(home);
    if (!program->main->start())
        throw std::runtime_error("the screens did not load");
    return program;
}

} // namespace scoriva::test
