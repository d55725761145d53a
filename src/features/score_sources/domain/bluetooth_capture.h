// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The Bluetooth capture between its two halves: the runner's Bluetooth scoreboard service
// (BluetoothScoreboardReceiver), which makes the computer the "Generic" scoreboard Play-Cricket
// Scorer writes to, and the application's capture probe, which switches it on and off and follows
// it. Both live in one process and meet on its UI thread.
//
// The probe calls `start`, `stop` and `state`; the service tells every change of its status
// (`statusChanged`) and every write of the phone (`messageReceived`), one at a time, on the UI
// thread, in the order in which it produced them. A service whose work runs on other threads
// queues its events and delivers them from the UI thread. Where the program has no Bluetooth
// service (a build or platform without one) there is no capture at all: the probe, given none,
// shows the capture as "unavailable".
//
// The status words and the detail texts both halves use are defined here once.
#pragma once

#include "core/errors.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

namespace scoriva {

enum class BluetoothCaptureStatus {
    Stopped,     // "stopped": the service is off (also the probe's start)
    Starting,    // "starting": the service is being created
    Listening,   // "listening": advertised, and receiving the phone's writes
    Error,       // "error": the service failed or stopped unexpectedly; the detail says why
    Unavailable, // "unavailable": there is no service in this program (set by the probe only)
};

// The status's word, as the screens and the diagnostics tool show it: "stopped", "starting",
// "listening", "error", "unavailable".
[[nodiscard]] QString statusWord(BluetoothCaptureStatus status);

// The detail texts of more than one place; the service's platform-specific texts are its own.
namespace captureDetail {
// The service is off (after a stop, and the probe's start).
inline const QString off = QStringLiteral("Bluetooth capture is off.");
inline const QString starting = QStringLiteral("Starting the Bluetooth scoreboard service.");
inline const QString waitingForPhone = QStringLiteral("Waiting for Play-Cricket Scorer.");
// Set by the probe on every message received.
inline const QString receiving =
    QStringLiteral("Receiving score updates from Play-Cricket Scorer.");
// The probe's texts when there is no service, and when a call failed without a message.
inline const QString unavailable =
    QStringLiteral("Bluetooth capture is only available in the Windows app.");
inline const QString stateUnreadable = QStringLiteral("Bluetooth status could not be read.");
inline const QString startFailed = QStringLiteral("Bluetooth capture could not start.");
inline const QString stopFailed = QStringLiteral("Bluetooth capture could not stop.");
} // namespace captureDetail

// The capture's state: its status and a sentence for the user about it (which may be empty: the
// service's state before its first start or stop).
struct BluetoothCaptureState
{
    BluetoothCaptureStatus status = BluetoothCaptureStatus::Stopped;
    QString detail;

    friend bool operator==(const BluetoothCaptureState &, const BluetoothCaptureState &) = default;
};

// One write of the phone: its bytes as text (UTF-8; one write, one payload) and when the service
// received it (an invalid time: unknown, the probe takes the time it sees the message).
struct BluetoothCaptureMessage
{
    QString payload;
    QDateTime receivedAt;
};

// The Bluetooth capture service as the application uses it. Construct, call and destroy it on the
// UI thread.
class BluetoothCapture : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The state as it is now.
    [[nodiscard]] virtual BluetoothCaptureState state() const = 0;
    // Starts the service unless a start is in progress or it is listening, and returns the state
    // once the start has begun; the start goes on in the background and reports through
    // `statusChanged`.
    virtual BluetoothCaptureState start() = 0;
    // Stops the service and returns the state; always followed by one "stopped" status change.
    virtual BluetoothCaptureState stop() = 0;

    // The calls report failures through the status; a capture that cannot answer a call at all
    // throws BluetoothCaptureError.

Q_SIGNALS:
    void statusChanged(const scoriva::BluetoothCaptureState &state);
    void messageReceived(const scoriva::BluetoothCaptureMessage &message);
};

// A call to the capture failed: a message for the user, or none (the caller then says it in its
// own words). Description: the message, or "Bluetooth capture failed.".
class BluetoothCaptureError : public ScorivaError
{
public:
    explicit BluetoothCaptureError(std::optional<QString> message = std::nullopt)
        : _message(std::move(message))
    {
    }
    [[nodiscard]] const std::optional<QString> &message() const { return _message; }
    [[nodiscard]] QString description() const override;

private:
    std::optional<QString> _message;
};

// The program has no Bluetooth capture service. Description: "Bluetooth capture is only
// available in the Windows app.".
class BluetoothCaptureUnavailableError : public ScorivaError
{
public:
    [[nodiscard]] QString description() const override { return captureDetail::unavailable; }
};

} // namespace scoriva

Q_DECLARE_METATYPE(scoriva::BluetoothCaptureState)
Q_DECLARE_METATYPE(scoriva::BluetoothCaptureMessage)
