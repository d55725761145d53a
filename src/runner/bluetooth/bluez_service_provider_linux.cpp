// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluez_service_provider_linux.h"

#include "bluez_calls_linux.h"
#include "bluez_characteristic_linux.h"
#include "bluez_dbus_types_linux.h"
#include "bluez_exported_objects_linux.h"
#include "bluez_status_texts_linux.h"

#include <QSysInfo>

#include <atomic>

using namespace Qt::StringLiterals;

namespace scoriva::bluetooth {

namespace {

std::atomic<int> providerCount{0};

} // namespace

// Members are initialised in declaration order, which this list relies on. basePath_ reads
// options_.objectRoot, objects_ takes basePath_, and both registrations take the watch and
// objects_' paths. The application's last argument always answers true. The advertisement's reads
// advertisingWanted_ each time it is called.
BluezServiceProvider::BluezServiceProvider(QDBusConnection connection, QString serviceUuid,
                                           BluezOptions options)
    : connection_(std::move(connection)),
      serviceUuid_(std::move(serviceUuid)),
      options_(std::move(options)),
      basePath_(options_.objectRoot + u"/s"_s + QString::number(++providerCount)),
      objects_(new BluezExportedObjects(basePath_, this)),
      watch_(connection_, options_.callTimeoutMs),
      application_(connection_,
                   {u"the GATT application"_s, bluez::gattManagerInterface,
                    u"RegisterApplication"_s, u"UnregisterApplication"_s,
                    objects_->applicationPath()},
                   options_.callTimeoutMs, watch_, [] { return true; }),
      advertisement_(connection_,
                     {u"the advertisement"_s, bluez::advertisingManagerInterface,
                      u"RegisterAdvertisement"_s, u"UnregisterAdvertisement"_s,
                      objects_->advertisementPath()},
                     options_.callTimeoutMs, watch_, [this] { return advertisingWanted_; })
{
    // An empty local name falls back to the machine's host name.
    if (options_.localName.isEmpty())
        options_.localName = QSysInfo::machineHostName();
    // SubPath lets objects_ serve every path under basePath_ (application, advertisement,
    // characteristic). A failed export is only logged, and construction goes on.
    if (!connection_.registerVirtualObject(basePath_, objects_, QDBusConnection::SubPath))
        qCWarning(lcBluez).noquote() << "Cannot export" << basePath_ << "on the system bus";
    connect(&watch_, &BluezAdapterWatch::bluetoothdLeft, this, &BluezServiceProvider::onBluetoothdLeft);
    connect(&watch_, &BluezAdapterWatch::adapterLost, this, &BluezServiceProvider::onAdapterLost);
    connect(&watch_, &BluezAdapterWatch::poweredChanged, this,
            &BluezServiceProvider::onPoweredChanged);
    connect(&watch_, &BluezAdapterWatch::lastDeviceDisconnected, this,
            &BluezServiceProvider::onLastDeviceDisconnected);
    // Every change the watch reports runs reconcile. The other slots only clear state that
    // bluetoothd has already dropped.
    connect(&watch_, &BluezAdapterWatch::changed, this, &BluezServiceProvider::reconcile);
}

void BluezServiceProvider::watch()
{
    // weak_from_this is empty until a shared_ptr owns the provider, so this cannot happen in the
    // constructor.
    watch_.start(weak_from_this());
}

BluezServiceProvider::~BluezServiceProvider()
{
    // Cleared first so the advertisement's callable reads false during teardown.
    advertisingWanted_ = false;
    // Unregistering is only attempted while bluetoothd is there to answer.
    if (watch_.bluezPresent())
        dropRegistrations(true);
    // The exported tree is removed before objects_ is deleted, so the connection is left holding
    // no path into it.
    connection_.unregisterObject(basePath_, QDBusConnection::UnregisterTree);
    delete objects_;
}

void BluezServiceProvider::refreshAdapters(std::function<void(Reach)> done)
{
    watch_.refresh(std::move(done));
}

void BluezServiceProvider::CreateCharacteristicAsync(std::string characteristicUuid,
                                                     GattCharacteristicParameters parameters,
                                                     GattCompletion<GattLocalCharacteristicResult> done)
{
    // Only one characteristic per provider is served, and it must take writes both with and
    // without response under plain write protection. Any other request completes synchronously
    // with NotSupported and no characteristic.
    if (!parameters.write || !parameters.writeWithoutResponse || !parameters.plainWriteProtection ||
        characteristic_) {
        done({GattCreationStatus::NotSupported, nullptr}, nullptr);
        return;
    }
    characteristic_ = std::make_shared<BluezCharacteristic>(
        objects_->characteristicPath(), QString::fromStdString(characteristicUuid));
    // The completion waits here until completeCharacteristic runs, which reconcile or the
    // application's reply decides.
    characteristicDone_ = std::move(done);
    // Registers the application on the adapter in use; without one (or without bluetoothd) the
    // characteristic exists at once and is registered as soon as an adapter is there.
    reconcile();
}

void BluezServiceProvider::completeCharacteristic(GattLocalCharacteristicResult result,
                                                  std::exception_ptr failure)
{
    // std::exchange empties the stored completion, so it runs at most once. Later calls, such as
    // each reconcile while bluetoothd is absent, find it empty and return.
    auto done = std::exchange(characteristicDone_, nullptr);
    if (!done)
        return;
    // Queued on the event loop, so the caller's completion never runs inside
    // CreateCharacteristicAsync's own call to reconcile.
    QMetaObject::invokeMethod(
        this, [done = std::move(done), result, failure] { done(result, failure); },
        Qt::QueuedConnection);
}

GattAdvertisementStatus BluezServiceProvider::AdvertisementStatus()
{
    // The status fields are read under mutex_ because callers may be on any thread.
    std::lock_guard lock(mutex_);
    return status_;
}

std::string BluezServiceProvider::AdvertisementStatusDetail()
{
    std::lock_guard lock(mutex_);
    return statusDetail_;
}

GattEventToken BluezServiceProvider::AddAdvertisementStatusChanged(AdvertisementStatusHandler handler)
{
    std::lock_guard lock(mutex_);
    // Each call takes the next token: the first handler gets 1, the next 2.
    handlers_.emplace(++nextToken_, std::move(handler));
    return nextToken_;
}

void BluezServiceProvider::RemoveAdvertisementStatusChanged(GattEventToken token)
{
    std::lock_guard lock(mutex_);
    // Erasing an unknown token does nothing.
    handlers_.erase(token);
}

void BluezServiceProvider::StartAdvertising(GattAdvertisingParameters parameters)
{
    advertising_ = parameters;
    advertisingWanted_ = true;
    reconcile();
}

void BluezServiceProvider::StopAdvertising()
{
    // The GATT application stays registered; only the advertisement is withdrawn. Stopped is
    // posted directly rather than through report, so it is raised even though advertising is no
    // longer wanted.
    advertisingWanted_ = false;
    advertisement_.withdraw();
    postStatus(GattAdvertisementStatus::Stopped);
}

QString BluezServiceProvider::namedAdapterPath() const
{
    // For example, adapter "hci1" gives "/org/bluez/hci1".
    return options_.adapter.isEmpty() ? QString() : u"/org/bluez/"_s + options_.adapter;
}

void BluezServiceProvider::reconcile()
{
    // Nothing is registered before the characteristic exists, and nothing is decided while
    // BlueZ's objects are being read.
    if (!characteristic_ || watch_.refreshing())
        return;
    // Statuses are posted only while advertising is wanted. With advertising off, reconcile still
    // completes the characteristic but stays silent.
    const auto report = [this](GattAdvertisementStatus status, const QString &detail) {
        if (advertisingWanted_)
            postStatus(status, detail);
    };
    // A D-Bus policy refusal fails the characteristic creation with a GattPlatformError carrying
    // the permission sentence.
    if (watch_.accessRefused()) {
        completeCharacteristic(
            {}, std::make_exception_ptr(GattPlatformError(detailPermission.toStdString())));
        report(GattAdvertisementStatus::Aborted, detailPermission);
        return;
    }
    if (!watch_.bluezPresent()) {
        // Waits for bluetoothd: the characteristic is registered when it is there.
        completeCharacteristic({GattCreationStatus::Success, characteristic_}, nullptr);
        report(GattAdvertisementStatus::Aborted,
               lostDetail_.isEmpty() ? detailNotRunning : lostDetail_);
        return;
    }
    const QString chosen = watch_.chooseAdapter(adapterPath_, namedAdapterPath());
    // On a switch of adapter, the old registrations are forgotten. They are unregistered only if
    // the old adapter still exists.
    if (chosen != adapterPath_) {
        if (!adapterPath_.isEmpty())
            dropRegistrations(watch_.hasAdapter(adapterPath_));
        adapterPath_ = chosen;
        if (!chosen.isEmpty())
            qCInfo(lcBluez).noquote() << "Using the Bluetooth adapter" << chosen;
    }
    if (adapterPath_.isEmpty()) {
        completeCharacteristic({GattCreationStatus::Success, characteristic_}, nullptr);
        // The detail is chosen in order. A recorded loss wins; then a named adapter that is
        // missing; then adapters present but none chosen (cannot advertise); else no adapter at
        // all.
        const bool namedMissing = !options_.adapter.isEmpty() && !watch_.isAdapter(namedAdapterPath());
        report(GattAdvertisementStatus::Aborted,
               !lostDetail_.isEmpty() ? lostDetail_
               : namedMissing         ? detailNamedAdapterMissing(options_.adapter)
               : watch_.isAdapter()   ? detailCannotAdvertise
                                      : detailNoAdapter);
        return;
    }
    // The advertisement waits for the application. From None, registration starts, and its reply
    // runs reconcile again.
    switch (application_.state()) {
    case Registration::None:
        registerApplication();
        return;
    case Registration::Registering:
        return;
    case Registration::Refused:
        report(GattAdvertisementStatus::Aborted, application_.refusal());
        return;
    case Registration::Released:
    case Registration::Registered:
        break;
    }
    if (!advertisingWanted_)
        return;
    // An unpowered adapter keeps its registrations but reports Aborted until it is switched on.
    if (!watch_.isPowered(adapterPath_)) {
        report(GattAdvertisementStatus::Aborted, detailSwitchedOff);
        return;
    }
    switch (advertisement_.state()) {
    case Registration::None:
        registerAdvertisement();
        return;
    case Registration::Registering:
        return;
    case Registration::Refused:
        report(GattAdvertisementStatus::Aborted, advertisement_.refusal());
        return;
    case Registration::Released:
        // After a release, Stopped is reported; advertisementReleased decides whether registering
        // again is tried.
        report(GattAdvertisementStatus::Stopped, QString());
        return;
    case Registration::Registered:
        // lostDetail_ is cleared only once advertising is running again, so the loss sentence
        // stays shown until then.
        lostDetail_.clear();
        report(GattAdvertisementStatus::Started, QString());
        return;
    }
}

void BluezServiceProvider::dropRegistrations(bool unregister)
{
    // The advertisement is dropped before the application.
    advertisement_.drop(unregister);
    application_.drop(unregister);
}

void BluezServiceProvider::registerApplication()
{
    // Access denied fails with the permission error, any other error gives OtherError, and success
    // hands out the characteristic. Only the first reply reaches the caller, since the completion
    // empties itself.
    application_.begin(adapterPath_, weak_from_this(), [this](const QDBusMessage &reply) {
        if (isAccessDenied(reply))
            completeCharacteristic({}, std::make_exception_ptr(
                                           GattPlatformError(detailPermission.toStdString())));
        else if (isError(reply))
            completeCharacteristic({GattCreationStatus::OtherError, nullptr}, nullptr);
        else
            completeCharacteristic({GattCreationStatus::Success, characteristic_}, nullptr);
        // Goes on from the new application state, for example to register the advertisement.
        reconcile();
    });
}

void BluezServiceProvider::registerAdvertisement()
{
    // The reply's content is not read here; reconcile acts on the state the registration is left
    // in.
    advertisement_.begin(adapterPath_, weak_from_this(),
                         [this](const QDBusMessage &) { reconcile(); });
}

void BluezServiceProvider::advertisementReleased()
{
    // bluetoothd dropped the advertisement (its adapter going, or for a reason of its own):
    // advertise again, unless it keeps dropping it.
    if (advertisement_.released())
        reconcile();
}

// bluetoothd is gone, so nothing is unregistered.
void BluezServiceProvider::onBluetoothdLeft()
{
    // Everything registered with bluetoothd went with it.
    dropRegistrations(false);
    adapterPath_.clear();
    lostDetail_ = detailBluetoothStopped;
}

void BluezServiceProvider::onAdapterLost(const QString &path)
{
    // Only the loss of the adapter in use matters.
    if (path != adapterPath_)
        return;
    // bluetoothd dropped the registrations with the adapter.
    qCWarning(lcBluez).noquote() << "The Bluetooth adapter" << path << "went away";
    dropRegistrations(false);
    adapterPath_.clear();
    lostDetail_ = detailAdapterRemoved;
}

// The advertisement is withdrawn on power-on, so it is registered afresh on the powered adapter.
void BluezServiceProvider::onPoweredChanged(const QString &path, bool powered)
{
    // Switched on again: advertise afresh.
    if (powered && path == adapterPath_)
        advertisement_.withdraw();
}

void BluezServiceProvider::onLastDeviceDisconnected(const QString &adapterPath)
{
    // The controller stops advertising when a central connects, and the kernel does not always
    // take it up again when the central goes: the advertisement is registered afresh, so that
    // the phone finds the scoreboard again. The GATT application stays as it is.
    if (adapterPath != adapterPath_ || !advertisingWanted_ ||
        advertisement_.state() != Registration::Registered)
        return;
    qCInfo(lcBluez) << "Advertising again after the last device disconnected";
    advertisement_.withdraw();
    reconcile();
}

void BluezServiceProvider::postStatus(GattAdvertisementStatus status, const QString &detail)
{
    // Held weakly so that a queued call outliving the provider does nothing.
    std::weak_ptr<BluezServiceProvider> weakSelf = weak_from_this();
    QMetaObject::invokeMethod(
        this,
        [weakSelf, status, detail = detail.toStdString()] {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            std::vector<AdvertisementStatusHandler> handlers;
            {
                std::lock_guard lock(self->mutex_);
                // Repeats of the same status and detail are dropped, so handlers fire only on a
                // change.
                if (self->status_ == status && self->statusDetail_ == detail)
                    return;
                self->status_ = status;
                self->statusDetail_ = detail;
                // Handlers are copied under the lock and called after it is released. A handler
                // may then call AdvertisementStatus or Remove without deadlocking.
                for (const auto &[token, handler] : self->handlers_)
                    handlers.push_back(handler);
            }
            for (const auto &handler : handlers)
                handler();
        },
        Qt::QueuedConnection);
}

} // namespace scoriva::bluetooth
