// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluez_gatt_backend_linux.h"

#include "bluez_dbus_types_linux.h"

#include <QCoroDBus>
#include <QCoroTask>
#include <QCoroTimer>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDateTime>
#include <QLoggingCategory>
#include <QSysInfo>

#include <atomic>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace bluez {

void registerDBusTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceProperties>();
        qDBusRegisterMetaType<ManagedObjects>();
        return true;
    }();
    (void)registered;
}

} // namespace bluez

namespace bluetooth {

namespace {

Q_LOGGING_CATEGORY(lcBluez, "scoriva.bluetooth.bluez")

const QString errorFailed = u"org.bluez.Error.Failed"_s;
const QString errorNotSupported = u"org.bluez.Error.NotSupported"_s;

bool isError(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ErrorMessage || reply.type() == QDBusMessage::InvalidMessage;
}

QString describe(const QDBusMessage &reply)
{
    return reply.errorName() + u": "_s + reply.errorMessage();
}

// Sends a call whose reply nobody reads (used where waiting is impossible, as in destructors).
void callWithoutWaiting(const QDBusConnection &connection, const QString &path,
                        const QString &interface, const QString &method, const QVariantList &args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluez::service, path, interface, method);
    call.setArguments(args);
    QDBusConnection(connection).asyncCall(call);
}

// What the user reads for the causes a user can fix.
const QString detailBluetoothStopped =
    u"Bluetooth stopped on this computer. Listening again as soon as it is back."_s;
const QString detailAdapterRemoved =
    u"The Bluetooth adapter was removed. Listening again as soon as it is back."_s;
const QString detailNotRunning =
    u"Bluetooth is not running on this computer (the bluetoothd service is stopped). Start it "
    u"with \"sudo systemctl start bluetooth\"; listening begins as soon as it runs."_s;
const QString detailNoAdapter =
    u"No Bluetooth adapter was found on this computer. Plug one in; listening begins as soon "
    u"as it is there."_s;
const QString detailSwitchedOff =
    u"Bluetooth is switched off on this computer. Switch it on; listening begins as soon as "
    u"it is on."_s;
const QString detailCannotAdvertise =
    u"This computer's Bluetooth adapter cannot advertise as a Bluetooth LE peripheral, which "
    u"Play-Cricket Scorer needs. Use an adapter that supports Bluetooth LE peripheral mode."_s;
const QString detailPermission =
    u"The system's D-Bus policy does not let this program use Bluetooth. On Debian and "
    u"Raspberry Pi OS the \"bluetooth\" group grants it: run \"sudo adduser $USER bluetooth\", "
    u"then log out and in again."_s;

const QString errorAccessDenied = u"org.freedesktop.DBus.Error.AccessDenied"_s;

// Releases within this time of the one before are not answered by advertising again.
constexpr qint64 releaseRetryGapMs = 2000;

bool isAccessDenied(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == errorAccessDenied;
}

// The user's sentence for a refused registration, or empty for the general one.
QString refusalDetail(const QDBusMessage &reply)
{
    if (isAccessDenied(reply))
        return detailPermission;
    if (reply.errorName() == errorNotSupported)
        return detailCannotAdvertise;
    return QString();
}

QCoro::Task<> createProvider(QDBusConnection connection, BluezOptions options, QString serviceUuid,
                             GattCompletion<GattServiceProviderResult> done)
{
    // Like the platform's own creation, this always completes after the call returned, even
    // when the bus is not there at all.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!connection.isConnected()) {
        qCWarning(lcBluez).noquote()
            << "The system bus cannot be reached:" << connection.lastError().message();
        done({GattCreationStatus::RadioNotAvailable, nullptr}, nullptr);
        co_return;
    }
    auto provider = std::make_shared<BluezServiceProvider>(connection, serviceUuid, options);
    provider->watch();
    // The service exists whether or not bluetoothd runs and has an adapter: the provider waits
    // for them. Only a D-Bus policy that refuses this program ends the creation.
    provider->refreshAdapters(
        [provider, done = std::move(done)](BluezServiceProvider::Reach reach) mutable {
            if (reach == BluezServiceProvider::Reach::Refused) {
                done({}, std::make_exception_ptr(GattPlatformError(detailPermission.toStdString())));
                return;
            }
            done({GattCreationStatus::Success, std::move(provider)}, nullptr);
        });
}

// Sends `call` and hands its reply to `finished` while the provider lives; a call that succeeded
// for a provider already gone is undone with `undo`.
QCoro::Task<> callBluez(std::weak_ptr<BluezServiceProvider> weakProvider, QDBusConnection connection,
                        QDBusMessage call, int timeoutMs,
                        std::function<void(const std::shared_ptr<BluezServiceProvider> &,
                                           const QDBusMessage &)> finished,
                        std::optional<QDBusMessage> undo = std::nullopt)
{
    // bluetoothd calls back into this process before it answers: this must never block.
    QDBusPendingCall pending = connection.asyncCall(call, timeoutMs);
    const QDBusMessage reply = co_await pending;
    const auto provider = weakProvider.lock();
    if (!provider) {
        if (!isError(reply) && undo)
            connection.asyncCall(*undo);
        co_return;
    }
    finished(provider, reply);
}

// ---- Write requests ----

struct BluezWriteState
{
    BluezWriteState(QDBusMessage m, QDBusConnection c, std::vector<std::uint8_t> v)
        : message(std::move(m)), connection(std::move(c)), value(std::move(v))
    {
    }

    // Sends the answer once, when bluetoothd waits for one.
    void answer(const QDBusMessage &reply)
    {
        std::lock_guard lock(mutex);
        if (answered || !message.isReplyRequired())
            return;
        answered = true;
        connection.send(reply);
    }

    QDBusMessage message;
    QDBusConnection connection;
    std::vector<std::uint8_t> value;
    std::mutex mutex;
    bool answered = false;
};

class BluezWriteRequest : public GattWriteRequest
{
public:
    explicit BluezWriteRequest(std::shared_ptr<BluezWriteState> state) : state_(std::move(state)) {}
    std::vector<std::uint8_t> ReadValue() override { return state_->value; }
    // bluetoothd waits for an answer only where the characteristic allows no write without
    // response; it never says which kind the phone used.
    bool RequiresResponse() override { return state_->message.isReplyRequired(); }
    void Respond() override { state_->answer(state_->message.createReply()); }

private:
    std::shared_ptr<BluezWriteState> state_;
};

class BluezDeferral : public GattDeferral
{
public:
    explicit BluezDeferral(std::shared_ptr<BluezWriteState> state) : state_(std::move(state)) {}
    // A write completed without an answer is refused.
    void Complete() override
    {
        state_->answer(state_->message.createErrorReply(errorFailed, u"The write was not accepted."_s));
    }

private:
    std::shared_ptr<BluezWriteState> state_;
};

class BluezWriteArgs : public GattWriteRequestedArgs
{
public:
    explicit BluezWriteArgs(std::shared_ptr<BluezWriteState> state) : state_(std::move(state)) {}
    std::shared_ptr<GattDeferral> GetDeferral() override
    {
        return std::make_shared<BluezDeferral>(state_);
    }
    void GetRequestAsync(GattCompletion<std::shared_ptr<GattWriteRequest>> done) override
    {
        done(std::make_shared<BluezWriteRequest>(state_), nullptr);
    }

private:
    std::shared_ptr<BluezWriteState> state_;
};

std::atomic<int> providerCount{0};

} // namespace

// ---- BluezGattBackend ------------------------------------------------------------------------------

BluezGattBackend::BluezGattBackend(QDBusConnection connection, BluezOptions options)
    : connection_(std::move(connection)), options_(std::move(options))
{
    bluez::registerDBusTypes();
}

BluezGattBackend::~BluezGattBackend() = default;

void BluezGattBackend::CreateServiceProviderAsync(std::string serviceUuid,
                                                  GattCompletion<GattServiceProviderResult> done)
{
    createProvider(connection_, options_, QString::fromStdString(serviceUuid), std::move(done));
}

// ---- BluezCharacteristic ---------------------------------------------------------------------------

GattEventToken BluezCharacteristic::AddWriteRequested(WriteRequestedHandler handler)
{
    std::lock_guard lock(mutex_);
    handlers_.emplace(++nextToken_, std::move(handler));
    return nextToken_;
}

void BluezCharacteristic::RemoveWriteRequested(GattEventToken token)
{
    std::lock_guard lock(mutex_);
    handlers_.erase(token);
}

void BluezCharacteristic::deliverWrite(const QDBusMessage &message, const QDBusConnection &connection)
{
    QByteArray bytes = message.arguments().value(0).toByteArray();
    const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(1));
    const qsizetype offset = qsizetype(options.value(u"offset"_s).toUInt());
    const QString device = qdbus_cast<QDBusObjectPath>(options.value(u"device"_s)).path();
    {
        std::lock_guard lock(mutex_);
        QByteArray &last = lastWrites_[device];
        // A later piece of a long write: the payload is the whole value written so far. A
        // piece that fits no earlier bytes is forwarded as it is.
        if (offset > 0 && offset <= last.size())
            bytes = last.left(offset) + bytes;
        last = bytes;
    }
    auto state = std::make_shared<BluezWriteState>(
        message, connection, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    std::vector<WriteRequestedHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto &[token, handler] : handlers_)
            handlers.push_back(handler);
    }
    if (handlers.empty()) {
        state->answer(message.createErrorReply(errorFailed, u"The scoreboard is not listening."_s));
        return;
    }
    for (const auto &handler : handlers)
        handler(std::make_shared<BluezWriteArgs>(state));
}

// ---- BluezExportedObjects --------------------------------------------------------------------------

BluezExportedObjects::BluezExportedObjects(QString basePath, BluezServiceProvider *provider)
    : basePath_(std::move(basePath)), provider_(provider)
{
}

QVariantMap BluezExportedObjects::serviceProperties() const
{
    return {{u"UUID"_s, provider_->serviceUuid()}, {u"Primary"_s, true}};
}

QVariantMap BluezExportedObjects::characteristicProperties() const
{
    const auto characteristic = provider_->characteristic();
    return {
        {u"UUID"_s, characteristic ? characteristic->uuid() : QString()},
        {u"Service"_s, QVariant::fromValue(QDBusObjectPath(servicePath()))},
        // Writes with and without response, no security demanded.
        {u"Flags"_s, QStringList{u"write"_s, u"write-without-response"_s}},
    };
}

QVariantMap BluezExportedObjects::advertisementProperties() const
{
    return {
        {u"Type"_s, provider_->connectable() ? u"peripheral"_s : u"broadcast"_s},
        {u"ServiceUUIDs"_s, QStringList{provider_->serviceUuid()}},
        {u"LocalName"_s, provider_->localName()},
        {u"Discoverable"_s, provider_->discoverable()},
    };
}

std::optional<QVariantMap> BluezExportedObjects::propertiesOf(const QString &path,
                                                              const QString &interface) const
{
    if (path == servicePath() && interface == bluez::gattServiceInterface)
        return serviceProperties();
    if (path == characteristicPath() && interface == bluez::gattCharacteristicInterface &&
        provider_->characteristic())
        return characteristicProperties();
    if (path == advertisementPath() && interface == bluez::advertisementInterface)
        return advertisementProperties();
    return std::nullopt;
}

bool BluezExportedObjects::handleMessage(const QDBusMessage &message,
                                         const QDBusConnection &connection)
{
    const QString path = message.path();
    const QString interface = message.interface();
    const QString member = message.member();
    const QVariantList args = message.arguments();
    const auto answer = [&](const QDBusMessage &reply) {
        if (message.isReplyRequired())
            QDBusConnection(connection).send(reply);
        return true;
    };
    const auto is = [&](const QString &expectedInterface, const QString &expectedMember) {
        return member == expectedMember && (interface.isEmpty() || interface == expectedInterface);
    };

    if (interface == bluez::introspectableInterface)
        return false; // answered from introspect()

    if (is(bluez::propertiesInterface, u"GetAll"_s) && args.size() == 1) {
        const auto properties = propertiesOf(path, args.at(0).toString());
        if (!properties)
            return answer(message.createErrorReply(QDBusError::InvalidArgs, u"No such interface."_s));
        return answer(message.createReply(QVariant::fromValue(*properties)));
    }
    if (is(bluez::propertiesInterface, u"Get"_s) && args.size() == 2) {
        const auto properties = propertiesOf(path, args.at(0).toString());
        if (!properties || !properties->contains(args.at(1).toString()))
            return answer(message.createErrorReply(QDBusError::InvalidArgs, u"No such property."_s));
        return answer(message.createReply(
            QVariant::fromValue(QDBusVariant(properties->value(args.at(1).toString())))));
    }
    if (is(bluez::propertiesInterface, u"Set"_s))
        return answer(message.createErrorReply(u"org.freedesktop.DBus.Error.PropertyReadOnly"_s,
                                               u"The property is read-only."_s));

    if (path == applicationPath() && is(bluez::objectManagerInterface, u"GetManagedObjects"_s)) {
        bluez::ManagedObjects objects;
        if (provider_->characteristic()) {
            objects.insert(QDBusObjectPath(servicePath()),
                           {{bluez::gattServiceInterface, serviceProperties()}});
            objects.insert(QDBusObjectPath(characteristicPath()),
                           {{bluez::gattCharacteristicInterface, characteristicProperties()}});
        }
        return answer(message.createReply(QVariant::fromValue(objects)));
    }

    if (path == characteristicPath() && is(bluez::gattCharacteristicInterface, u"WriteValue"_s)) {
        const auto characteristic = provider_->characteristic();
        if (!characteristic || message.signature() != u"aya{sv}")
            return answer(message.createErrorReply(errorFailed, u"The write is not valid."_s));
        characteristic->deliverWrite(message, connection);
        return true;
    }
    if (path == characteristicPath() && interface == bluez::gattCharacteristicInterface)
        return answer(message.createErrorReply(errorNotSupported, u"Only writes are supported."_s));

    if (path == advertisementPath() && is(bluez::advertisementInterface, u"Release"_s)) {
        provider_->advertisementReleased();
        return answer(message.createReply());
    }

    return answer(message.createErrorReply(QDBusError::UnknownMethod, u"Unknown method."_s));
}

QString BluezExportedObjects::introspect(const QString &path) const
{
    const auto property = [](const char *name, const char *type) {
        return QStringLiteral("<property name=\"%1\" type=\"%2\" access=\"read\"/>")
            .arg(QLatin1String(name), QLatin1String(type));
    };
    if (path == applicationPath())
        return u"<interface name=\"org.freedesktop.DBus.ObjectManager\"><method name=\"GetManagedObjects\">"
               u"<arg type=\"a{oa{sa{sv}}}\" direction=\"out\"/></method></interface>"_s;
    if (path == servicePath())
        return u"<interface name=\"org.bluez.GattService1\">"_s + property("UUID", "s") +
               property("Primary", "b") + u"</interface>"_s;
    if (path == characteristicPath())
        return u"<interface name=\"org.bluez.GattCharacteristic1\"><method name=\"WriteValue\">"
               u"<arg type=\"ay\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/></method>"_s +
               property("UUID", "s") + property("Service", "o") + property("Flags", "as") +
               u"</interface>"_s;
    if (path == advertisementPath())
        return u"<interface name=\"org.bluez.LEAdvertisement1\"><method name=\"Release\"/>"_s +
               property("Type", "s") + property("ServiceUUIDs", "as") +
               property("LocalName", "s") + property("Discoverable", "b") + u"</interface>"_s;
    return QString();
}

// ---- BluezServiceProvider --------------------------------------------------------------------------

BluezServiceProvider::BluezServiceProvider(QDBusConnection connection, QString serviceUuid,
                                           BluezOptions options)
    : connection_(std::move(connection)),
      serviceUuid_(std::move(serviceUuid)),
      options_(std::move(options)),
      basePath_(options_.objectRoot + u"/s"_s + QString::number(++providerCount)),
      objects_(new BluezExportedObjects(basePath_, this))
{
    if (options_.localName.isEmpty())
        options_.localName = QSysInfo::machineHostName();
    if (!connection_.registerVirtualObject(basePath_, objects_, QDBusConnection::SubPath))
        qCWarning(lcBluez).noquote() << "Cannot export" << basePath_ << "on the system bus";
}

void BluezServiceProvider::watch()
{
    ownerWatcher_ = new QDBusServiceWatcher(bluez::service, connection_,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(ownerWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &BluezServiceProvider::onBluezOwnerChanged);
    connection_.connect(bluez::service, QString(), bluez::propertiesInterface,
                        u"PropertiesChanged"_s, this, SLOT(onPropertiesChanged(QDBusMessage)));
    connection_.connect(bluez::service, u"/"_s, bluez::objectManagerInterface,
                        u"InterfacesAdded"_s, this, SLOT(onInterfacesAdded(QDBusMessage)));
    connection_.connect(bluez::service, u"/"_s, bluez::objectManagerInterface,
                        u"InterfacesRemoved"_s, this, SLOT(onInterfacesRemoved(QDBusMessage)));
}

BluezServiceProvider::~BluezServiceProvider()
{
    connection_.disconnect(bluez::service, QString(), bluez::propertiesInterface,
                           u"PropertiesChanged"_s, this, SLOT(onPropertiesChanged(QDBusMessage)));
    connection_.disconnect(bluez::service, u"/"_s, bluez::objectManagerInterface,
                           u"InterfacesAdded"_s, this, SLOT(onInterfacesAdded(QDBusMessage)));
    connection_.disconnect(bluez::service, u"/"_s, bluez::objectManagerInterface,
                           u"InterfacesRemoved"_s, this, SLOT(onInterfacesRemoved(QDBusMessage)));
    advertisingWanted_ = false;
    if (bluezPresent_)
        dropRegistrations(true);
    connection_.unregisterObject(basePath_, QDBusConnection::UnregisterTree);
    delete objects_;
}

void BluezServiceProvider::refreshAdapters(std::function<void(Reach)> done)
{
    refreshing_ = true;
    const std::uint64_t epoch = ++epoch_;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        bluez::service, u"/"_s, bluez::objectManagerInterface, u"GetManagedObjects"_s);
    callBluez(weak_from_this(), connection_, call, options_.callTimeoutMs,
              [epoch, done = std::move(done)](const std::shared_ptr<BluezServiceProvider> &self,
                                              const QDBusMessage &reply) {
                  Reach reach = Reach::Reached;
                  if (isAccessDenied(reply))
                      reach = Reach::Refused;
                  else if (isError(reply))
                      reach = Reach::NotRunning;
                  if (reach != Reach::Reached)
                      qCWarning(lcBluez).noquote() << "BlueZ cannot be reached:" << describe(reply);
                  // A newer reading (or bluetoothd leaving) came in meanwhile: this one is stale.
                  if (epoch == self->epoch_) {
                      self->refreshing_ = false;
                      self->bluezPresent_ = reach == Reach::Reached;
                      self->accessRefused_ = reach == Reach::Refused;
                      self->adapters_.clear();
                      const auto objects =
                          qdbus_cast<bluez::ManagedObjects>(reply.arguments().value(0));
                      for (auto it = objects.cbegin(); it != objects.cend(); ++it)
                          self->mergeInterfaces(it.key().path(), it.value());
                  }
                  if (done)
                      done(reach);
                  self->reconcile();
              });
}

void BluezServiceProvider::CreateCharacteristicAsync(std::string characteristicUuid,
                                                     GattCharacteristicParameters parameters,
                                                     GattCompletion<GattLocalCharacteristicResult> done)
{
    if (!parameters.write || !parameters.writeWithoutResponse || !parameters.plainWriteProtection ||
        characteristic_) {
        done({GattCreationStatus::NotSupported, nullptr}, nullptr);
        return;
    }
    characteristic_ = std::make_shared<BluezCharacteristic>(
        objects_->characteristicPath(), QString::fromStdString(characteristicUuid));
    characteristicDone_ = std::move(done);
    // Registers the application on the adapter in use; without one (or without bluetoothd) the
    // characteristic exists at once and is registered as soon as an adapter is there.
    reconcile();
}

void BluezServiceProvider::completeCharacteristic(GattLocalCharacteristicResult result,
                                                  std::exception_ptr failure)
{
    auto done = std::exchange(characteristicDone_, nullptr);
    if (!done)
        return;
    QMetaObject::invokeMethod(
        this, [done = std::move(done), result, failure] { done(result, failure); },
        Qt::QueuedConnection);
}

GattAdvertisementStatus BluezServiceProvider::AdvertisementStatus()
{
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
    handlers_.emplace(++nextToken_, std::move(handler));
    return nextToken_;
}

void BluezServiceProvider::RemoveAdvertisementStatusChanged(GattEventToken token)
{
    std::lock_guard lock(mutex_);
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
    advertisingWanted_ = false;
    unregisterAdvertisement();
    postStatus(GattAdvertisementStatus::Stopped);
}

QString BluezServiceProvider::chooseAdapter() const
{
    QString firstUsable;
    QString firstPowered;
    for (const auto &[path, adapter] : adapters_) {
        if (!adapter.usable())
            continue;
        if (firstUsable.isEmpty())
            firstUsable = path;
        if (adapter.powered && firstPowered.isEmpty())
            firstPowered = path;
    }
    // The adapter in use stays while it is usable, unless it is off and another one is on.
    const auto current = adapters_.find(adapterPath_);
    if (current != adapters_.end() && current->second.usable() &&
        (current->second.powered || firstPowered.isEmpty()))
        return adapterPath_;
    return firstPowered.isEmpty() ? firstUsable : firstPowered;
}

void BluezServiceProvider::mergeInterfaces(const QString &path,
                                           const QMap<QString, QVariantMap> &interfaces)
{
    const bool isAdapter = interfaces.contains(bluez::adapterInterface);
    const bool hasGatt = interfaces.contains(bluez::gattManagerInterface);
    const bool hasAdvertising = interfaces.contains(bluez::advertisingManagerInterface);
    if (!isAdapter && !hasGatt && !hasAdvertising)
        return;
    Adapter &adapter = adapters_[path];
    if (isAdapter) {
        adapter.adapter = true;
        adapter.powered =
            interfaces.value(bluez::adapterInterface).value(u"Powered"_s).toBool();
    }
    adapter.gattManager = adapter.gattManager || hasGatt;
    adapter.advertisingManager = adapter.advertisingManager || hasAdvertising;
}

void BluezServiceProvider::reconcile()
{
    // Nothing is registered before the characteristic exists, and nothing is decided while
    // BlueZ's objects are being read.
    if (!characteristic_ || refreshing_)
        return;
    const auto report = [this](GattAdvertisementStatus status, const QString &detail) {
        if (advertisingWanted_)
            postStatus(status, detail);
    };
    if (accessRefused_) {
        completeCharacteristic(
            {}, std::make_exception_ptr(GattPlatformError(detailPermission.toStdString())));
        report(GattAdvertisementStatus::Aborted, detailPermission);
        return;
    }
    if (!bluezPresent_) {
        // Waits for bluetoothd: the characteristic is registered when it is there.
        completeCharacteristic({GattCreationStatus::Success, characteristic_}, nullptr);
        report(GattAdvertisementStatus::Aborted,
               lostDetail_.isEmpty() ? detailNotRunning : lostDetail_);
        return;
    }
    const QString chosen = chooseAdapter();
    if (chosen != adapterPath_) {
        if (!adapterPath_.isEmpty())
            dropRegistrations(adapters_.count(adapterPath_) > 0);
        adapterPath_ = chosen;
        if (!chosen.isEmpty())
            qCInfo(lcBluez).noquote() << "Using the Bluetooth adapter" << chosen;
    }
    if (adapterPath_.isEmpty()) {
        completeCharacteristic({GattCreationStatus::Success, characteristic_}, nullptr);
        bool anyAdapter = false;
        for (const auto &[path, adapter] : adapters_)
            anyAdapter = anyAdapter || adapter.adapter;
        report(GattAdvertisementStatus::Aborted,
               !lostDetail_.isEmpty() ? lostDetail_
               : anyAdapter           ? detailCannotAdvertise
                                      : detailNoAdapter);
        return;
    }
    switch (application_) {
    case Registration::None:
        registerApplication();
        return;
    case Registration::Registering:
        return;
    case Registration::Refused:
        report(GattAdvertisementStatus::Aborted, applicationRefusal_);
        return;
    case Registration::Released:
    case Registration::Registered:
        break;
    }
    if (!advertisingWanted_)
        return;
    if (!adapters_[adapterPath_].powered) {
        report(GattAdvertisementStatus::Aborted, detailSwitchedOff);
        return;
    }
    switch (advertisement_) {
    case Registration::None:
        registerAdvertisement();
        return;
    case Registration::Registering:
        return;
    case Registration::Refused:
        report(GattAdvertisementStatus::Aborted, advertisementRefusal_);
        return;
    case Registration::Released:
        report(GattAdvertisementStatus::Stopped, QString());
        return;
    case Registration::Registered:
        lostDetail_.clear();
        report(GattAdvertisementStatus::Started, QString());
        return;
    }
}

void BluezServiceProvider::dropRegistrations(bool unregister)
{
    if (unregister && !adapterPath_.isEmpty()) {
        const QVariantList advertisement{
            QVariant::fromValue(QDBusObjectPath(objects_->advertisementPath()))};
        const QVariantList application{
            QVariant::fromValue(QDBusObjectPath(objects_->applicationPath()))};
        if (advertisement_ == Registration::Registered)
            callWithoutWaiting(connection_, adapterPath_, bluez::advertisingManagerInterface,
                               u"UnregisterAdvertisement"_s, advertisement);
        if (application_ == Registration::Registered)
            callWithoutWaiting(connection_, adapterPath_, bluez::gattManagerInterface,
                               u"UnregisterApplication"_s, application);
    }
    application_ = Registration::None;
    advertisement_ = Registration::None;
    applicationRefusal_.clear();
    advertisementRefusal_.clear();
    ++epoch_;
}

void BluezServiceProvider::registerApplication()
{
    application_ = Registration::Registering;
    const QVariant path = QVariant::fromValue(QDBusObjectPath(objects_->applicationPath()));
    QDBusMessage call = QDBusMessage::createMethodCall(bluez::service, adapterPath_,
                                                       bluez::gattManagerInterface,
                                                       u"RegisterApplication"_s);
    call << path << QVariantMap();
    QDBusMessage undo = QDBusMessage::createMethodCall(bluez::service, adapterPath_,
                                                       bluez::gattManagerInterface,
                                                       u"UnregisterApplication"_s);
    undo << path;
    const std::uint64_t epoch = epoch_;
    const QString adapterPath = adapterPath_;
    callBluez(weak_from_this(), connection_, call, options_.callTimeoutMs,
              [epoch, adapterPath](const std::shared_ptr<BluezServiceProvider> &self,
                                   const QDBusMessage &reply) {
                  self->applicationRegistrationFinished(epoch, adapterPath, reply);
              },
              undo);
}

void BluezServiceProvider::applicationRegistrationFinished(std::uint64_t epoch,
                                                           const QString &adapterPath,
                                                           const QDBusMessage &reply)
{
    if (epoch != epoch_ || adapterPath != adapterPath_) {
        // Made for an adapter (or a bluetoothd) no longer in use.
        if (!isError(reply) && bluezPresent_ && adapters_.count(adapterPath) > 0)
            callWithoutWaiting(connection_, adapterPath, bluez::gattManagerInterface,
                               u"UnregisterApplication"_s,
                               {QVariant::fromValue(QDBusObjectPath(objects_->applicationPath()))});
        return;
    }
    if (isError(reply)) {
        qCWarning(lcBluez).noquote() << "BlueZ refused the GATT application:" << describe(reply);
        application_ = Registration::Refused;
        applicationRefusal_ = refusalDetail(reply);
        if (isAccessDenied(reply))
            completeCharacteristic({}, std::make_exception_ptr(
                                           GattPlatformError(detailPermission.toStdString())));
        else
            completeCharacteristic({GattCreationStatus::OtherError, nullptr}, nullptr);
    } else {
        application_ = Registration::Registered;
        completeCharacteristic({GattCreationStatus::Success, characteristic_}, nullptr);
    }
    reconcile();
}

void BluezServiceProvider::registerAdvertisement()
{
    advertisement_ = Registration::Registering;
    const QVariant path = QVariant::fromValue(QDBusObjectPath(objects_->advertisementPath()));
    QDBusMessage call = QDBusMessage::createMethodCall(bluez::service, adapterPath_,
                                                       bluez::advertisingManagerInterface,
                                                       u"RegisterAdvertisement"_s);
    call << path << QVariantMap();
    QDBusMessage undo = QDBusMessage::createMethodCall(bluez::service, adapterPath_,
                                                       bluez::advertisingManagerInterface,
                                                       u"UnregisterAdvertisement"_s);
    undo << path;
    const std::uint64_t epoch = epoch_;
    const QString adapterPath = adapterPath_;
    callBluez(weak_from_this(), connection_, call, options_.callTimeoutMs,
              [epoch, adapterPath](const std::shared_ptr<BluezServiceProvider> &self,
                                   const QDBusMessage &reply) {
                  self->advertisementRegistrationFinished(epoch, adapterPath, reply);
              },
              undo);
}

void BluezServiceProvider::advertisementRegistrationFinished(std::uint64_t epoch,
                                                             const QString &adapterPath,
                                                             const QDBusMessage &reply)
{
    const bool stale = epoch != epoch_ || adapterPath != adapterPath_ ||
                       advertisement_ != Registration::Registering;
    if (stale || !advertisingWanted_) {
        // Stopped, or made for an adapter no longer in use, while the registration ran.
        if (!stale)
            advertisement_ = Registration::None;
        if (!isError(reply) && bluezPresent_ && adapters_.count(adapterPath) > 0)
            callWithoutWaiting(connection_, adapterPath, bluez::advertisingManagerInterface,
                               u"UnregisterAdvertisement"_s,
                               {QVariant::fromValue(QDBusObjectPath(objects_->advertisementPath()))});
        return;
    }
    if (isError(reply)) {
        qCWarning(lcBluez).noquote() << "BlueZ refused the advertisement:" << describe(reply);
        advertisement_ = Registration::Refused;
        advertisementRefusal_ = refusalDetail(reply);
    } else {
        advertisement_ = Registration::Registered;
    }
    reconcile();
}

void BluezServiceProvider::unregisterAdvertisement()
{
    // One still being registered is undone when its answer comes.
    if (advertisement_ == Registration::Registering)
        return;
    if (advertisement_ == Registration::Registered && bluezPresent_ && !adapterPath_.isEmpty())
        callWithoutWaiting(connection_, adapterPath_, bluez::advertisingManagerInterface,
                           u"UnregisterAdvertisement"_s,
                           {QVariant::fromValue(QDBusObjectPath(objects_->advertisementPath()))});
    advertisement_ = Registration::None;
    advertisementRefusal_.clear();
}

void BluezServiceProvider::advertisementReleased()
{
    if (advertisement_ != Registration::Registered)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool again = lastReleaseMs_ < 0 || now - lastReleaseMs_ >= releaseRetryGapMs;
    lastReleaseMs_ = now;
    // bluetoothd dropped the advertisement (its adapter going, or for a reason of its own):
    // advertise again, unless it keeps dropping it.
    advertisement_ = again ? Registration::None : Registration::Released;
    reconcile();
}

void BluezServiceProvider::onBluezOwnerChanged(const QString &name, const QString &oldOwner,
                                               const QString &newOwner)
{
    if (name != bluez::service)
        return;
    if (!oldOwner.isEmpty()) {
        // bluetoothd left the bus: everything registered with it went with it.
        qCWarning(lcBluez) << "bluetoothd left the system bus";
        dropRegistrations(false);
        bluezPresent_ = false;
        accessRefused_ = false;
        refreshing_ = false;
        adapters_.clear();
        adapterPath_.clear();
        lostDetail_ = detailBluetoothStopped;
    }
    if (!newOwner.isEmpty()) {
        qCInfo(lcBluez) << "bluetoothd is on the system bus";
        refreshAdapters(nullptr);
        return;
    }
    reconcile();
}

void BluezServiceProvider::onPropertiesChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (args.value(0).toString() != bluez::adapterInterface)
        return;
    const QVariantMap changed = qdbus_cast<QVariantMap>(args.value(1));
    if (!changed.contains(u"Powered"_s))
        return;
    const auto found = adapters_.find(message.path());
    if (found == adapters_.end())
        return;
    const bool powered = changed.value(u"Powered"_s).toBool();
    if (found->second.powered == powered)
        return;
    found->second.powered = powered;
    // Switched on again: advertise afresh.
    if (powered && message.path() == adapterPath_)
        unregisterAdvertisement();
    reconcile();
}

void BluezServiceProvider::onInterfacesAdded(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    const QString path = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
    mergeInterfaces(path, qdbus_cast<bluez::InterfaceProperties>(args.value(1)));
    reconcile();
}

void BluezServiceProvider::onInterfacesRemoved(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    const QString path = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
    const QStringList interfaces = qdbus_cast<QStringList>(args.value(1));
    const auto found = adapters_.find(path);
    if (found == adapters_.end())
        return;
    Adapter &adapter = found->second;
    if (interfaces.contains(bluez::adapterInterface))
        adapter.adapter = false;
    if (interfaces.contains(bluez::gattManagerInterface))
        adapter.gattManager = false;
    if (interfaces.contains(bluez::advertisingManagerInterface))
        adapter.advertisingManager = false;
    const bool usable = adapter.usable();
    if (!adapter.adapter)
        adapters_.erase(found);
    if (path == adapterPath_ && !usable) {
        // bluetoothd dropped the registrations with the adapter.
        qCWarning(lcBluez).noquote() << "The Bluetooth adapter" << path << "went away";
        dropRegistrations(false);
        adapterPath_.clear();
        lostDetail_ = detailAdapterRemoved;
    }
    reconcile();
}

void BluezServiceProvider::postStatus(GattAdvertisementStatus status, const QString &detail)
{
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
                if (self->status_ == status && self->statusDetail_ == detail)
                    return;
                self->status_ = status;
                self->statusDetail_ = detail;
                for (const auto &[token, handler] : self->handlers_)
                    handlers.push_back(handler);
            }
            for (const auto &handler : handlers)
                handler();
        },
        Qt::QueuedConnection);
}

} // namespace bluetooth
} // namespace scoriva
