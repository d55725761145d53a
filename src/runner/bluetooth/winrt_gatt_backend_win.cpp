// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A thin wrapper: each operation of the backend interface is the Windows Runtime call of the same
// name; completions and events arrive on the Windows Runtime's worker threads, as the receiver
// expects. Platform errors become GattPlatformError with the error's message in UTF-8.
#include "winrt_gatt_backend_win.h"

#include <winrt/Windows.Devices.Bluetooth.GenericAttributeProfile.h>
#include <winrt/Windows.Devices.Bluetooth.h>
#include <winrt/Windows.Foundation.Collections.h>
#include <winrt/Windows.Foundation.h>
#include <winrt/Windows.Storage.Streams.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace scoriva::bluetooth {

namespace {

namespace wf = winrt::Windows::Foundation;
namespace bt = winrt::Windows::Devices::Bluetooth;
namespace gap = winrt::Windows::Devices::Bluetooth::GenericAttributeProfile;
namespace streams = winrt::Windows::Storage::Streams;

GattPlatformError platformError(const winrt::hresult_error &error)
{
    // winrt::to_string converts the platform's UTF-16 message to UTF-8.
    return GattPlatformError(winrt::to_string(error.message()));
}

// "5a0d6a15-b664-4304-8530-3a0ec53e5bc1" as a GUID.
winrt::guid parseGuid(const std::string &text)
{
    // Only the 36-character form with dashes at fixed places is accepted, with no braces. Anything
    // else throws std::invalid_argument, which platformCall passes on unchanged.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        throw std::invalid_argument("not a UUID: " + text);
    // Reads `count` hex digits starting at `from`, in upper or lower case, and any other character
    // throws. At most 8 digits are read, so the 64-bit value cannot overflow before the narrowing
    // casts.
    const auto hex = [&text](std::size_t from, std::size_t count) {
        std::uint64_t value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            const char c = text[i];
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                throw std::invalid_argument("not a UUID: " + text);
            value = value * 16 + std::uint64_t(digit);
        }
        return value;
    };
    // The groups fill the GUID fields in text order. Example: for the UUID above, characters 0 to
    // 7 give Data1 = 0x5a0d6a15, characters 9 to 12 give Data2 = 0xb664, and the last 12
    // characters fill Data4[2] to Data4[7], two digits each.
    winrt::guid guid{};
    guid.Data1 = static_cast<std::uint32_t>(hex(0, 8));
    guid.Data2 = static_cast<std::uint16_t>(hex(9, 4));
    guid.Data3 = static_cast<std::uint16_t>(hex(14, 4));
    guid.Data4[0] = static_cast<std::uint8_t>(hex(19, 2));
    guid.Data4[1] = static_cast<std::uint8_t>(hex(21, 2));
    for (std::size_t i = 0; i < 6; ++i)
        guid.Data4[2 + i] = static_cast<std::uint8_t>(hex(24 + 2 * i, 2));
    return guid;
}

GattCreationStatus creationStatus(bt::BluetoothError error)
{
    // Any value not listed becomes OtherError.
    switch (error) {
    case bt::BluetoothError::Success:
        return GattCreationStatus::Success;
    case bt::BluetoothError::RadioNotAvailable:
        return GattCreationStatus::RadioNotAvailable;
    case bt::BluetoothError::ResourceInUse:
        return GattCreationStatus::ResourceInUse;
    case bt::BluetoothError::DeviceNotConnected:
        return GattCreationStatus::DeviceNotConnected;
    case bt::BluetoothError::DisabledByPolicy:
        return GattCreationStatus::DisabledByPolicy;
    case bt::BluetoothError::NotSupported:
        return GattCreationStatus::NotSupported;
    case bt::BluetoothError::DisabledByUser:
        return GattCreationStatus::DisabledByUser;
    case bt::BluetoothError::ConsentRequired:
        return GattCreationStatus::ConsentRequired;
    case bt::BluetoothError::TransportNotSupported:
        return GattCreationStatus::TransportNotSupported;
    default:
        return GattCreationStatus::OtherError;
    }
}

GattAdvertisementStatus advertisementStatus(gap::GattServiceProviderAdvertisementStatus status)
{
    // Any value not listed becomes Unknown.
    switch (status) {
    case gap::GattServiceProviderAdvertisementStatus::Created:
        return GattAdvertisementStatus::Created;
    case gap::GattServiceProviderAdvertisementStatus::Stopped:
        return GattAdvertisementStatus::Stopped;
    case gap::GattServiceProviderAdvertisementStatus::Started:
        return GattAdvertisementStatus::Started;
    case gap::GattServiceProviderAdvertisementStatus::Aborted:
        return GattAdvertisementStatus::Aborted;
    case gap::GattServiceProviderAdvertisementStatus::StartedWithoutAllAdvertisementData:
        return GattAdvertisementStatus::StartedWithoutAllAdvertisementData;
    default:
        return GattAdvertisementStatus::Unknown;
    }
}

// Calls `done` once `operation` completes, with its converted result or its failure.
template<typename Result, typename Value, typename Convert>
void whenCompleted(wf::IAsyncOperation<Result> operation, Convert convert,
                   GattCompletion<Value> done)
{
    // The completion status is not checked here. GetResults throws for an operation that did not
    // succeed, and that is caught below.
    operation.Completed([convert, done](const wf::IAsyncOperation<Result> &completed,
                                        wf::AsyncStatus) {
        // On failure `done` gets a default-constructed value together with the failure, so it is
        // called once either way, on the thread the operation completes on.
        Value value{};
        std::exception_ptr failure;
        try {
            value = convert(completed.GetResults());
        } catch (const winrt::hresult_error &error) {
            // Platform errors, whether from GetResults or from `convert`, become
            // GattPlatformError. Any other exception is passed on as it is.
            failure = std::make_exception_ptr(platformError(error));
        } catch (...) {
            failure = std::current_exception();
        }
        done(std::move(value), failure);
    });
}

// Runs a synchronous Windows Runtime call, turning its errors into GattPlatformError.
template<typename Call>
auto platformCall(Call call)
{
    // Only winrt::hresult_error is converted. Other exceptions leave unchanged, and the call's
    // result is returned as it is.
    try {
        return call();
    } catch (const winrt::hresult_error &error) {
        throw platformError(error);
    }
}

class WinRtDeferral : public GattDeferral
{
public:
    explicit WinRtDeferral(wf::Deferral deferral) : deferral_(std::move(deferral)) {}
    void Complete() override
    {
        // Tells the platform that the handler's asynchronous work for this write is done.
        platformCall([this] { deferral_.Complete(); });
    }

private:
    wf::Deferral deferral_;
};

class WinRtWriteRequest : public GattWriteRequest
{
public:
    explicit WinRtWriteRequest(gap::GattWriteRequest request) : request_(std::move(request)) {}
    std::vector<std::uint8_t> ReadValue() override
    {
        return platformCall([this] {
            // The reader starts at the buffer's beginning, so UnconsumedBufferLength is the whole
            // value. An empty value gives an empty vector.
            const streams::DataReader reader = streams::DataReader::FromBuffer(request_.Value());
            std::vector<std::uint8_t> bytes(reader.UnconsumedBufferLength());
            reader.ReadBytes(bytes);
            return bytes;
        });
    }
    bool RequiresResponse() override
    {
        // Only WriteWithResponse needs an answer, and any other option counts as a write without
        // response.
        return platformCall(
            [this] { return request_.Option() == gap::GattWriteOption::WriteWithResponse; });
    }
    void Respond() override
    {
        platformCall([this] { request_.Respond(); });
    }

private:
    gap::GattWriteRequest request_;
};

class WinRtWriteArgs : public GattWriteRequestedArgs
{
public:
    explicit WinRtWriteArgs(gap::GattWriteRequestedEventArgs args) : args_(std::move(args)) {}
    std::shared_ptr<GattDeferral> GetDeferral() override
    {
        // The platform deferral is taken at once, inside platformCall, so a refusal throws here
        // and not at Complete.
        return std::make_shared<WinRtDeferral>(platformCall([this] { return args_.GetDeferral(); }));
    }
    void GetRequestAsync(GattCompletion<std::shared_ptr<GattWriteRequest>> done) override
    {
        auto operation = platformCall([this] { return args_.GetRequestAsync(); });
        whenCompleted<gap::GattWriteRequest, std::shared_ptr<GattWriteRequest>>(
            operation,
            [](const gap::GattWriteRequest &request) -> std::shared_ptr<GattWriteRequest> {
                // A null platform request becomes a null pointer with no failure, the same result
                // the scripted backend gives for noRequest.
                if (!request)
                    return nullptr;
                return std::make_shared<WinRtWriteRequest>(request);
            },
            std::move(done));
    }

private:
    gap::GattWriteRequestedEventArgs args_;
};

// Event registrations under the receiver's tokens.
template<typename Registration>
class Registrations
{
public:
    // Keys start at 1 and each add gets a new one, so the receiver's tokens are separate from the
    // platform's event tokens.
    GattEventToken add(Registration registration)
    {
        std::lock_guard lock(mutex_);
        registrations_.emplace(++next_, registration);
        return next_;
    }
    // take removes the entry it returns. Taking the same token twice gives nullopt the second
    // time, so the platform is never asked to unregister twice.
    std::optional<Registration> take(GattEventToken token)
    {
        std::lock_guard lock(mutex_);
        const auto found = registrations_.find(token);
        if (found == registrations_.end())
            return std::nullopt;
        // The registration is copied before the erase, because the erase destroys the map's copy.
        Registration registration = found->second;
        registrations_.erase(found);
        return registration;
    }

private:
    std::mutex mutex_;
    std::map<GattEventToken, Registration> registrations_;
    GattEventToken next_ = 0;
};

class WinRtCharacteristic : public GattLocalCharacteristic
{
public:
    explicit WinRtCharacteristic(gap::GattLocalCharacteristic characteristic)
        : characteristic_(std::move(characteristic))
    {
    }

    GattEventToken AddWriteRequested(WriteRequestedHandler handler) override
    {
        // The handler is copied into the lambda, so the platform keeps it until the registration
        // is removed.
        const winrt::event_token token = platformCall([&] {
            return characteristic_.WriteRequested(
                [handler](const gap::GattLocalCharacteristic &,
                          const gap::GattWriteRequestedEventArgs &args) {
                    try {
                        handler(std::make_shared<WinRtWriteArgs>(args));
                    } catch (...) {
                        // The receiver reports its own failures; nothing may reach Windows.
                    }
                });
        });
        return registrations_.add(token);
    }

    void RemoveWriteRequested(GattEventToken token) override
    {
        // An unknown or already removed token does nothing. Otherwise the event_token overload of
        // WriteRequested removes the platform handler.
        if (const auto registration = registrations_.take(token))
            platformCall([&] { characteristic_.WriteRequested(*registration); });
    }

private:
    gap::GattLocalCharacteristic characteristic_;
    Registrations<winrt::event_token> registrations_;
};

class WinRtServiceProvider : public GattServiceProvider
{
public:
    explicit WinRtServiceProvider(gap::GattServiceProvider provider) : provider_(std::move(provider)) {}

    void CreateCharacteristicAsync(std::string characteristicUuid,
                                   GattCharacteristicParameters parameters,
                                   GattCompletion<GattLocalCharacteristicResult> done) override
    {
        gap::GattLocalCharacteristicParameters platformParameters;
        // Starts from no properties and adds one flag for each requested kind of write, so with
        // neither set the properties stay None.
        gap::GattCharacteristicProperties properties = gap::GattCharacteristicProperties::None;
        if (parameters.write)
            properties = properties | gap::GattCharacteristicProperties::Write;
        if (parameters.writeWithoutResponse)
            properties = properties | gap::GattCharacteristicProperties::WriteWithoutResponse;
        // The parameters are set and the UUID parsed inside platformCall. An invalid UUID
        // therefore throws std::invalid_argument from this method, and `done` is never called.
        auto operation = platformCall([&] {
            platformParameters.CharacteristicProperties(properties);
            // Plain allows unencrypted writes; otherwise the platform is asked to require
            // encryption.
            platformParameters.WriteProtectionLevel(parameters.plainWriteProtection
                                                        ? gap::GattProtectionLevel::Plain
                                                        : gap::GattProtectionLevel::EncryptionRequired);
            return provider_.Service().CreateCharacteristicAsync(parseGuid(characteristicUuid),
                                                                 platformParameters);
        });
        whenCompleted<gap::GattLocalCharacteristicResult, GattLocalCharacteristicResult>(
            operation,
            [](const gap::GattLocalCharacteristicResult &result) {
                GattLocalCharacteristicResult converted;
                converted.error = creationStatus(result.Error());
                // The characteristic is read from the result and wrapped only on Success. With any
                // other status it stays null.
                if (converted.error == GattCreationStatus::Success)
                    converted.characteristic =
                        std::make_shared<WinRtCharacteristic>(result.Characteristic());
                return converted;
            },
            std::move(done));
    }

    GattAdvertisementStatus AdvertisementStatus() override
    {
        return platformCall([this] { return advertisementStatus(provider_.AdvertisementStatus()); });
    }

    GattEventToken AddAdvertisementStatusChanged(AdvertisementStatusHandler handler) override
    {
        // Same pattern as the characteristic: the platform token is stored under a new receiver
        // token, and exceptions from the handler stay inside the lambda.
        const winrt::event_token token = platformCall([&] {
            return provider_.AdvertisementStatusChanged(
                [handler](const gap::GattServiceProvider &,
                          const gap::GattServiceProviderAdvertisementStatusChangedEventArgs &) {
                    try {
                        handler();
                    } catch (...) {
                        // The receiver reports its own failures; nothing may reach Windows.
                    }
                });
        });
        return registrations_.add(token);
    }

    void RemoveAdvertisementStatusChanged(GattEventToken token) override
    {
        if (const auto registration = registrations_.take(token))
            platformCall([&] { provider_.AdvertisementStatusChanged(*registration); });
    }

    void StartAdvertising(GattAdvertisingParameters parameters) override
    {
        // Connectable and discoverable are copied from the parameters. A platform error throws
        // GattPlatformError on the caller's thread.
        platformCall([&] {
            gap::GattServiceProviderAdvertisingParameters advertising;
            advertising.IsConnectable(parameters.connectable);
            advertising.IsDiscoverable(parameters.discoverable);
            provider_.StartAdvertising(advertising);
        });
    }

    void StopAdvertising() override
    {
        platformCall([this] { provider_.StopAdvertising(); });
    }

private:
    gap::GattServiceProvider provider_;
    Registrations<winrt::event_token> registrations_;
};

class WinRtGattBackend : public GattServerBackend
{
public:
    void CreateServiceProviderAsync(std::string serviceUuid,
                                    GattCompletion<GattServiceProviderResult> done) override
    {
        // An invalid service UUID throws std::invalid_argument here, before any operation starts,
        // and `done` is never called.
        auto operation = platformCall(
            [&] { return gap::GattServiceProvider::CreateAsync(parseGuid(serviceUuid)); });
        whenCompleted<gap::GattServiceProviderResult, GattServiceProviderResult>(
            operation,
            [](const gap::GattServiceProviderResult &result) {
                GattServiceProviderResult converted;
                converted.error = creationStatus(result.Error());
                // A provider is wrapped only on Success. With any other status serviceProvider
                // stays null, and the caller reads `error`.
                if (converted.error == GattCreationStatus::Success)
                    converted.serviceProvider =
                        std::make_shared<WinRtServiceProvider>(result.ServiceProvider());
                return converted;
            },
            std::move(done));
    }
};

} // namespace

std::unique_ptr<GattServerBackend> createWinRtGattBackend()
{
    // The backend classes sit in an unnamed namespace, so code outside this file reaches them only
    // through this function. Each call makes a new backend, which holds no state.
    return std::make_unique<WinRtGattBackend>();
}

} // namespace scoriva::bluetooth
