// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "screens/companion_gate.h"

#include "core/errors.h"
#include "screens/companion_home_state.h"
#include "session/lumora_session_controller.h"
#include "shell/scoriva_dudu_app_state.h"

using namespace Qt::StringLiterals;

namespace scoriva {

CompanionGate::CompanionGate(QObject *parent) : QObject(parent) {}

CompanionGate::~CompanionGate()
{
    if (_home) {
        _home->dispose();
        delete _home;
    }
}

CompanionGate::Screen CompanionGate::decide(bool initializing, bool signedIn, bool activeMembership,
                                            const QString &role)
{
    if (initializing)
        return Screen::Progress;
    if (!signedIn)
        return Screen::SignIn;
    if (activeMembership && (role == u"editor"_s || role == u"admin"_s || role == u"superadmin"_s))
        return Screen::Home;
    return Screen::AccessRequired;
}

QString CompanionGate::homeKey(const QString &uid, const QString &clubId)
{
    return uid + u':' + clubId;
}

void CompanionGate::setShell(ScorivaDuduAppState *shell)
{
    if (_shell == shell)
        return;
    Q_ASSERT(!_shell); // set once
    _shell = shell;
    _session = shell ? shell->session() : nullptr;
    if (_session)
        connect(_session, &LumoraSessionController::changed, this, &CompanionGate::_rebuild);
    Q_EMIT shellChanged();
    _rebuild();
}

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
    if (!_shell || !_session || _session->isDisposed())
        return;
    const auto &membership = _session->membership();
    const Screen screen = decide(_session->initializing(), _session->signedIn(), _session->hasActiveClub(),
                                 membership ? membership->role() : QString());
    if (screen == Screen::SignIn || screen == Screen::AccessRequired)
        _shell->registerBeforeExit({});

    const QString key = screen == Screen::Home ? homeKey(_session->uid(), _session->currentClubId()) : QString();
    if (_home && (screen != Screen::Home || _home->key() != key))
        _endHome();
    if (screen == Screen::Home && !_home) {
        try {
            _home = new CompanionHomeState(*_session, *_shell, key, this);
            Q_EMIT homeChanged();
        } catch (const std::exception &error) {
            // Without a database client there is no home screen to build.
            qWarning("The home screen could not start: %s", qPrintable(failureDescription(error)));
        }
    }
    if (screen != _screen) {
        _screen = screen;
        Q_EMIT screenChanged();
    }
}

} // namespace scoriva
