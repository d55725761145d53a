// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "fake_bluez.h"

#include <QCoroDBus>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace scoriva::test {

namespace {
// Local aliases for the two manager interface names, used both in the adapter's managed objects
// and in handleMessage's dispatch.
const QString gattManager = bluez::gattManagerInterface;
const QString advertisingManager = bluez::advertisingManagerInterface;
} // namespace

// The connection is opened under the fixed name "fake-bluez", which the destructor uses again to
// disconnect it. The bluez types are registered first so that ManagedObjects and the other bluez
// types can be marshalled on every later call.
FakeBluez::FakeBluez(const QString &address, QObject *parent)
    : QDBusVirtualObject(parent),
      _connection(QDBusConnection::connectToBus(address, u"fake-bluez"_s))
{
    bluez::registerDBusTypes();
    _owners.setConnection(_connection);
    // Only unregistration is watched. An owner is added once it holds a registration. When it
    // leaves the bus, the registrations it owns are dropped without any Unregister call, and it
    // stops being watched.
    _owners.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&_owners, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString &owner) {
        if (application && application->owner == owner)
            application.reset();
        if (advertisement && advertisement->owner == owner)
            advertisement.reset();
        _owners.removeWatchedService(owner);
    });
    // _ready is true only when all three steps succeed, and the && chain stops at the first
    // failure. SubPath makes every path below "/" reach handleMessage, including adapterPath and
    // any unknown path.
    _ready = _connection.isConnected() &&
             _connection.registerVirtualObject(u"/"_s, this, QDBusConnection::SubPath) &&
             _connection.registerService(bluez::service);
}

FakeBluez::~FakeBluez()
{
    // Undoes the constructor in reverse: gives up the name, removes the object tree, then closes
    // the named connection so a later instance opens a fresh one under the same name.
    _connection.unregisterService(bluez::service);
    _connection.unregisterObject(u"/"_s, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(u"fake-bluez"_s);
}

QVariantMap FakeBluez::adapterProperties() const
{
    // Powered is read from the public field. Setting the field directly changes later GetAll and
    // Get answers but sends no PropertiesChanged; setPowered does both.
    return {{u"Address"_s, u"00:1A:7D:DA:71:13"_s},
            {u"Name"_s, u"scorer-pc"_s},
            {u"Alias"_s, u"scorer-pc"_s},
            {u"Powered"_s, powered}};
}

// Builds the answer to GetManagedObjects on "/". It holds one entry for the adapter path with its
// three interfaces, or an empty map once adapterPresent is false.
bluez::ManagedObjects FakeBluez::managedObjects() const
{
    bluez::ManagedObjects objects;
    if (adapterPresent) {
        objects.insert(QDBusObjectPath(adapterPath),
                       {{bluez::adapterInterface, adapterProperties()},
                        {gattManager, QVariantMap()},
                        {advertisingManager,
                         QVariantMap{{u"ActiveInstances"_s, QVariant::fromValue(uchar(0))},
                                     {u"SupportedInstances"_s, QVariant::fromValue(uchar(5))}}}});
    }
    return objects;
}

// The field is updated first so the signal and any later Get agree. The signal is sent on every
// call, even when the value does not change, with an empty list of invalidated properties.
void FakeBluez::setPowered(bool on)
{
    powered = on;
    QDBusMessage signal = QDBusMessage::createSignal(adapterPath, bluez::propertiesInterface,
                                                     u"PropertiesChanged"_s);
    signal << bluez::adapterInterface << QVariantMap{{u"Powered"_s, on}} << QStringList();
    _connection.send(signal);
}

// Clears both registrations without sending Release to their owners, then announces from "/" that
// all three adapter interfaces are gone. From then on handleMessage answers calls to the adapter
// path with UnknownObject.
void FakeBluez::removeAdapter()
{
    adapterPresent = false;
    application.reset();
    advertisement.reset();
    QDBusMessage signal = QDBusMessage::createSignal(u"/"_s, bluez::objectManagerInterface,
                                                     u"InterfacesRemoved"_s);
    signal << QVariant::fromValue(QDBusObjectPath(adapterPath))
           << QStringList{bluez::adapterInterface, gattManager, advertisingManager};
    _connection.send(signal);
}

void FakeBluez::releaseAdvertisement()
{
    if (!advertisement)
        return;
    // The call is built before reset() because it reads the owner and path from the advertisement
    // that reset() destroys. Clearing before sending means the registration is already gone when
    // the program handles Release. It is sent with send(), so no reply is waited for.
    const QDBusMessage call = QDBusMessage::createMethodCall(
        advertisement->owner, advertisement->path, bluez::advertisementInterface, u"Release"_s);
    advertisement.reset();
    _connection.send(call);
}

void FakeBluez::releaseAdapterQueries()
{
    holdAdapterQueries = false;
    // std::exchange empties _heldQueries before any reply goes out. Each reply carries
    // managedObjects() as it is now, not as it was when the query arrived: hold a query, call
    // removeAdapter(), then release, and the reply is an empty map.
    const QList<QDBusMessage> held = std::exchange(_heldQueries, {});
    for (const QDBusMessage &message : held)
        _connection.send(message.createReply(QVariant::fromValue(managedObjects())));
}

QDBusPendingCall FakeBluez::phoneWrite(const QByteArray &bytes, bool expectReply)
{
    // With nothing registered, the call goes to an empty destination at "/" and reaches no
    // registered characteristic. The arguments follow WriteValue: the value bytes, then an options
    // map with a device path, an LE link and an MTU of 185.
    QDBusMessage call = QDBusMessage::createMethodCall(
        application ? application->owner : QString(),
        application ? application->characteristicPath : u"/"_s,
        bluez::gattCharacteristicInterface, u"WriteValue"_s);
    call << bytes
         << QVariantMap{{u"device"_s, QVariant::fromValue(QDBusObjectPath(
                                          u"/org/bluez/hci0/dev_4C_57_CA_11_22_33"_s))},
                        {u"link"_s, u"LE"_s},
                        {u"mtu"_s, QVariant::fromValue(quint16(185))}};
    // With expectReply, the pending call carries the program's real answer. Otherwise the call is
    // only sent and an already completed call holding an empty QDBusMessage is returned, so
    // callers can handle both cases the same way.
    if (expectReply)
        return _connection.asyncCall(call);
    _connection.send(call);
    return QDBusPendingCall::fromCompletedCall(QDBusMessage());
}

bool FakeBluez::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    const QString path = message.path();
    const QString interface = message.interface();
    const QString member = message.member();
    const QVariantList args = message.arguments();
    // The reply lambda sends on the connection the message came in on and returns true, so each
    // branch can answer and report the message handled in one statement.
    QDBusConnection bus(connection);
    const auto reply = [&](const QDBusMessage &answer) {
        bus.send(answer);
        return true;
    };

    // Returning false means this object does not answer introspection itself.
    if (interface == bluez::introspectableInterface)
        return false;
    // This is answered even after removeAdapter(), with an empty map. While holdAdapterQueries is
    // set, the message itself is kept so releaseAdapterQueries() can build its reply later;
    // returning true stops any other answer meanwhile.
    if (path == u"/" && interface == bluez::objectManagerInterface && member == u"GetManagedObjects") {
        if (holdAdapterQueries) {
            _heldQueries << message;
            return true;
        }
        return reply(message.createReply(QVariant::fromValue(managedObjects())));
    }

    // Every path except the adapter's, and the adapter's own path once removed, is unknown. The
    // checks below therefore see only adapter calls.
    if (path != adapterPath || !adapterPresent)
        return reply(message.createErrorReply(QDBusError::UnknownObject, u"No such object."_s));

    if (interface == bluez::propertiesInterface && member == u"GetAll")
        return reply(message.createReply(QVariant::fromValue(adapterProperties())));
    // Get's arguments are the interface and the property name. Only the name is used, and an
    // unknown name is answered with an invalid QVariant wrapped in a QDBusVariant.
    if (interface == bluez::propertiesInterface && member == u"Get" && args.size() == 2)
        return reply(message.createReply(
            QVariant::fromValue(QDBusVariant(adapterProperties().value(args.at(1).toString())))));
    // Only Powered can be set. Set of any other property, or with the wrong argument count, falls
    // through to UnknownMethod. The new value arrives wrapped in a QDBusVariant.
    if (interface == bluez::propertiesInterface && member == u"Set" && args.size() == 3 &&
        args.at(1).toString() == u"Powered") {
        setPowered(qvariant_cast<QDBusVariant>(args.at(2)).variant().toBool());
        return reply(message.createReply());
    }

    // The coroutine sends its own reply once it has read the application's objects, so true is
    // returned now and handleMessage does not answer.
    if (interface == gattManager && member == u"RegisterApplication") {
        registerApplication(message);
        return true;
    }
    if (interface == gattManager && member == u"UnregisterApplication") {
        const QString path = qvariant_cast<QDBusObjectPath>(args.value(0)).path();
        // Only the sender that registered, naming the same path, may unregister. Anything else
        // gets DoesNotExist and leaves the counters unchanged.
        if (!application || application->owner != message.service() || application->path != path)
            return reply(message.createErrorReply(u"org.bluez.Error.DoesNotExist"_s,
                                                  u"Does Not Exist"_s));
        application.reset();
        ++applicationUnregistrations;
        return reply(message.createReply());
    }
    if (interface == advertisingManager && member == u"RegisterAdvertisement") {
        registerAdvertisement(message);
        return true;
    }
    if (interface == advertisingManager && member == u"UnregisterAdvertisement") {
        const QString path = qvariant_cast<QDBusObjectPath>(args.value(0)).path();
        if (!advertisement || advertisement->owner != message.service() ||
            advertisement->path != path)
            return reply(message.createErrorReply(u"org.bluez.Error.DoesNotExist"_s,
                                                  u"Does Not Exist"_s));
        advertisement.reset();
        ++advertisementUnregistrations;
        return reply(message.createReply());
    }
    return reply(message.createErrorReply(QDBusError::UnknownMethod, u"Unknown method."_s));
}

QCoro::Task<> FakeBluez::registerApplication(QDBusMessage message)
{
    // self detects the object being destroyed while the coroutine waits. bus is a copy, so the
    // coroutine does not reach through this for the connection. The message is taken by value so
    // it lives in the coroutine frame across the await.
    QPointer<FakeBluez> self(this);
    QDBusConnection bus = _connection;
    const QString owner = message.service();
    const QString path = qvariant_cast<QDBusObjectPath>(message.arguments().value(0)).path();
    // Only the same owner and path count as a repeat. A registration from another owner or path
    // goes ahead and, if it succeeds, replaces the stored application.
    if (application && application->owner == owner && application->path == path) {
        bus.send(message.createErrorReply(u"org.bluez.Error.AlreadyExists"_s, u"Already Exists"_s));
        co_return;
    }
    // Read the application's objects, as bluetoothd does before it answers.
    QDBusPendingCall pending = bus.asyncCall(QDBusMessage::createMethodCall(
        owner, path, bluez::objectManagerInterface, u"GetManagedObjects"_s));
    const QDBusMessage objectsReply = co_await pending;
    // If the object has been destroyed, nothing is touched after the await, and the caller gets no
    // reply from here.
    if (!self)
        co_return;
    // Any answer that is not a normal reply, such as an error, fails the registration.
    if (objectsReply.type() != QDBusMessage::ReplyMessage) {
        bus.send(message.createErrorReply(u"org.bluez.Error.Failed"_s, u"No object received"_s));
        co_return;
    }
    const auto objects = qdbus_cast<bluez::ManagedObjects>(objectsReply.arguments().value(0));
    Application found;
    found.owner = owner;
    found.path = path;
    // Objects are scanned in map order and each match overwrites the last. With several services
    // or characteristics, the last one in that order wins.
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (it->contains(bluez::gattServiceInterface)) {
            const QVariantMap service = it->value(bluez::gattServiceInterface);
            found.serviceUuid = service.value(u"UUID"_s).toString();
            found.primary = service.value(u"Primary"_s).toBool();
        }
        if (it->contains(bluez::gattCharacteristicInterface)) {
            const QVariantMap characteristic = it->value(bluez::gattCharacteristicInterface);
            found.characteristicPath = it.key().path();
            found.characteristicUuid = characteristic.value(u"UUID"_s).toString();
            found.characteristicService =
                qvariant_cast<QDBusObjectPath>(characteristic.value(u"Service"_s)).path();
            found.flags = characteristic.value(u"Flags"_s).toStringList();
        }
    }
    // Both a service UUID and a characteristic path must have been found; an empty UUID counts as
    // no service.
    if (found.serviceUuid.isEmpty() || found.characteristicPath.isEmpty()) {
        bus.send(message.createErrorReply(u"org.bluez.Error.Failed"_s,
                                          u"No valid service object found"_s));
        co_return;
    }
    // The refusal is checked only after the objects were read. A refused registration therefore
    // still sees the GetManagedObjects call, and an invalid one gets Failed rather than the
    // refusal.
    if (!refuseApplication.isEmpty()) {
        bus.send(message.createErrorReply(refuseApplication, u"Failed to register application"_s));
        co_return;
    }
    // The registration is stored and its owner watched before replying, so a test woken by the
    // reply already sees application set. The signal comes last.
    application = found;
    _owners.addWatchedService(owner);
    ++applicationRegistrations;
    bus.send(message.createReply());
    Q_EMIT applicationRegistered();
}

QCoro::Task<> FakeBluez::registerAdvertisement(QDBusMessage message)
{
    QPointer<FakeBluez> self(this);
    QDBusConnection bus = _connection;
    const QString owner = message.service();
    const QString path = qvariant_cast<QDBusObjectPath>(message.arguments().value(0)).path();
    // Same duplicate rule as registerApplication: only the same owner and path get AlreadyExists.
    if (advertisement && advertisement->owner == owner && advertisement->path == path) {
        bus.send(message.createErrorReply(u"org.bluez.Error.AlreadyExists"_s, u"Already Exists"_s));
        co_return;
    }
    // GetAll asks for the advertisement interface only. The reply's first argument is stored as
    // the advertisement's properties without checking any of them.
    QDBusMessage getAll = QDBusMessage::createMethodCall(owner, path, bluez::propertiesInterface,
                                                         u"GetAll"_s);
    getAll << bluez::advertisementInterface;
    QDBusPendingCall pending = bus.asyncCall(getAll);
    const QDBusMessage propertiesReply = co_await pending;
    if (!self)
        co_return;
    if (propertiesReply.type() != QDBusMessage::ReplyMessage) {
        bus.send(message.createErrorReply(u"org.bluez.Error.Failed"_s,
                                          u"Failed to parse advertisement."_s));
        co_return;
    }
    // As with applications, the refusal comes after the properties were read, so a failed read
    // reports Failed instead of the refusal.
    if (!refuseAdvertisement.isEmpty()) {
        bus.send(message.createErrorReply(refuseAdvertisement, u"Maximum advertisements reached"_s));
        co_return;
    }
    advertisement = Advertisement{owner, path,
                                  qdbus_cast<QVariantMap>(propertiesReply.arguments().value(0))};
    _owners.addWatchedService(owner);
    ++advertisementRegistrations;
    bus.send(message.createReply());
    Q_EMIT advertisementRegistered();
}

// An empty string adds no introspection data.
QString FakeBluez::introspect(const QString &) const
{
    return QString();
}

} // namespace scoriva::test
