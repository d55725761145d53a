// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What the screens are built from beyond the window and the tray: the account session of the
// program's lifetime, the start-at-login registration, the Bluetooth capture service and the home
// screens' options. The program's entry makes and fills it before the screens load; the root
// screen receives it as `services`, and the gate builds each home screen's state from it.
#pragma once

#include "features/score_sources/domain/bluetooth_capture.h"
#include "session/lumora_session_controller.h"

#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>

#include <functional>
#include <memory>

namespace scoriva {

class StartAtLogin;
struct CompanionHomeOptions;

class CompanionServices : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(CompanionServices)
    QML_UNCREATABLE("made by the program's entry")
    // The account session of the program's lifetime: made, and its start-up begun, by the
    // program's entry before the screens load.
    Q_PROPERTY(scoriva::LumoraSessionController *session READ session CONSTANT)

public:
    // Makes the session controller; the default one is made on the project's cloud app.
    using SessionFactory = std::function<std::unique_ptr<LumoraSessionController>()>;

    explicit CompanionServices(QObject *parent = nullptr);
    // Disposes the session, if one was made.
    ~CompanionServices() override;

    // How the session controller is made; only before `startSession`.
    void setSessionFactory(SessionFactory factory);
    // Makes the session (by the factory, else on the project's cloud app with the desktop's
    // credential store) and begins its start-up; the screens follow its progress through its
    // notifications. Once.
    void startSession();
    // The session, once started; disposed with these services.
    [[nodiscard]] LumoraSessionController *session() const { return _session.get(); }

    // The start-at-login registration the entry prepared (none: the switch is off and inert
    // unless the home options bring their own).
    void setStartAtLogin(StartAtLogin *startAtLogin) { _startAtLogin = startAtLogin; }
    [[nodiscard]] StartAtLogin *startAtLogin() const { return _startAtLogin; }
    // The runner's Bluetooth capture service, for the home screen's probe (none: the program has
    // none). It may go before these services.
    void setBluetoothCapture(BluetoothCapture *capture) { _bluetoothCapture = capture; }
    [[nodiscard]] BluetoothCapture *bluetoothCapture() const { return _bluetoothCapture; }
    // What the home screens are built with (preferences, timers, update channel, scoreboard file);
    // none: the program's defaults.
    void setHomeOptions(std::shared_ptr<const CompanionHomeOptions> options) { _homeOptions = std::move(options); }
    [[nodiscard]] const std::shared_ptr<const CompanionHomeOptions> &homeOptions() const { return _homeOptions; }

private:
    SessionFactory _sessionFactory;
    StartAtLogin *_startAtLogin = nullptr;
    QPointer<BluetoothCapture> _bluetoothCapture;
    std::shared_ptr<const CompanionHomeOptions> _homeOptions;
    // The cloud apps of the default session (declared before it: the session uses it).
    std::unique_ptr<FirebaseAppRegistry> _registry;
    std::unique_ptr<LumoraSessionController> _session;
};

} // namespace scoriva
