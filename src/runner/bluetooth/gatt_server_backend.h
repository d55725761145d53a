// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The small interface between the Bluetooth scoreboard receiver and the platform's Bluetooth LE
// GATT server: create a service, create its characteristic, start and stop advertising, follow
// the advertisement status, and receive write requests, answered with Respond when the phone
// asked for an answer.
//
// It is shaped after the Windows Runtime GattServiceProvider so that the Windows backend stays a
// thin wrapper; the BlueZ backend maps D-Bus onto it and the scripted backend plays a recorded
// message log. Only the standard library is used here, so that the Windows backend compiles
// without Qt.
//
// Threads: completions, events and write requests may arrive on any thread (the Windows
// backend raises them on worker threads). A backend never calls a handler while the receiver
// is inside a call into the backend on the same thread, except where said below.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace scoriva::bluetooth {

// A failure reported by the platform, with its message text (UTF-8) for the user.
class GattPlatformError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The outcome of creating a service or a characteristic (the platform's Bluetooth error code).
enum class GattCreationStatus {
    Success,
    RadioNotAvailable,
    ResourceInUse,
    DeviceNotConnected,
    OtherError,
    DisabledByPolicy,
    NotSupported,
    DisabledByUser,
    ConsentRequired,
    TransportNotSupported,
};

enum class GattAdvertisementStatus {
    Created,
    Stopped,
    Started,
    Aborted,
    StartedWithoutAllAdvertisementData,
    Unknown, // a value this program does not know
};

// Completes an asynchronous operation exactly once, with a value or a failure.
template<typename T>
using GattCompletion = std::function<void(T value, std::exception_ptr failure)>;

using GattEventToken = std::uint64_t;

struct GattCharacteristicParameters
{
    bool write = false;
    bool writeWithoutResponse = false;
    // No pairing, encryption or authentication demanded for writes.
    bool plainWriteProtection = true;
};

struct GattAdvertisingParameters
{
    bool connectable = false;
    bool discoverable = false;
};

// Keeps a write request pending until Complete is called.
class GattDeferral
{
public:
    virtual ~GattDeferral() = default;
    virtual void Complete() = 0;
};

class GattWriteRequest
{
public:
    virtual ~GattWriteRequest() = default;
    // The bytes the phone wrote, exactly.
    virtual std::vector<std::uint8_t> ReadValue() = 0;
    // Whether the phone wrote with response (and so waits for Respond). A write without response
    // has no answer to send.
    virtual bool RequiresResponse() = 0;
    // Answers a write with response. May throw GattPlatformError.
    virtual void Respond() = 0;
};

// One WriteRequested event.
class GattWriteRequestedArgs
{
public:
    virtual ~GattWriteRequestedArgs() = default;
    virtual std::shared_ptr<GattDeferral> GetDeferral() = 0;
    // Completes with the request, or with nullptr when none comes (for example when the
    // platform refuses access to the device).
    virtual void GetRequestAsync(GattCompletion<std::shared_ptr<GattWriteRequest>> done) = 0;
};

class GattLocalCharacteristic
{
public:
    using WriteRequestedHandler = std::function<void(std::shared_ptr<GattWriteRequestedArgs>)>;

    virtual ~GattLocalCharacteristic() = default;
    virtual GattEventToken AddWriteRequested(WriteRequestedHandler handler) = 0;
    // After it returns, the handler is not called again (a call already running may finish).
    virtual void RemoveWriteRequested(GattEventToken token) = 0;
};

struct GattLocalCharacteristicResult
{
    GattCreationStatus error = GattCreationStatus::OtherError;
    std::shared_ptr<GattLocalCharacteristic> characteristic;
};

// A created service, its advertising and its characteristic; releasing the last reference
// removes the service from the platform.
class GattServiceProvider
{
public:
    using AdvertisementStatusHandler = std::function<void()>;

    virtual ~GattServiceProvider() = default;
    virtual void CreateCharacteristicAsync(std::string characteristicUuid,
                                           GattCharacteristicParameters parameters,
                                           GattCompletion<GattLocalCharacteristicResult> done) = 0;
    virtual GattAdvertisementStatus AdvertisementStatus() = 0;
    // A sentence for the user (UTF-8) that says why advertising is not running, where the
    // platform knows the cause better than the status alone tells (Bluetooth switched off, the
    // adapter removed, the Bluetooth service of the system stopped); empty otherwise. Read with
    // AdvertisementStatus when a status change is handled.
    virtual std::string AdvertisementStatusDetail() { return {}; }
    virtual GattEventToken AddAdvertisementStatusChanged(AdvertisementStatusHandler handler) = 0;
    virtual void RemoveAdvertisementStatusChanged(GattEventToken token) = 0;
    // Begins advertising; the outcome arrives as advertisement status changes. May throw
    // GattPlatformError.
    virtual void StartAdvertising(GattAdvertisingParameters parameters) = 0;
    // May throw GattPlatformError.
    virtual void StopAdvertising() = 0;
};

struct GattServiceProviderResult
{
    GattCreationStatus error = GattCreationStatus::OtherError;
    std::shared_ptr<GattServiceProvider> serviceProvider;
};

class GattServerBackend
{
public:
    virtual ~GattServerBackend() = default;
    // Creates the service with the given 128-bit UUID ("5a0d6a15-b664-...").
    virtual void CreateServiceProviderAsync(std::string serviceUuid,
                                            GattCompletion<GattServiceProviderResult> done) = 0;
};

} // namespace scoriva::bluetooth
