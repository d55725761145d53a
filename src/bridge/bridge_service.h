// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The bridge's service (`run`): shares the score whenever it runs.
//
// It tells systemd it is ready at once (not waiting for the network or the phone), then restores
// the saved session, makes the companion with the configured source (the Play-Cricket Scorer
// capture over Bluetooth, or the PCS Pro scoreboard file read once a second without relying on
// change notices, which network shares do not deliver) and the configured appearance, starts the
// capture, and starts sharing as soon as there is a score, again whenever sharing has ended (a
// lease held by another companion lapses, say). It shows the score on the configured displays
// (claimed when free; a display another match holds is reported, never taken) and the companion
// keeps their claims renewed. What it does is told in one plain line (systemd's STATUS=, and
// the status file the `status` command reads) and, event by event, in the journal.
//
// It ends on `requestStop` (SIGTERM): STOPPING=1, the capture stopped and the feed stopped as the
// desktop's Exit does, within a few seconds even when the cloud does not answer; exit status 0.
// It ends by itself, with a status a restart cannot cure, when nobody is signed in or the account
// can no longer sign in (bridge_exit::notSignedIn).
#pragma once

#include "bridge/bridge_config.h"
#include "bridge/bridge_status.h"
#include "bridge/systemd_notifier.h"
#include "core/lifetime_guard.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace scoriva {

class BluetoothCapture;
class CompletionLatch;
class FirebaseAppRegistry;
class LumoraSessionController;
class PcsProCompanionController;
class PeriodicTimer;
class TimerSource;

class BridgeService : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        BridgeConfig config;
        // The session file's folder ($STATE_DIRECTORY) and the status file's ($RUNTIME_DIRECTORY).
        QString stateDirectory;
        QString runtimeDirectory;
        // The Bluetooth capture to use with the Bluetooth source (not owned; it must outlive the
        // service); none: the platform's BlueZ service on the configured adapter, made here.
        BluetoothCapture *bluetoothCapture = nullptr;
        // The timers of the status file and the sharing check; none: the event loop's.
        TimerSource *timers = nullptr;
    };

    explicit BridgeService(Options options, QObject *parent = nullptr);
    ~BridgeService() override;

    // Runs the service to its end; the exit status (bridge_exit.h).
    QCoro::Task<int> run();
    // Ends the service (SIGTERM, SIGINT): stopping begins at once.
    void requestStop();

    // The line systemd and `status` show now.
    [[nodiscard]] const QString &statusLine() const { return _statusLine; }

private:
    QCoro::Task<> _start();
    QCoro::Task<> _shutDown();
    QCoro::Task<> _showOnDisplays();
    void _keepSharing();
    void _sessionChanged();
    void _captureChanged();
    void _feedPublished(bool ok, bool recovered);
    void _displaysChanged();
    void _refresh();
    void _tellStatus();
    [[nodiscard]] TimerSource &_timers() const;
    // Once the event loop has delivered what came with this change: a ball's news comes as
    // several messages and changes of the companion, and the line and the file are made once
    // for them.
    void _refreshSoon();
    [[nodiscard]] BridgeStatus _status() const;
    // The line systemd shows; `withAge` adds when the phone last wrote (the status file keeps
    // the time itself, from which `status` tells how long ago that was).
    [[nodiscard]] QString _line(bool withAge = true) const;
    [[nodiscard]] QString _scoreText() const;
    [[nodiscard]] int _displaysShowing() const;
    void _end(int exitCode);

    Options _options;
    SystemdNotifier _notifier;
    std::unique_ptr<WatchdogPinger> _watchdog;
    BridgeStatusFile _statusFile;
    std::unique_ptr<BridgeStatusPublisher> _statusPublisher;
    std::shared_ptr<CompletionLatch> _ended;
    int _exitCode = 0;
    bool _stopping = false;

    std::unique_ptr<FirebaseAppRegistry> _registry;
    std::unique_ptr<LumoraSessionController> _session;
    std::unique_ptr<BluetoothCapture> _ownCapture;
    std::unique_ptr<PcsProCompanionController> _companion;
    // Set while news waits to go to the status file.
    std::unique_ptr<PeriodicTimer> _flushTimer;
    std::unique_ptr<PeriodicTimer> _sharingTimer;

    QDateTime _startedAt;
    QString _statusLine;
    bool _refreshQueued = false;
    QString _problem;
    // What the journal has been told, so that each event is told once.
    bool _toldFirstMessage = false;
    bool _toldSharing = false;
    bool _inOutage = false;
    QString _lastCaptureProblem;
    QSet<QString> _shownDisplays;
    QSet<QString> _reportedDisplays;
    QDateTime _lastMessageAt;

    // Ended first thing in the destructor, before the companion and the session are disposed.
    LifetimeGuard _lifetime;
};

} // namespace scoriva
