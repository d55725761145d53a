// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluez_registration_linux.h"

#include "bluez_adapter_watch_linux.h"
#include "bluez_calls_linux.h"
#include "bluez_dbus_types_linux.h"

#include <QDBusObjectPath>
#include <QDateTime>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace scoriva::bluetooth {

namespace {

// Releases within this time of the one before are not answered by registering again.
constexpr qint64 releaseRetryGapMs = 2000;

} // namespace

// `watch_` is a reference, so the adapter watch must outlive this registration.
BluezRegistration::BluezRegistration(QDBusConnection connection, Target target, int callTimeoutMs,
                                     const BluezAdapterWatch &watch, std::function<bool()> wanted)
    : connection_(std::move(connection)),
      target_(std::move(target)),
      callTimeoutMs_(callTimeoutMs),
      watch_(watch),
      wanted_(std::move(wanted))
{
}

void BluezRegistration::begin(const QString &adapterPath, std::weak_ptr<void> owner,
                              Finished finished)
{
    state_ = State::Registering;
    // The path is recorded before the call goes out, so withdraw or drop during the call knows
    // where to unregister.
    adapterPath_ = adapterPath;
    const QVariant path = QVariant::fromValue(QDBusObjectPath(target_.objectPath));
    QDBusMessage call = QDBusMessage::createMethodCall(bluez::service, adapterPath,
                                                       target_.managerInterface,
                                                       target_.registerMethod);
    // RegisterApplication and RegisterAdvertisement both take the object path and an options map,
    // sent here empty.
    call << path << QVariantMap();
    // callBluez sends this only when the registration succeeded after its owner was gone.
    QDBusMessage undo = QDBusMessage::createMethodCall(bluez::service, adapterPath,
                                                       target_.managerInterface,
                                                       target_.unregisterMethod);
    undo << path;
    // The epoch is captured so finish() can tell whether a drop happened meanwhile. For example,
    // begin at epoch 3, then drop makes it 4, so the reply tagged 3 is stale.
    const std::uint64_t epoch = epoch_;
    // The owner holds this registration: while it lives, so does `this`.
    callBluez(std::move(owner), connection_, call, callTimeoutMs_,
              [this, epoch, adapterPath, finished = std::move(finished)](const QDBusMessage &reply) {
                  finish(epoch, adapterPath, reply, finished);
              },
              undo);
}

void BluezRegistration::finish(std::uint64_t epoch, const QString &adapterPath,
                               const QDBusMessage &reply, const Finished &finished)
{
    // A stale reply leaves the state alone, because the state now belongs to a newer registration
    // or to none.
    const bool stale = epoch != epoch_ || state_ != State::Registering;
    if (stale || !wanted_()) {
        // Dropped, withdrawn, or made for an adapter no longer in use, while it ran.
        if (!stale)
            state_ = State::None;
        // Only a success has anything to undo, and only an adapter still present can take the
        // call.
        if (!isError(reply) && watch_.hasAdapter(adapterPath))
            unregisterOn(adapterPath);
        return;
    }
    if (isError(reply)) {
        qCWarning(lcBluez).noquote() << u"BlueZ refused "_s + target_.what + u':' << describe(reply);
        state_ = State::Refused;
        refusal_ = refusalDetail(reply);
    } else {
        state_ = State::Registered;
    }
    // `finished` is called for a refusal as well as for a success.
    finished(reply);
}

void BluezRegistration::withdraw()
{
    if (state_ == State::Registering)
        return;
    // Refused and Released registrations have nothing to unregister; they are only forgotten.
    if (state_ == State::Registered && watch_.hasAdapter(adapterPath_))
        unregisterOn(adapterPath_);
    state_ = State::None;
    refusal_.clear();
}

void BluezRegistration::drop(bool unregister)
{
    if (unregister && state_ == State::Registered)
        unregisterOn(adapterPath_);
    state_ = State::None;
    refusal_.clear();
    // The epoch advances even when no call is pending, so any answer arriving later is ignored.
    ++epoch_;
}

bool BluezRegistration::released()
{
    if (state_ != State::Registered)
        return false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // For example, releases at 0 ms, 1500 ms and 5000 ms give None (the first), then Released
    // (1500 < 2000), then None (3500 ≥ 2000). The time is stored even when it gives Released.
    const bool again = lastReleaseMs_ < 0 || now - lastReleaseMs_ >= releaseRetryGapMs;
    lastReleaseMs_ = now;
    state_ = again ? State::None : State::Released;
    return true;
}

void BluezRegistration::unregisterOn(const QString &adapterPath) const
{
    // No reply is awaited; a failed unregistration goes unseen.
    callWithoutWaiting(connection_, adapterPath, target_.managerInterface, target_.unregisterMethod,
                       {QVariant::fromValue(QDBusObjectPath(target_.objectPath))});
}

} // namespace scoriva::bluetooth
