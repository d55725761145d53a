// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The application half of the Bluetooth capture: switches the runner's Bluetooth scoreboard
// service (the BluetoothCapture it is given) on and off, follows its status, keeps the raw message
// log and feeds every payload to the score accumulator. Given no capture, or once the capture has
// gone, the probe has no service to reach: it shows "unavailable". Listeners (the `changed` signal)
// are told after every change, and never after `dispose`.
#pragma once

#include "bluetooth_message_log.h"
#include "features/score_sources/domain/bluetooth_capture.h"
#include "features/score_sources/domain/play_cricket_bluetooth_score.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

namespace scoriva {

class PlayCricketBluetoothProbe : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool listening READ listening NOTIFY changed)
    Q_PROPERTY(int messageCount READ messageCount NOTIFY changed)
    Q_PROPERTY(int messageLimit READ messageLimit CONSTANT)
    Q_PROPERTY(scoriva::BluetoothMessageLog *log READ log CONSTANT)
    // The snapshot's JSON form with "score" and "oversLabel" added; empty while there is none.
    Q_PROPERTY(QVariantMap snapshot READ snapshotMap NOTIFY changed)

public:
    // `capture` (none: the program has no Bluetooth service) may go before the probe.
    explicit PlayCricketBluetoothProbe(BluetoothCapture *capture, QObject *parent = nullptr);
    ~PlayCricketBluetoothProbe() override;

    // Follows the capture's events and reads its state once. With no capture the probe becomes
    // "unavailable"; a BluetoothCaptureError makes it "error". Other failures are passed on.
    QCoro::Task<> initialize();
    // Asks the capture to start; `busy` meanwhile. A BluetoothCaptureError makes the probe
    // "error"; other failures (BluetoothCaptureUnavailableError when there is no capture among
    // them) are passed on after `busy` is cleared.
    QCoro::Task<> start();
    // Asks the capture to stop (nothing when the capture is "unavailable").
    QCoro::Task<> stop();
    // Empties the log and the accumulator; the capture is not touched.
    Q_INVOKABLE void clear();
    // Stops following the capture, stops a running capture, drops the listeners.
    void dispose();

    // For screens: `start` and `stop` whose failures are only logged (their outcome shows in
    // `status` and `detail`).
    Q_INVOKABLE void requestStart();
    Q_INVOKABLE void requestStop();

    [[nodiscard]] const BluetoothCaptureState &state() const { return _state; }
    // The status's word ("stopped", "listening", ...).
    [[nodiscard]] QString status() const { return statusWord(_state.status); }
    [[nodiscard]] const QString &detail() const { return _state.detail; }
    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] bool listening() const;
    [[nodiscard]] bool disposed() const { return _disposed; }
    [[nodiscard]] int messageCount() const { return _log->count(); }
    [[nodiscard]] int messageLimit() const { return _log->limit(); }
    [[nodiscard]] BluetoothMessageLog *log() const { return _log; }
    // A copy of the log, newest first.
    [[nodiscard]] QList<BluetoothScoreboardMessage> messages() const { return _log->messages(); }
    [[nodiscard]] const PlayCricketBluetoothScore &score() const { return _score; }
    // The accumulator's snapshot (computed on every call), or nullptr while incomplete.
    [[nodiscard]] PcsScoreSnapshotPtr snapshot() const { return _score.snapshot(); }
    [[nodiscard]] QVariantMap snapshotMap() const;
    // The payloads oldest first, one a line: the text "Copy log" puts on the clipboard.
    [[nodiscard]] Q_INVOKABLE QString logText() const { return _log->payloadsOldestFirst(); }

Q_SIGNALS:
    void changed();

private:
    void _onStatusChanged(const BluetoothCaptureState &state);
    void _onMessageReceived(const BluetoothCaptureMessage &message);
    void _notify();

    QPointer<BluetoothCapture> _capture;
    bool _following = false;
    BluetoothCaptureState _state;
    bool _busy = false;
    bool _disposed = false;
    BluetoothMessageLog *_log;
    PlayCricketBluetoothScore _score;
};

} // namespace scoriva
