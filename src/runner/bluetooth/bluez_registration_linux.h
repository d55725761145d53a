// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// One object this process registers with bluetoothd on an adapter: the GATT application with
// GattManager1.RegisterApplication, or the advertisement with
// LEAdvertisingManager1.RegisterAdvertisement. Both go the same way:
//
//   None --begin--> Registering --bluetoothd's answer--> Registered or Refused
//   Registered --released (bluetoothd dropped it)--> None (to register again) or Released
//   any --withdraw / drop--> None
//
// bluetoothd's answer is taken only for the registration it was asked for: a drop (bluetoothd
// or the adapter gone, another adapter chosen) opens a new epoch and answers to earlier calls
// are ignored. A registration that succeeds after it was dropped or is no longer wanted is
// undone at once, while its adapter is still there.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace scoriva::bluetooth {

class BluezAdapterWatch;

class BluezRegistration
{
public:
    // What is registered, and with which manager.
    struct Target
    {
        QString what; // for the log: "the GATT application"
        QString managerInterface;
        QString registerMethod;
        QString unregisterMethod;
        QString objectPath;
    };
    // Released: bluetoothd dropped it again right after the last time.
    enum class State { None, Registering, Registered, Refused, Released };
    // bluetoothd's answer to the registration, once it is Registered or Refused.
    using Finished = std::function<void(const QDBusMessage &reply)>;

    // `wanted` says whether the registration is still wanted when bluetoothd answers; `watch`
    // whether an adapter is still there to undo it on.
    BluezRegistration(QDBusConnection connection, Target target, int callTimeoutMs,
                      const BluezAdapterWatch &watch, std::function<bool()> wanted);

    [[nodiscard]] State state() const { return state_; }
    // The user's sentence for the refusal, or empty for the general one.
    [[nodiscard]] const QString &refusal() const { return refusal_; }

    // Registers on `adapterPath`; `finished` gets the answer while `owner` lives.
    void begin(const QString &adapterPath, std::weak_ptr<void> owner, Finished finished);
    // Unregisters it and forgets it. One still being registered is left to its answer, which
    // undoes it when it is no longer wanted.
    void withdraw();
    // Forgets it (unregistering it first when `unregister` and it is registered) and ignores the
    // answers to calls made before.
    void drop(bool unregister);
    // bluetoothd dropped it by itself (LEAdvertisement1.Release). True when that changed
    // anything: it is then to be registered again (None), unless bluetoothd keeps dropping it
    // (Released).
    bool released();

private:
    void finish(std::uint64_t epoch, const QString &adapterPath, const QDBusMessage &reply,
                const Finished &finished);
    void unregisterOn(const QString &adapterPath) const;

    QDBusConnection connection_;
    Target target_;
    int callTimeoutMs_;
    const BluezAdapterWatch &watch_;
    std::function<bool()> wanted_;
    State state_ = State::None;
    QString refusal_;
    QString adapterPath_;
    std::uint64_t epoch_ = 0;
    qint64 lastReleaseMs_ = -1;
};

} // namespace scoriva::bluetooth
