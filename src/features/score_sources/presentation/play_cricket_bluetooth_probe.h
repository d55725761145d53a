// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The application half of the Bluetooth capture: switches the runner's Bluetooth scoreboard
// service on and off over the capture channel, follows its status, keeps the raw message log and
// feeds every payload to the score accumulator. Listeners (the `changed` signal) are told after
// every change, and never after `dispose`.
#pragma once

#include "bluetooth_message_log.h"
#include "core/channel/method_channel.h"
#include "features/score_sources/domain/play_cricket_bluetooth_score.h"

#include <QCoroTask>
#include <QObject>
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
    explicit PlayCricketBluetoothProbe(MethodChannelHub &hub, QObject *parent = nullptr);
    ~PlayCricketBluetoothProbe() override;

    // Installs the event handler and reads the native state once. With no native end the probe
    // becomes "unavailable"; an error reply makes it "error". Other failures are passed on.
    QCoro::Task<> initialize();
    // Asks the native end to start; `busy` meanwhile. An error reply makes the probe "error";
    // other failures (no native end among them) are passed on after `busy` is cleared.
    QCoro::Task<> start();
    // Asks the native end to stop (nothing when the capture is "unavailable").
    QCoro::Task<> stop();
    // Empties the log and the accumulator; the native service is not touched.
    Q_INVOKABLE void clear();
    // Detaches from the channel, stops a running capture without waiting, drops the listeners.
    void dispose();

    // For screens: `start` and `stop` whose failures are only logged (their outcome shows in
    // `status` and `detail`).
    Q_INVOKABLE void requestStart();
    Q_INVOKABLE void requestStop();

    [[nodiscard]] const QString &status() const { return _status; }
    [[nodiscard]] const QString &detail() const { return _detail; }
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
    MethodReply _handleNativeCall(const MethodCall &call);
    void _applyState(const QVariant &reply);
    void _notify();

    MethodChannel _channel;
    QString _status;
    QString _detail;
    bool _busy = false;
    bool _disposed = false;
    BluetoothMessageLog *_log;
    PlayCricketBluetoothScore _score;
};

} // namespace scoriva
