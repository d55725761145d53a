// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluez_gatt_backend_linux.h"

#include "bluez_dbus_types_linux.h"

#include <QCoroDBus>
#include <QCoroTask>
#include <QCoroTimer>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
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

QCoro::Task<> findAdapter(QDBusConnection connection, BluezOptions options, QString serviceUuid,
                          GattCompletion<GattServiceProviderResult> done)
{
    GattServiceProviderResult result;
    result.error = GattCreationStatus::RadioNotAvailable;
    std::exception_ptr failure;
    try {
        // Like the platform's own creation, this always completes after the call returned, even
        // when the bus is not there at all.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!connection.isConnected()) {
            qCWarning(lcBluez).noquote()
                << "The system bus cannot be reached:" << connection.lastError().message();
        } else {
            const QDBusMessage call = QDBusMessage::createMethodCall(
                bluez::service, u"/"_s, bluez::objectManagerInterface, u"GetManagedObjects"_s);
            QDBusPendingCall pending = connection.asyncCall(call, options.callTimeoutMs);
            const QDBusMessage reply = co_await pending;
            if (isError(reply)) {
                qCWarning(lcBluez).noquote() << "BlueZ cannot be reached:" << describe(reply);
            } else {
                const auto objects =
                    qdbus_cast<bluez::ManagedObjects>(reply.arguments().value(0));
                for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
                    const bluez::InterfaceProperties &interfaces = it.value();
                    if (!interfaces.contains(bluez::adapterInterface) ||
                        !interfaces.contains(bluez::gattManagerInterface) ||
                        !interfaces.contains(bluez::advertisingManagerInterface))
                        continue;
                    const bool powered = interfaces.value(bluez::adapterInterface)
                                             .value(u"Powered"_s)
                                             .toBool();
                    result.error = GattCreationStatus::Success;
                    result.serviceProvider = std::make_shared<BluezServiceProvider>(
                        connection, it.key().path(), powered, serviceUuid, options);
                    break;
                }
                if (!result.serviceProvider)
                    qCWarning(lcBluez) << "No Bluetooth LE adapter that can act as a peripheral";
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    done(std::move(result), failure);
}

QCoro::Task<> requestApplicationRegistration(std::weak_ptr<BluezServiceProvider> weakProvider,
                                  QDBusConnection connection, QString adapterPath,
                                  QString applicationPath, int timeoutMs,
                                  std::function<void(bool)> finished)
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluez::service, adapterPath,
                                                       bluez::gattManagerInterface,
                                                       u"RegisterApplication"_s);
    call << QVariant::fromValue(QDBusObjectPath(applicationPath)) << QVariantMap();
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // bluetoothd reads the application's objects before it answers: this must not block.
    QDBusPendingCall pending = connection.asyncCall(call, timeoutMs);
    const QDBusMessage reply = co_await pending;
    if (isError(reply))
        qCWarning(lcBluez).noquote() << "BlueZ refused the GATT application:" << describe(reply);
    if (weakProvider.expired()) {
        if (!isError(reply))
            callWithoutWaiting(connection, adapterPath, bluez::gattManagerInterface,
                               u"UnregisterApplication"_s,
                               {QVariant::fromValue(QDBusObjectPath(applicationPath))});
    }
    finished(!isError(reply));
}

QCoro::Task<> requestAdvertisementRegistration(std::weak_ptr<BluezServiceProvider> weakProvider,
                                    QDBusConnection connection, QString adapterPath,
                                    QString advertisementPath, int timeoutMs,
                                    std::function<void(bool)> finished)
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluez::service, adapterPath,
                                                       bluez::advertisingManagerInterface,
                                                       u"RegisterAdvertisement"_s);
    call << QVariant::fromValue(QDBusObjectPath(advertisementPath)) << QVariantMap();
    QDBusPendingCall pending = connection.asyncCall(call, timeoutMs);
    const QDBusMessage reply = co_await pending;
    if (isError(reply))
        qCWarning(lcBluez).noquote() << "BlueZ refused the advertisement:" << describe(reply);
    if (weakProvider.expired()) {
        if (!isError(reply))
            callWithoutWaiting(connection, adapterPath, bluez::advertisingManagerInterface,
                               u"UnregisterAdvertisement"_s,
                               {QVariant::fromValue(QDBusObjectPath(advertisementPath))});
        co_return;
    }
    finished(!isError(reply));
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
    findAdapter(connection_, options_, QString::fromStdString(serviceUuid), std::move(done));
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
    const QByteArray bytes = message.arguments().value(0).toByteArray();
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

BluezServiceProvider::BluezServiceProvider(QDBusConnection connection, QString adapterPath,
                                           bool powered, QString serviceUuid, BluezOptions options)
    : connection_(std::move(connection)),
      adapterPath_(std::move(adapterPath)),
      powered_(powered),
      serviceUuid_(std::move(serviceUuid)),
      options_(std::move(options)),
      basePath_(options_.objectRoot + u"/s"_s + QString::number(++providerCount)),
      objects_(new BluezExportedObjects(basePath_, this))
{
    if (options_.localName.isEmpty())
        options_.localName = QSysInfo::machineHostName();
    if (!connection_.registerVirtualObject(basePath_, objects_, QDBusConnection::SubPath))
        qCWarning(lcBluez).noquote() << "Cannot export" << basePath_ << "on the system bus";
    connection_.connect(bluez::service, adapterPath_, bluez::propertiesInterface,
                        u"PropertiesChanged"_s, this,
                        SLOT(onAdapterPropertiesChanged(QString, QVariantMap, QStringList)));
    connection_.connect(bluez::service, u"/"_s, bluez::objectManagerInterface,
                        u"InterfacesRemoved"_s, this,
                        SLOT(onInterfacesRemoved(QDBusObjectPath, QStringList)));
}

BluezServiceProvider::~BluezServiceProvider()
{
    connection_.disconnect(bluez::service, adapterPath_, bluez::propertiesInterface,
                           u"PropertiesChanged"_s, this,
                           SLOT(onAdapterPropertiesChanged(QString, QVariantMap, QStringList)));
    connection_.disconnect(bluez::service, u"/"_s, bluez::objectManagerInterface,
                           u"InterfacesRemoved"_s, this,
                           SLOT(onInterfacesRemoved(QDBusObjectPath, QStringList)));
    advertisingWanted_ = false;
    unregisterAdvertisement();
    if (applicationRegistered_ && !adapterGone_)
        callWithoutWaiting(connection_, adapterPath_, bluez::gattManagerInterface,
                           u"UnregisterApplication"_s,
                           {QVariant::fromValue(QDBusObjectPath(objects_->applicationPath()))});
    connection_.unregisterObject(basePath_, QDBusConnection::UnregisterTree);
    delete objects_;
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
    std::weak_ptr<BluezServiceProvider> weakSelf = weak_from_this();
    requestApplicationRegistration(
        weakSelf, connection_, adapterPath_, objects_->applicationPath(), options_.callTimeoutMs,
        [weakSelf, done = std::move(done)](bool registered) {
            const auto self = weakSelf.lock();
            if (!self) {
                done({GattCreationStatus::OtherError, nullptr}, nullptr);
                return;
            }
            if (!registered) {
                self->characteristic_.reset();
                done({GattCreationStatus::OtherError, nullptr}, nullptr);
                return;
            }
            self->applicationRegistered_ = true;
            done({GattCreationStatus::Success, self->characteristic_}, nullptr);
        });
}

GattAdvertisementStatus BluezServiceProvider::AdvertisementStatus()
{
    std::lock_guard lock(mutex_);
    return status_;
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
    if (!powered_ || adapterGone_) {
        qCWarning(lcBluez) << "The Bluetooth adapter is off or gone: cannot advertise";
        postStatus(GattAdvertisementStatus::Aborted);
        return;
    }
    registerAdvertisement();
}

void BluezServiceProvider::StopAdvertising()
{
    advertisingWanted_ = false;
    unregisterAdvertisement();
    postStatus(GattAdvertisementStatus::Stopped);
}

void BluezServiceProvider::registerAdvertisement()
{
    if (advertisementRegistering_ || advertisementRegistered_)
        return;
    advertisementRegistering_ = true;
    std::weak_ptr<BluezServiceProvider> weakSelf = weak_from_this();
    requestAdvertisementRegistration(
        weakSelf, connection_, adapterPath_, objects_->advertisementPath(), options_.callTimeoutMs,
        [weakSelf](bool registered) {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            self->advertisementRegistering_ = false;
            if (registered)
                self->advertisementRegistered_ = true;
            if (!self->advertisingWanted_) {
                // Stopped while the registration ran.
                self->unregisterAdvertisement();
                return;
            }
            if (registered && self->powered_ && !self->adapterGone_)
                self->setStatus(GattAdvertisementStatus::Started);
            else
                self->setStatus(GattAdvertisementStatus::Aborted);
        });
}

void BluezServiceProvider::unregisterAdvertisement()
{
    if (!advertisementRegistered_)
        return;
    advertisementRegistered_ = false;
    if (!adapterGone_)
        callWithoutWaiting(connection_, adapterPath_, bluez::advertisingManagerInterface,
                           u"UnregisterAdvertisement"_s,
                           {QVariant::fromValue(QDBusObjectPath(objects_->advertisementPath()))});
}

void BluezServiceProvider::advertisementReleased()
{
    advertisementRegistered_ = false;
    if (advertisingWanted_)
        setStatus(GattAdvertisementStatus::Stopped);
}

void BluezServiceProvider::onAdapterPropertiesChanged(const QString &interface,
                                                      const QVariantMap &changed,
                                                      const QStringList &)
{
    if (interface != bluez::adapterInterface || !changed.contains(u"Powered"_s))
        return;
    const bool powered = changed.value(u"Powered"_s).toBool();
    if (powered == powered_)
        return;
    powered_ = powered;
    if (!advertisingWanted_)
        return;
    if (!powered) {
        setStatus(GattAdvertisementStatus::Aborted);
        return;
    }
    // Switched on again: advertise afresh.
    unregisterAdvertisement();
    registerAdvertisement();
}

void BluezServiceProvider::onInterfacesRemoved(const QDBusObjectPath &path,
                                               const QStringList &interfaces)
{
    if (path.path() != adapterPath_ || !interfaces.contains(bluez::adapterInterface))
        return;
    adapterGone_ = true;
    advertisementRegistered_ = false;
    applicationRegistered_ = false;
    if (advertisingWanted_)
        setStatus(GattAdvertisementStatus::Aborted);
}

void BluezServiceProvider::postStatus(GattAdvertisementStatus status)
{
    std::weak_ptr<BluezServiceProvider> weakSelf = weak_from_this();
    QMetaObject::invokeMethod(
        this,
        [weakSelf, status] {
            if (const auto self = weakSelf.lock())
                self->setStatus(status);
        },
        Qt::QueuedConnection);
}

void BluezServiceProvider::setStatus(GattAdvertisementStatus status)
{
    std::vector<AdvertisementStatusHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        for (const auto &[token, handler] : handlers_)
            handlers.push_back(handler);
    }
    for (const auto &handler : handlers)
        handler();
}

} // namespace bluetooth
} // namespace scoriva
