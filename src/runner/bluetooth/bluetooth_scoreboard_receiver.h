// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The native half of the Bluetooth capture: makes the computer a Bluetooth LE peripheral that
// offers the scoreboard GATT service Play-Cricket Scorer writes to, and hands every write and
// every status change to the application as the BluetoothCapture it implements.
//
// The state machine here is the same on every platform; the platform's GATT server is reached
// through a GattServerBackend (BlueZ on Linux, the Windows Runtime on Windows, or the scripted
// backend that plays a recorded message log).
//
// Threads: construct, call and destroy the receiver on the UI thread. The backend's completions,
// advertisement events and write requests may come on any thread; they reach the application
// only through the event queue, guarded by one lock. For every queued event the receiver posts
// one event notice (a QEvent of type eventNoticeType(), the counterpart of the window message
// WM_APP + 41) to its notice target on the UI thread, which answers it by calling FlushEvents:
// the queued events are emitted there, in order. By default the receiver is its own notice
// target and flushes by itself; a runner that routes the notice through its window passes that
// window instead.
#pragma once

#include "gatt_server_backend.h"

#include "features/score_sources/domain/bluetooth_capture.h"

#include <QEvent>
#include <QObject>

#include <functional>
#include <memory>

namespace scoriva {

class BluetoothScoreboardReceiver : public BluetoothCapture
{
    Q_OBJECT

public:
    // The service and characteristic Play-Cricket Scorer's "Generic" scoreboard writes to.
    static constexpr const char *serviceUuid = "5a0d6a15-b664-4304-8530-3a0ec53e5bc1";
    static constexpr const char *characteristicUuid = "df531f62-fc0b-40ce-81b2-32a6262ea440";

    // The event notice's type (QEvent::User + 41).
    [[nodiscard]] static QEvent::Type eventNoticeType();

    // `noticeTarget` (which must outlive the receiver) receives the event notices; nullptr makes
    // the receiver its own target.
    explicit BluetoothScoreboardReceiver(std::unique_ptr<bluetooth::GattServerBackend> backend,
                                         QObject *noticeTarget = nullptr,
                                         QObject *parent = nullptr);
    // Stops the service and releases everything; the events still queued are dropped. Sequences
    // still running in the background finish without reaching the application.
    ~BluetoothScoreboardReceiver() override;

    BluetoothScoreboardReceiver(const BluetoothScoreboardReceiver &) = delete;
    BluetoothScoreboardReceiver &operator=(const BluetoothScoreboardReceiver &) = delete;

    // The clock of the data events' "receivedAt" (milliseconds since 1970-01-01 UTC); set it
    // before the first start. Defaults to the system clock.
    void setClock(std::function<qint64()> clock);

    // Starts the service unless a start is in progress or it is listening; returns when the
    // start sequence first waits, with the state at that moment.
    BluetoothCaptureState start() override;
    // Stops the service and removes its handlers; always queues one "stopped" event.
    BluetoothCaptureState stop() override;
    // The status and detail as they are now.
    [[nodiscard]] BluetoothCaptureState state() const override;
    // Delivers the queued events, in queue order, as `statusChanged` and `messageReceived`.
    void FlushEvents();

    // The status is the error that ended the last start without a service (refused, or failed):
    // nothing more is reported until the next start or stop. False for the errors a held service
    // reports and may recover from (advertising aborted while the platform's Bluetooth is gone).
    [[nodiscard]] bool startFailed() const;

protected:
    bool event(QEvent *event) override;

private:
    class Core;
    std::shared_ptr<Core> core_;
};

} // namespace scoriva
