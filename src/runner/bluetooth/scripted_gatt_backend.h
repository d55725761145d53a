// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A GATT server without a radio: it behaves as the platform would along a script (creation
// results, advertisement statuses, failures), raises its completions and events on worker
// threads as Windows does, and writes a recorded message log into the characteristic as if a
// phone running Play-Cricket Scorer wrote it. Used by the tests and by the demo.
#pragma once

#include "gatt_server_backend.h"

#include <chrono>
#include <map>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scoriva::bluetooth {

class ScriptedServiceProvider;
class ScriptedCharacteristic;
struct ScriptedWriteState;

struct GattScript
{
    GattCreationStatus serviceStatus = GattCreationStatus::Success;
    // When not empty, creating the service fails with this platform error message.
    std::string serviceFailure;
    GattCreationStatus characteristicStatus = GattCreationStatus::Success;
    std::string characteristicFailure;
    // The statuses advertising goes through after StartAdvertising, each raised as an event.
    std::vector<GattAdvertisementStatus> advertisementStatuses = {GattAdvertisementStatus::Started};
    // When not empty, StartAdvertising / StopAdvertising fail with this platform error message.
    std::string startAdvertisingFailure;
    std::string stopAdvertisingFailure;
    // Service creation completes only when the controller releases it.
    bool holdCreation = false;
    // The recorded message log, one payload an entry, written after advertising has started,
    // `interval` apart (the first one `interval` after the start).
    std::vector<std::string> recordedLog;
    std::chrono::milliseconds interval{1000};
};

// How a scripted write behaves.
struct ScriptedWrite
{
    std::vector<std::uint8_t> bytes;
    // GetRequestAsync gives no request.
    bool noRequest = false;
    // Reading the value fails with this platform error (or with another failure when
    // `failReadOtherwise` is set).
    std::string readFailure;
    bool failReadOtherwise = false;
    // GetRequestAsync completes only when the controller releases this write.
    bool holdRequest = false;
    // The phone asks for an answer (a write with response); Play-Cricket Scorer does not.
    bool withResponse = false;
    // When not empty, answering the request fails with this platform error.
    std::string respondFailure;
};

// The scripted platform's state, shared by the backend, its objects and the test that drives
// them. Every method may be called from any thread.
class ScriptedGattController : public std::enable_shared_from_this<ScriptedGattController>
{
public:
    explicit ScriptedGattController(GattScript script);
    ~ScriptedGattController();

    // Completes the held service creations (from worker threads).
    void releaseCreation();
    // Raises WriteRequested on every live characteristic with one handler or more, each on a
    // worker thread of its own; returns the write's number.
    int write(ScriptedWrite write);
    int write(const std::string &text);
    // Completes a write made with holdRequest.
    void releaseWrite(int number);
    // Sets the advertisement status of the live providers and raises the event for it.
    void raiseAdvertisementStatus(GattAdvertisementStatus status);
    // Waits until every worker thread started so far (and those they start) has ended.
    void waitForWorkers();

    struct Counters
    {
        int servicesCreated = 0;
        int characteristicsCreated = 0;
        int liveProviders = 0;
        int writeHandlers = 0;
        int advertisementHandlers = 0;
        int startAdvertisingCalls = 0;
        int stopAdvertisingCalls = 0;
        int responses = 0; // answers sent (not the failed ones)
        int deferralsCompleted = 0;
        int writesRaised = 0;
    };
    [[nodiscard]] Counters counters() const;

private:
    friend class ScriptedGattBackend;
    friend class ScriptedServiceProvider;
    friend class ScriptedCharacteristic;
    friend class ScriptedWriteArgs;
    friend class ScriptedDeferral;
    friend class ScriptedWriteRequest;

    void runOnWorker(std::function<void()> work);
    void createService(GattCompletion<GattServiceProviderResult> done);
    void completeCreation(GattCompletion<GattServiceProviderResult> done);
    void raiseWrite(const std::shared_ptr<ScriptedCharacteristic> &characteristic,
                    int number, const ScriptedWrite &write);

    const GattScript script_;
    mutable std::mutex mutex_;
    Counters counters_;
    std::vector<GattCompletion<GattServiceProviderResult>> heldCreations_;
    std::vector<std::weak_ptr<ScriptedServiceProvider>> providers_;
    std::vector<std::weak_ptr<ScriptedCharacteristic>> characteristics_;
    std::map<int, std::shared_ptr<ScriptedWriteState>> writes_;
    int nextWrite_ = 1;

    std::mutex workersMutex_;
    std::vector<std::thread> workers_;
};

class ScriptedGattBackend : public GattServerBackend
{
public:
    explicit ScriptedGattBackend(GattScript script = GattScript());
    ~ScriptedGattBackend() override;

    [[nodiscard]] std::shared_ptr<ScriptedGattController> controller() const { return controller_; }

    void CreateServiceProviderAsync(std::string serviceUuid,
                                    GattCompletion<GattServiceProviderResult> done) override;

private:
    std::shared_ptr<ScriptedGattController> controller_;
};

} // namespace scoriva::bluetooth
