// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The state of one home screen, for one signed-in user and one club: the companion controller
// (with the PCS Pro file reader, the club's cloud repository and the program's Bluetooth capture,
// whose probe is one of its parts) and the update controller, made when it starts and disposed
// when it ends; the close action it registers with the shell; and the screen's own actions (sign
// out, pick a source, install an update, put the feed on a display). The gate makes and ends it.
#pragma once

#include "features/self_update/presentation/companion_update_controller.h"
#include "features/companion/presentation/pcs_pro_companion_controller.h"
#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"
#include "screens/companion_home_options.h"
#include "session/lumora_session_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

#include <memory>

namespace scoriva {

class CompanionServices;
class ScorivaDuduAppState;

class CompanionHomeState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the gate")
    Q_PROPERTY(QString key READ key CONSTANT)
    Q_PROPERTY(scoriva::PcsProCompanionController *controller READ controller CONSTANT)
    Q_PROPERTY(scoriva::PlayCricketBluetoothProbe *bluetoothProbe READ bluetoothProbe CONSTANT)
    Q_PROPERTY(scoriva::CompanionUpdateController *updateController READ updateController CONSTANT)
    Q_PROPERTY(bool debuggerMode READ debuggerMode WRITE setDebuggerMode NOTIFY debuggerModeChanged)
    // The status card's title: the current club's name whenever there is a membership (even when
    // empty), else the profile's workspace name, else empty.
    Q_PROPERTY(QString clubName READ clubName NOTIFY clubNameChanged)
    // No score sharing and no Bluetooth listening: an update may be installed.
    Q_PROPERTY(bool installAllowed READ installAllowed NOTIFY installAllowedChanged)

public:
    // Starts at once: makes the controllers for the session's user and current club from
    // `services` (the home options, the start-at-login registration, the Bluetooth capture),
    // registers the close action with `shell` and starts the controllers' start-up without
    // waiting. Throws the session's StateError when it has no database client yet.
    CompanionHomeState(LumoraSessionController &session, ScorivaDuduAppState &shell,
                       const CompanionServices &services, QString key, QObject *parent = nullptr);
    ~CompanionHomeState() override;

    // Ends it: the shell's close action cleared, the companion controller (its probe first,
    // stopping a running capture) and the update controller disposed, in this order. Idempotent.
    void dispose();
    [[nodiscard]] bool disposed() const { return _disposed; }

    [[nodiscard]] const QString &key() const { return _key; }
    [[nodiscard]] PcsProCompanionController *controller() const { return _controller.get(); }
    // The companion controller's.
    [[nodiscard]] PlayCricketBluetoothProbe *bluetoothProbe() const
    {
        return _controller->bluetoothProbe();
    }
    [[nodiscard]] CompanionUpdateController *updateController() const { return _updateController.get(); }
    [[nodiscard]] bool debuggerMode() const { return _debuggerMode; }
    void setDebuggerMode(bool on);
    [[nodiscard]] QString clubName() const;
    [[nodiscard]] bool installAllowed() const;

    // The screen's actions; each starts its operation and returns at once.
    Q_INVOKABLE void signOut();
    // "pcsPro" or "playCricketBluetooth".
    Q_INVOKABLE void pickSource(const QString &sourceName);
    Q_INVOKABLE void install();
    // Assigns or releases the display of that id; `displayAssignmentFinished` follows.
    Q_INVOKABLE void assignDisplay(const QString &deviceId);

    // The same operations, to wait for.
    QCoro::Task<> signOutTask();
    QCoro::Task<> pickSourceTask(QString sourceName);
    QCoro::Task<> installTask();
    QCoro::Task<> assignDisplayTask(QString deviceId);
    // The close action the shell runs before it exits: the companion controller closed (the
    // capture stopped first).
    QCoro::Task<> close();

Q_SIGNALS:
    void debuggerModeChanged();
    void clubNameChanged();
    void installAllowedChanged();
    // An assignment or release of a display ended; `status` is the companion controller's status
    // text at that moment.
    void displayAssignmentFinished(const QString &status);

private:
    void _checkDerived();
    static QCoro::Task<> _closeRun(QPointer<CompanionHomeState> self);

    LumoraSessionController &_session;
    ScorivaDuduAppState &_shell;
    const QString _key;
    std::unique_ptr<PcsProCompanionController> _controller;
    std::unique_ptr<CompanionUpdateController> _updateController;
    bool _debuggerMode = false;
    bool _disposed = false;
    QString _lastClubName;
    bool _lastInstallAllowed = false;
};

} // namespace scoriva
