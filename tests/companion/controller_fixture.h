// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A companion controller of club "club-1" on the local cloud emulator, with a scoreboard file in a
// temporary folder, a temporary preference store (common/repository_fixture.h), a start-at-login
// switch kept in memory, a Bluetooth capture the test plays, and timers and clock that only move
// when the test moves them.
#pragma once

#include "common/manual_timers.h"
#include "common/repository_fixture.h"
#include "features/companion/presentation/pcs_pro_companion_controller.h"
#include "features/score_sources/domain/bluetooth_capture.h"

#include <QDateTime>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>

namespace scoriva::test {

// The program's Bluetooth capture service as a test plays it: every call is answered with the
// state it leads to, and the phone's writes are those the test sends.
class ScriptedCapture : public BluetoothCapture
{
public:
    BluetoothCaptureState state() const override { return current; }
    BluetoothCaptureState start() override
    {
        current = {BluetoothCaptureStatus::Listening, captureDetail::waitingForPhone};
        return current;
    }
    BluetoothCaptureState stop() override
    {
        ++stops;
        current = {BluetoothCaptureStatus::Stopped, captureDetail::off};
        return current;
    }

    // The phone's writes of the score bluetoothScore(runs): Bluetooth XI {runs}/2 after 7.1
    // overs against Phone CC.
    void sendScore(qint64 runs)
    {
        const QStringList payloads{QStringLiteral("BTNBluetooth XI"), QStringLiteral("FTNPhone CC"),
                                   QStringLiteral("BTR") + QString::number(runs),
                                   QStringLiteral("BTW2"), QStringLiteral("OVB7.1")};
        for (const QString &payload : payloads)
            Q_EMIT messageReceived({payload, QDateTime()});
    }

    BluetoothCaptureState current{BluetoothCaptureStatus::Stopped, captureDetail::off};
    int stops = 0;
};

class ControllerFixture : public CompanionCloudFixture
{
public:
    using CompanionCloudFixture::CompanionCloudFixture;

    // The controller's options: the test's store, capture, timers and start-at-login switch; no
    // file watch.
    PcsProCompanionOptions options()
    {
        PcsProCompanionOptions options;
        options.preferences = preferences;
        options.bluetoothCapture = &capture;
        options.timers = &timers;
        options.watchFile = false;
        // The feed's clocks are the test's too: a stuck publish is abandoned when the test moves
        // time on, and a write is told as sent at the test's time.
        options.clocks.steady = [this] { return repo.clock; };
        options.clocks.local = [this] {
            return QDateTime::fromMSecsSinceEpoch(repo.clock, Qt::UTC);
        };
        options.startAtLogin.isEnabled = [this] { return startAtLoginOn; };
        options.startAtLogin.setEnabled = [this](bool on) {
            if (startAtLoginFails)
                throw std::runtime_error("the registration cannot be changed");
            startAtLoginOn = on;
        };
        return options;
    }

    PcsProCompanionController &make(PcsProCompanionOptions opts)
    {
        controller = std::make_unique<PcsProCompanionController>(
            PcsProFileReader(filePath),
            repo.makeRepository(repositoryTimeLimit, feedTimeLimit), std::move(opts));
        notifications = 0;
        QObject::connect(controller.get(), &PcsProCompanionController::changed,
                         [this] { ++notifications; });
        return *controller;
    }
    PcsProCompanionController &make() { return make(options()); }

    // Makes the controller and runs `initialize` to its end.
    PcsProCompanionController &start()
    {
        make();
        awaitTask(controller->initialize());
        return *controller;
    }

    // Lets the work the controller has under way finish.
    void settle()
    {
        waitUntil([this] { return !controller->busy(); });
    }

    // Moves time on by `ms` in one-second steps, letting each tick's work finish.
    void advance(qint64 ms)
    {
        timers.advance(ms, [this] { settle(); });
        settle();
    }

    ScriptedCapture capture;
    ManualTimers timers{&repo.clock};
    std::chrono::milliseconds repositoryTimeLimit = cloudRequestTimeLimit;
    std::chrono::milliseconds feedTimeLimit = feedWriteTimeLimit;
    bool startAtLoginOn = false;
    bool startAtLoginFails = false;
    int notifications = 0;
    std::unique_ptr<PcsProCompanionController> controller;
};

} // namespace scoriva::test
