// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The gate: from the session's state alone it picks the one screen to show (progress, sign-in,
// access notice or home), clears the shell's close action whenever it shows the sign-in screen or
// the access notice, and keeps the home screen's state for one user and club: a new user or club
// ("{uid}:{clubId}") ends the old state with its controllers before a fresh one starts. It also
// picks the theme (dark on the progress and sign-in screens, the user's own once their profile is
// read, switched at once with the screen and eased otherwise) and keeps the tray's status current.
#pragma once

#include "screens/companion_home_state.h"
#include "screens/companion_services.h"
#include "session/lumora_session_controller.h"
#include "shell/scoriva_dudu_app_state.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

namespace scoriva {

class CompanionGate : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Both set once, when the root screen makes the gate; it decides once it has both.
    Q_PROPERTY(scoriva::ScorivaDuduAppState *shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(scoriva::CompanionServices *services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(scoriva::LumoraSessionController *session READ session NOTIFY servicesChanged)
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    // The home screen's state while the home screen shows, else null.
    Q_PROPERTY(scoriva::CompanionHomeState *home READ home NOTIFY homeChanged)
    // The theme of the screen shown, and whether its last change is to be eased (a change that
    // comes with another screen is not: the new screen appears in its own theme).
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool themeEased READ themeEased NOTIFY darkChanged)

public:
    enum class Screen { Progress, SignIn, AccessRequired, Home };
    Q_ENUM(Screen)

    explicit CompanionGate(QObject *parent = nullptr);
    ~CompanionGate() override;

    // The screen for a session state, in order: the start-up; nobody signed in; the signed-in
    // user's profile still being read; an active membership with a scorer's or administrator's
    // role; anything else.
    [[nodiscard]] static Screen decide(bool initializing, bool signedIn, bool loadingProfile,
                                       bool activeMembership, const QString &role);
    // "{uid}:{clubId}".
    [[nodiscard]] static QString homeKey(const QString &uid, const QString &clubId);

    [[nodiscard]] ScorivaDuduAppState *shell() const { return _shell; }
    void setShell(ScorivaDuduAppState *shell);
    [[nodiscard]] CompanionServices *services() const { return _services; }
    void setServices(CompanionServices *services);
    [[nodiscard]] LumoraSessionController *session() const { return _session; }
    [[nodiscard]] Screen screen() const { return _screen; }
    [[nodiscard]] CompanionHomeState *home() const { return _home; }
    [[nodiscard]] bool dark() const { return _dark; }
    [[nodiscard]] bool themeEased() const { return _themeEased; }

Q_SIGNALS:
    void shellChanged();
    void servicesChanged();
    void screenChanged();
    void homeChanged();
    void darkChanged();

private:
    void _rebuild();
    void _endHome();
    void _updateTray();

    QPointer<ScorivaDuduAppState> _shell;
    QPointer<CompanionServices> _services;
    QPointer<LumoraSessionController> _session;
    Screen _screen = Screen::Progress;
    CompanionHomeState *_home = nullptr;
    bool _dark = true;
    bool _themeEased = false;
};

} // namespace scoriva
