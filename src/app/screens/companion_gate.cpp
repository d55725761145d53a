// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "screens/companion_gate.h"

#include "app_logging.h"
#include "core/errors.h"
#include "features/companion/presentation/feed_publisher.h"
#include "screens/companion_cards.h"
#include "screens/companion_home_state.h"
#include "session/lumora_session_controller.h"
#include "shell/scoriva_dudu_app_state.h"

using namespace Qt::StringLiterals;

namespace scoriva {

CompanionGate::CompanionGate(QObject *parent) : QObject(parent) {}

// The gate owns _home through a plain pointer: here it disposes the state and deletes it at once,
// whereas _endHome defers the deletion to the event loop.
CompanionGate::~CompanionGate()
{
    if (_home) {
        _home->dispose();
        delete _home;
    }
}

// Earlier checks hide later ones: initializing with a signed-in user is still Progress. Example:
// signed in, profile read, active membership with role "scorer" gives AccessRequired; only
// "editor", "admin" and "superadmin", compared exactly, open Home.
CompanionGate::Screen CompanionGate::decide(bool initializing, bool signedIn, bool loadingProfile,
                                            bool activeMembership, const QString &role)
{
    if (initializing)
        return Screen::Progress;
    if (!signedIn)
        return Screen::SignIn;
    // Not the access notice: nothing is known yet about this user's club.
    if (loadingProfile)
        return Screen::Progress;
    if (activeMembership && (role == u"editor"_s || role == u"admin"_s || role == u"superadmin"_s))
        return Screen::Home;
    return Screen::AccessRequired;
}

// Example: uid "u1" and club "c9" give "u1:c9"; a change of either part makes _rebuild end the old
// home state.
QString CompanionGate::homeKey(const QString &uid, const QString &clubId)
{
    return uid + u':' + clubId;
}

// Setting the same shell again returns before any signal; nothing is decided until both shell and
// services are set.
void CompanionGate::setShell(ScorivaDuduAppState *shell)
{
    if (_shell == shell)
        return;
    Q_ASSERT(!_shell); // set once
    _shell = shell;
    Q_EMIT shellChanged();
    _rebuild();
}

void CompanionGate::setServices(CompanionServices *services)
{
    if (_services == services)
        return;
    Q_ASSERT(!_services); // set once
    _services = services;
    _session = services ? services->session() : nullptr;
    if (_session)
        connect(_session, &LumoraSessionController::changed, this, &CompanionGate::_rebuild);
    Q_EMIT servicesChanged();
    _rebuild();
}

// _home is null before homeChanged so readers see no home state, and the old state is disposed
// first so its controllers stop before the screen reacts.
void CompanionGate::_endHome()
{
    CompanionHomeState *old = std::exchange(_home, nullptr);
    old->dispose();
    Q_EMIT homeChanged();
    // After the screen that shows it, whose removal is queued the same way.
    old->deleteLater();
}

void CompanionGate::_rebuild()
{
    if (!_shell || !_services || !_session || _session->isDisposed())
        return;
    const auto &membership = _session->membership();
    const Screen screen = decide(_session->initializing(), _session->signedIn(), _session->loadingProfile(),
                                 _session->hasActiveClub(), membership ? membership->role() : QString());
    // The home state registers its own close action when made and clears it on dispose, so only
    // these two screens clear it here; Progress keeps whatever is registered.
    if (screen == Screen::SignIn || screen == Screen::AccessRequired)
        _shell->registerBeforeExit({});

    // The theme first, so that a new screen is made in its own colours.
    const bool dark = screen == Screen::Progress || screen == Screen::SignIn
                          ? true
                          : _session->themeMode() != LumoraSessionController::ThemeMode::Light;
    if (dark != _dark) {
        _dark = dark;
        // _screen still holds the previous screen, as it is updated only further down: a theme
        // change eases only when the screen stays the same.
        _themeEased = screen == _screen;
        Q_EMIT darkChanged();
    }

    const QString key = screen == Screen::Home ? homeKey(_session->uid(), _session->currentClubId()) : QString();
    // A home state for another user or club, or any screen other than Home, ends the current state
    // before a new one is made, so two never live at once.
    if (_home && (screen != Screen::Home || _home->key() != key))
        _endHome();
    if (screen == Screen::Home && !_home) {
        // If the constructor throws, _home stays null while the screen still becomes Home, and
        // _updateTray then shows the club as loading.
        try {
            _home = new CompanionHomeState(*_session, *_shell, *_services, key, this);
            connect(_home->controller(), &PcsProCompanionController::changed, this, &CompanionGate::_updateTray);
            Q_EMIT homeChanged();
        } catch (const std::exception &error) {
            // Without a database client there is no home screen to build.
            qCWarning(lcApp, "The home screen could not start: %s",
                      qPrintable(failureDescription(error)));
        }
    }
    if (screen != _screen) {
        _screen = screen;
        Q_EMIT screenChanged();
    }
    _updateTray();
}

void CompanionGate::_updateTray()
{
    if (!_shell || !_session || _session->isDisposed())
        return;
    switch (_screen) {
    case Screen::Progress:
        // On Progress a signed-in user sees the club loading; before sign-in the signed-out status
        // is shown with true passed, unlike on the SignIn screen.
        _shell->showTrayStatus(_session->signedIn() ? TrayStatus::loadingClub() : TrayStatus::signedOut(true));
        return;
    case Screen::SignIn:
        _shell->showTrayStatus(TrayStatus::signedOut());
        return;
    case Screen::AccessRequired:
        _shell->showTrayStatus(TrayStatus::problem(
            _session->message().isEmpty() ? u"An active club scorer or administrator account is required."_s
                                          : _session->message()));
        return;
    case Screen::Home:
        break;
    }
    // A disposed or missing home state counts as no controller and shows the club as loading;
    // otherwise the checks below run in priority order: a failure at any time, a warning only
    // while sharing, a display's lost brief, a connection still in progress, live sharing, and
    // last the ready state with the club's name.
    const PcsProCompanionController *controller = _home && !_home->disposed() ? _home->controller() : nullptr;
    if (!controller) {
        _shell->showTrayStatus(TrayStatus::loadingClub());
        return;
    }
    // A failure, or while sharing a warning or a display no longer showing the score: the tray
    // says so, in short.
    if (controller->statusKind() == StatusKind::Failure ||
        (controller->statusKind() == StatusKind::Warning && controller->sharing())) {
        _shell->showTrayStatus(TrayStatus::problem(controller->statusBrief()));
    } else if (controller->sharing() && !controller->displays()->lostBrief().isEmpty()) {
        _shell->showTrayStatus(TrayStatus::problem(controller->displays()->lostBrief()));
    } else if (controller->sharing() && controller->statusKind() == StatusKind::Progress) {
        // Connecting, or a score still on its way: not live yet.
        _shell->showTrayStatus(TrayStatus::sending(controller->statusBrief()));
    } else if (controller->sharing()) {
        // Live with what the cloud confirmed: the score the displays can show.
        const PcsScoreSnapshotPtr &snapshot = controller->feed()->confirmedSnapshot();
        // With no confirmed snapshot yet the live status is still shown, with empty team, score
        // and overs.
        _shell->showTrayStatus(snapshot ? TrayStatus::sharingLive(snapshot->battingTeam, snapshot->score(),
                                                                  snapshot->oversLabel())
                                        : TrayStatus::sharingLive({}, {}, {}));
    } else {
        _shell->showTrayStatus(TrayStatus::ready(_home->clubName()));
    }
}

} // namespace scoriva
