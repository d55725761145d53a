// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "fake_bluez.h"

#include <QCoroDBus>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace scoriva::test {

namespace {
const QString gattManager = bluez::gattManagerInterface;
const QString advertisingManager = bluez::advertisingManagerInterface;
} // namespace

// The connection starts as a placeholder name that never connected, so _connection can be used
// before join replaces it. Types are registered first because calls can arrive as soon as join
// takes the service name.
FakeBluez::FakeBluez(const QString &address, QObject *parent)
    : QDBusVirtualObject(parent), _address(address), _connection(u"fake-bluez-none"_s)
{
    bluez::registerDBusTypes();
    // Only departures matter. When a registrant's unique name leaves the bus, its application and
    // advertisement are dropped, as bluetoothd does, and the watch on that name ends.
    _owners.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&_owners, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString &owner) {
        if (application && application->owner == owner)
            application.reset();
        if (advertisement && advertisement->owner == owner)
            advertisement.reset();
        _owners.removeWatchedService(owner);
    });
    // Records only the first join. rejoinBus returns its own result and leaves _ready as it was.
    _ready = join();
}

FakeBluez::~FakeBluez()
{
    // The destructor leaves as a crash would: no InterfacesRemoved or Release is sent, the object
    // and name are just unregistered and the connection closed.
    if (_onBus)
        leaveBus(false);
}

// Each join opens a new connection under a name never used before in the process, since
// connectToBus with a name already in use hands back the existing connection. Example: a fake
// joins as "fake-bluez-1" and rejoins as "fake-bluez-2"; a second fake created next gets
// "fake-bluez-3".
bool FakeBluez::join()
{
    // A name of its own for every connection of every fake in the process.
    static int incarnations = 0;
    ++_incarnation;
    const QString name = u"fake-bluez-"_s + QString::number(++incarnations);
    _connection = QDBusConnection::connectToBus(_address, name);
    _owners.setConnection(_connection);
    // The chain stops at the first failure, so _onBus is true only when all three steps succeed.
    // The virtual object at "/" with SubPath receives calls on every path below it, such as
    // /org/bluez/hci0, through handleMessage.
    _onBus = _connection.isConnected() &&
             _connection.registerVirtualObject(u"/"_s, this, QDBusConnection::SubPath) &&
             _connection.registerService(bluez::service);
    return _onBus;
}

bool FakeBluez::rejoinBus()
{
    // Returns false without doing anything while still on the bus. After a crash the adapters map
    // is untouched, so the new connection offers the same adapters.
    return !_onBus && join();
}

void FakeBluez::leaveBus(bool clean)
{
    if (!_onBus)
        return;
    if (clean) {
        // As bluetoothd does when stopped: its adapters go (releasing their advertisements),
        // then it leaves.
        const QMap<QString, Adapter> kept = adapters;
        for (const QString &path : kept.keys())
            removeAdapter(path);
        adapters = kept;
        // Makes sure the InterfacesRemoved signals and Release calls just sent reach the bus
        // daemon before the connection below is closed.
        flush();
    }
    // Registrations are forgotten in both modes. In the crash path no Release is sent, so the
    // program sees only the name vanish.
    application.reset();
    advertisement.reset();
    // Every link goes with bluetoothd.
    connectedDevices.clear();
    // Ending every watch means a program that registers on the next connection starts with a fresh
    // watch.
    for (const QString &owner : _owners.watchedServices())
        _owners.removeWatchedService(owner);
    // Queries held for an answer get none: the caller sees the connection go.
    _heldQueries.clear();
    // The name is read before _connection is replaced, because disconnectFromBus needs it to close
    // this particular connection.
    const QString name = _connection.name();
    _connection.unregisterService(bluez::service);
    _connection.unregisterObject(u"/"_s, QDBusConnection::UnregisterTree);
    // Later sends while off the bus go to a connection that never connected, so they reach no bus.
    _connection = QDBusConnection(u"fake-bluez-none"_s);
    _owners.setConnection(_connection);
    QDBusConnection::disconnectFromBus(name);
    _onBus = false;
}

// A blocking call whose reply is ignored. GetId changes nothing on the daemon.
void FakeBluez::flush()
{
    // The daemon answers in order: once this is answered, everything before it was taken.
    _connection.call(QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s,
                                                    u"/org/freedesktop/DBus"_s,
                                                    u"org.freedesktop.DBus"_s, u"GetId"_s));
}

QVariantMap FakeBluez::adapterProperties(const QString &path) const
{
    // The Address ends with the last character of the path. "/org/bluez/hci0" gives the section
    // "hci0", right(1) gives "0", and that is appended to the fixed prefix. An unknown path reads
    // Powered true, from a default FakeAdapter.
    const QString index = path.section(u'/', -1);
    return {{u"Address"_s, QString(u"00:1A:7D:DA:71:1"_s + index.right(1))},
            {u"Name"_s, u"scorer-pc"_s},
            {u"Alias"_s, u"scorer-pc"_s},
            {u"Powered"_s, adapters.value(path).powered}};
}

bluez::InterfaceProperties FakeBluez::adapterInterfaces(const QString &path) const
{
    // Every adapter has Adapter1 and GattManager1. LEAdvertisingManager1 is added only when
    // canAdvertise is set, with instance counts sent as bytes (uchar), as D-Bus 'y'.
    bluez::InterfaceProperties interfaces{{bluez::adapterInterface, adapterProperties(path)},
                                          {gattManager, QVariantMap()}};
    if (adapters.value(path).canAdvertise)
        interfaces.insert(advertisingManager,
                          QVariantMap{{u"ActiveInstances"_s, QVariant::fromValue(uchar(0))},
                                      {u"SupportedInstances"_s, QVariant::fromValue(uchar(5))}});
    return interfaces;
}

// The reply to GetManagedObjects: each adapter, then each device from deviceObjects, keyed by
// object path.
bluez::ManagedObjects FakeBluez::managedObjects() const
{
    bluez::ManagedObjects objects;
    for (auto it = adapters.cbegin(); it != adapters.cend(); ++it)
        objects.insert(QDBusObjectPath(it.key()), adapterInterfaces(it.key()));
    // The devices the adapters know, as bluetoothd lists them: not adapters.
    for (const QString &device : deviceObjects())
        objects.insert(QDBusObjectPath(device), deviceInterfaces(device));
    return objects;
}

QStringList FakeBluez::deviceObjects() const
{
    QStringList devices;
    // The phone's path is rebased onto each adapter: phonePath.mid(adapterPath.size()) is
    // "/dev_...", so adapter "/org/bluez/hci1" yields "/org/bluez/hci1/dev_...".
    for (const QString &adapter : adapters.keys())
        devices << adapter + phonePath.mid(adapterPath.size());
    // Connected devices outside that pattern are appended once, so a device that only connected is
    // listed too.
    for (const QString &device : connectedDevices) {
        if (!devices.contains(device))
            devices << device;
    }
    return devices;
}

bluez::InterfaceProperties FakeBluez::deviceInterfaces(const QString &path) const
{
    return {{bluez::deviceInterface,
             QVariantMap{{u"Address"_s, path.section(u'/', -1).mid(4).replace(u'_', u':')},
                         {u"Adapter"_s, QVariant::fromValue(QDBusObjectPath(path.section(u'/', 0, -2)))},
                         {u"Connected"_s, connectedDevices.contains(path)}}}};
}

void FakeBluez::connectDevice(const QString &path)
{
    // Read before the path joins connectedDevices, because afterwards deviceObjects would always
    // contain it and the new-device branch could never run.
    const bool known = deviceObjects().contains(path);
    if (!connectedDevices.contains(path))
        connectedDevices << path;
    // The controller stops advertising when a central connects.
    if (advertisement && advertisement->adapter == path.section(u'/', 0, -2))
        advertisement->active = false;
    // An unseen device appears through InterfacesAdded already showing Connected true, since its
    // path is now in connectedDevices. A known one gets PropertiesChanged with an empty
    // invalidated list.
    if (!known) {
        QDBusMessage signal = QDBusMessage::createSignal(u"/"_s, bluez::objectManagerInterface,
                                                         u"InterfacesAdded"_s);
        signal << QVariant::fromValue(QDBusObjectPath(path))
               << QVariant::fromValue(deviceInterfaces(path));
        _connection.send(signal);
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(path, bluez::propertiesInterface, u"PropertiesChanged"_s);
    signal << bluez::deviceInterface << QVariantMap{{u"Connected"_s, true}} << QStringList();
    _connection.send(signal);
}

void FakeBluez::disconnectDevice(const QString &path)
{
    // A device that was not connected gets no signal, so a repeated disconnect emits nothing. The
    // device object stays listed.
    if (!connectedDevices.removeOne(path))
        return;
    // Advertising stays stopped, as seen on the receivers' Raspberry Pis.
    QDBusMessage signal =
        QDBusMessage::createSignal(path, bluez::propertiesInterface, u"PropertiesChanged"_s);
    signal << bluez::deviceInterface << QVariantMap{{u"Connected"_s, false}} << QStringList();
    _connection.send(signal);
}

void FakeBluez::removeDevice(const QString &path)
{
    if (!deviceObjects().contains(path))
        return;
    // Dropping the path ends its link. A device outside the phone pattern also leaves
    // deviceObjects this way. The phone's rebased path is still listed while its adapter exists.
    connectedDevices.removeOne(path);
    QDBusMessage signal = QDBusMessage::createSignal(u"/"_s, bluez::objectManagerInterface,
                                                     u"InterfacesRemoved"_s);
    signal << QVariant::fromValue(QDBusObjectPath(path)) << QStringList{bluez::deviceInterface};
    _connection.send(signal);
}

void FakeBluez::setPowered(bool on, const QString &path)
{
    // Unknown paths are ignored silently. A known adapter signals Powered even when the value does
    // not change.
    if (!adapters.contains(path))
        return;
    adapters[path].powered = on;
    QDBusMessage signal =
        QDBusMessage::createSignal(path, bluez::propertiesInterface, u"PropertiesChanged"_s);
    signal << bluez::adapterInterface << QVariantMap{{u"Powered"_s, on}} << QStringList();
    _connection.send(signal);
}

void FakeBluez::removeAdapter(const QString &path)
{
    // Order matters. Devices go and the advertisement is released while the adapter still exists.
    // The interface list is read before the map entry is erased, because adapterInterfaces looks
    // up canAdvertise there.
    if (!adapters.contains(path))
        return;
    // bluetoothd removes the devices of an adapter that goes (their links end),
    for (const QString &device : deviceObjects()) {
        if (device.startsWith(path + u'/'))
            removeDevice(device);
    }
    // releases its advertisements, and forgets its applications.
    if (advertisement && advertisement->adapter == path)
        releaseAdvertisement();
    if (application && application->adapter == path)
        application.reset();
    const QStringList interfaces = adapterInterfaces(path).keys();
    adapters.remove(path);
    QDBusMessage signal = QDBusMessage::createSignal(u"/"_s, bluez::objectManagerInterface,
                                                     u"InterfacesRemoved"_s);
    signal << QVariant::fromValue(QDBusObjectPath(path)) << interfaces;
    _connection.send(signal);
}

void FakeBluez::addAdapter(const QString &path, Adapter adapter)
{
    // An existing entry at the same path is replaced, and InterfacesAdded is still sent.
    adapters.insert(path, adapter);
    QDBusMessage signal = QDBusMessage::createSignal(u"/"_s, bluez::objectManagerInterface,
                                                     u"InterfacesAdded"_s);
    signal << QVariant::fromValue(QDBusObjectPath(path))
           << QVariant::fromValue(adapterInterfaces(path));
    _connection.send(signal);
}

void FakeBluez::releaseAdvertisement()
{
    if (!advertisement)
        return;
    // Release goes to the registrant's unique name at its advertisement path, with auto-start off
    // so the bus does not try to start a service for it.
    QDBusMessage call = QDBusMessage::createMethodCall(
        advertisement->owner, advertisement->path, bluez::advertisementInterface, u"Release"_s);
    call.setAutoStartService(false);
    // The record is cleared before sending, so the state is the same whatever the program answers.
    advertisement.reset();
    // bluetoothd sends Release without waiting for an answer.
    _connection.send(call);
}

void FakeBluez::releaseAdapterQueries()
{
    holdAdapterQueries = false;
    // The list is emptied before answering. Each answer is built now, so it shows the adapters as
    // they are at release, not as they were when the query came.
    const QList<QDBusMessage> held = std::exchange(_heldQueries, {});
    for (const QDBusMessage &message : held)
        _connection.send(message.createReply(QVariant::fromValue(managedObjects())));
}

QDBusPendingCall FakeBluez::phoneWrite(const QByteArray &bytes, bool expectReply, quint16 offset)
{
    // Addressed to the registered application's owner and characteristic path. With no
    // application, the destination is empty and the path "/".
    QDBusMessage call = QDBusMessage::createMethodCall(
        application ? application->owner : QString(),
        application ? application->characteristicPath : u"/"_s,
        bluez::gattCharacteristicInterface, u"WriteValue"_s);
    QVariantMap options{
        {u"device"_s, QVariant::fromValue(QDBusObjectPath(u"/org/bluez/hci0/dev_4C_57_CA_11_22_33"_s))},
        {u"link"_s, u"LE"_s},
        {u"mtu"_s, QVariant::fromValue(quint16(23))}};
    // As bluetoothd: the offset only when it is not zero.
    if (offset != 0)
        options.insert(u"offset"_s, QVariant::fromValue(offset));
    // The bytes go as a byte array, the options as a map of variants, the two arguments of
    // WriteValue.
    call << bytes << options;
    // Without expectReply the call is sent with no wait. A pending call built from an empty,
    // already completed message is returned, so callers get the same type either way.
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
    QDBusConnection bus(connection);
    // Answers go out on the connection the call came in on. The lambda returns true so each branch
    // can return its result directly.
    const auto reply = [&](const QDBusMessage &answer) {
        bus.send(answer);
        return true;
    };

    // Returning false marks introspection as not handled here.
    if (interface == bluez::introspectableInterface)
        return false;
    if (path == u"/" && interface == bluez::objectManagerInterface && member == u"GetManagedObjects") {
        // Every GetManagedObjects on "/" is counted, whether refused, held or answered. Refusal is
        // checked before holding, so it wins.
        ++adapterQueries;
        if (!refuseAdapterQueries.isEmpty())
            return reply(message.createErrorReply(refuseAdapterQueries, u"Rejected send message"_s));
        if (holdAdapterQueries) {
            // The call is kept to be answered by releaseAdapterQueries. Returning true leaves it
            // without a reply for now.
            _heldQueries << message;
            return true;
        }
        return reply(message.createReply(QVariant::fromValue(managedObjects())));
    }

    // Every other call must target an adapter. Device paths and unknown paths get UnknownObject.
    if (!adapters.contains(path))
        return reply(message.createErrorReply(QDBusError::UnknownObject, u"No such object."_s));

    if (interface == bluez::propertiesInterface && member == u"GetAll")
        return reply(message.createReply(QVariant::fromValue(adapterProperties(path))));
    // Get looks up the property named by the second argument. The interface argument is not
    // checked, here or in GetAll and Set.
    if (interface == bluez::propertiesInterface && member == u"Get" && args.size() == 2)
        return reply(message.createReply(
            QVariant::fromValue(QDBusVariant(adapterProperties(path).value(args.at(1).toString())))));
    // Only Powered can be set. Set on any other property falls through to UnknownMethod.
    if (interface == bluez::propertiesInterface && member == u"Set" && args.size() == 3 &&
        args.at(1).toString() == u"Powered") {
        setPowered(qvariant_cast<QDBusVariant>(args.at(2)).variant().toBool(), path);
        return reply(message.createReply());
    }

    if (interface == gattManager && member == u"RegisterApplication") {
        // Counted on arrival. The coroutine replies by itself after its own round trips, so
        // returning true leaves the call pending. Its task is not kept.
        ++applicationRequests;
        registerApplication(message);
        return true;
    }
    if (interface == gattManager && member == u"UnregisterApplication") {
        const QString appPath = qvariant_cast<QDBusObjectPath>(args.value(0)).path();
        // Unregistering succeeds only when the sender, the application path and the adapter all
        // match the stored registration.
        if (!application || application->owner != message.service() ||
            application->path != appPath || application->adapter != path)
            return reply(message.createErrorReply(u"org.bluez.Error.DoesNotExist"_s,
                                                  u"Does Not Exist"_s));
        application.reset();
        ++applicationUnregistrations;
        return reply(message.createReply());
    }
    // Without canAdvertise the whole interface is missing, so every advertising method gets
    // UnknownInterface before its member is looked at.
    if (interface == advertisingManager && !adapters.value(path).canAdvertise)
        return reply(message.createErrorReply(QDBusError::UnknownInterface, u"No such interface."_s));
    if (interface == advertisingManager && member == u"RegisterAdvertisement") {
        registerAdvertisement(message);
        return true;
    }
    if (interface == advertisingManager && member == u"UnregisterAdvertisement") {
        const QString advertisementPath = qvariant_cast<QDBusObjectPath>(args.value(0)).path();
        if (!advertisement || advertisement->owner != message.service() ||
            advertisement->path != advertisementPath || advertisement->adapter != path)
            return reply(message.createErrorReply(u"org.bluez.Error.DoesNotExist"_s,
                                                  u"Does Not Exist"_s));
        advertisement.reset();
        ++advertisementUnregistrations;
        return reply(message.createReply());
    }
    // Any other call on an adapter path.
    return reply(message.createErrorReply(QDBusError::UnknownMethod, u"Unknown method."_s));
}

QCoro::Task<> FakeBluez::registerApplication(QDBusMessage message)
{
    // The message and connection are copies held in the coroutine frame across suspensions. self
    // turns null if the fake is destroyed while waiting, and every resume checks it before
    // touching members.
    QPointer<FakeBluez> self(this);
    QDBusConnection bus = _connection;
    const QString owner = message.service();
    const QString adapter = message.path();
    const QString path = qvariant_cast<QDBusObjectPath>(message.arguments().value(0)).path();
    // Only the same owner and path is refused. A registration from another owner or path goes on
    // and later replaces the stored one.
    if (application && application->owner == owner && application->path == path) {
        bus.send(message.createErrorReply(u"org.bluez.Error.AlreadyExists"_s, u"Already Exists"_s));
        co_return;
    }
    const auto fail = [&](const QString &text) {
        bus.send(message.createErrorReply(u"org.bluez.Error.Failed"_s, text));
    };
    // Read the application's objects, as bluetoothd does before it answers.
    QDBusPendingCall pending = bus.asyncCall(QDBusMessage::createMethodCall(
        owner, path, bluez::objectManagerInterface, u"GetManagedObjects"_s));
    const QDBusMessage objectsReply = co_await pending;
    if (!self)
        co_return;
    if (objectsReply.type() != QDBusMessage::ReplyMessage) {
        fail(u"No object received"_s);
        co_return;
    }
    const auto objects = qdbus_cast<bluez::ManagedObjects>(objectsReply.arguments().value(0));
    QString servicePath;
    QString characteristicPath;
    // When several objects carry an interface, the one iterated last is kept.
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (it->contains(bluez::gattServiceInterface))
            servicePath = it.key().path();
        if (it->contains(bluez::gattCharacteristicInterface))
            characteristicPath = it.key().path();
    }
    if (servicePath.isEmpty() || characteristicPath.isEmpty()) {
        fail(u"No valid service object found"_s);
        co_return;
    }
    // Then, as bluetoothd's proxies do, the properties of each object.
    const auto getAll = [&](const QString &objectPath, const QString &interface) {
        QDBusMessage call = QDBusMessage::createMethodCall(owner, objectPath,
                                                           bluez::propertiesInterface, u"GetAll"_s);
        call << interface;
        return bus.asyncCall(call);
    };
    // The two GetAll calls run one after the other, so the service answers before the
    // characteristic is asked.
    QDBusPendingCall servicePending = getAll(servicePath, bluez::gattServiceInterface);
    const QDBusMessage serviceReply = co_await servicePending;
    if (!self)
        co_return;
    QDBusPendingCall characteristicPending =
        getAll(characteristicPath, bluez::gattCharacteristicInterface);
    const QDBusMessage characteristicReply = co_await characteristicPending;
    if (!self)
        co_return;
    // A failed read of either object gives the same error.
    if (serviceReply.type() != QDBusMessage::ReplyMessage ||
        characteristicReply.type() != QDBusMessage::ReplyMessage) {
        fail(u"Failed to create entry in database"_s);
        co_return;
    }
    const QVariantMap service = qdbus_cast<QVariantMap>(serviceReply.arguments().value(0));
    const QVariantMap characteristic =
        qdbus_cast<QVariantMap>(characteristicReply.arguments().value(0));
    // The properties read must be those the object manager listed.
    if (service != objects.value(QDBusObjectPath(servicePath)).value(bluez::gattServiceInterface) ||
        characteristic.value(u"UUID"_s) != objects.value(QDBusObjectPath(characteristicPath))
                                                 .value(bluez::gattCharacteristicInterface)
                                                 .value(u"UUID"_s)) {
        fail(u"Failed to create entry in database"_s);
        co_return;
    }
    Application found;
    found.owner = owner;
    found.path = path;
    found.adapter = adapter;
    found.serviceUuid = service.value(u"UUID"_s).toString();
    found.primary = service.value(u"Primary"_s).toBool();
    found.characteristicPath = characteristicPath;
    found.characteristicUuid = characteristic.value(u"UUID"_s).toString();
    found.characteristicService =
        qdbus_cast<QDBusObjectPath>(characteristic.value(u"Service"_s)).path();
    found.flags = qdbus_cast<QStringList>(characteristic.value(u"Flags"_s));
    // Refusal is decided only after all reads, so a refused program still receives
    // GetManagedObjects and both GetAll calls.
    if (!refuseApplication.isEmpty()) {
        bus.send(message.createErrorReply(refuseApplication, u"Failed to register application"_s));
        co_return;
    }
    // The adapter may have been removed while the reads were pending.
    if (!adapters.contains(adapter)) {
        fail(u"Failed to register application"_s);
        co_return;
    }
    // Only one application is kept. The owner is watched so that leaving the bus clears it, and
    // the signal follows the reply.
    application = found;
    _owners.addWatchedService(owner);
    ++applicationRegistrations;
    bus.send(message.createReply());
    Q_EMIT applicationRegistered();
}

// The same pattern as registerApplication, with a single GetAll on the advertisement interface.
// Any successful reply is accepted, and its map is stored as it came.
QCoro::Task<> FakeBluez::registerAdvertisement(QDBusMessage message)
{
    QPointer<FakeBluez> self(this);
    QDBusConnection bus = _connection;
    const QString owner = message.service();
    const QString adapter = message.path();
    const QString path = qvariant_cast<QDBusObjectPath>(message.arguments().value(0)).path();
    // Only the same owner and path is refused. Any other registration replaces the stored
    // advertisement.
    if (advertisement && advertisement->owner == owner && advertisement->path == path) {
        bus.send(message.createErrorReply(u"org.bluez.Error.AlreadyExists"_s, u"Already Exists"_s));
        co_return;
    }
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
    // Refusal comes after the read, so a refused program still sees its properties read.
    if (!refuseAdvertisement.isEmpty()) {
        bus.send(message.createErrorReply(refuseAdvertisement, u"Maximum advertisements reached"_s));
        co_return;
    }
    if (!adapters.contains(adapter)) {
        bus.send(message.createErrorReply(u"org.bluez.Error.Failed"_s,
                                          u"Failed to register advertisement"_s));
        co_return;
    }
    // active starts true, so a new registration puts the advertisement back on the air after a
    // connection stopped the previous one.
    advertisement = Advertisement{owner, path, adapter,
                                  qdbus_cast<QVariantMap>(propertiesReply.arguments().value(0))};
    _owners.addWatchedService(owner);
    ++advertisementRegistrations;
    bus.send(message.createReply());
    Q_EMIT advertisementRegistered();
}

QString FakeBluez::introspect(const QString &) const
{
    // Every path gets empty introspection data.
    return QString();
}

} // namespace scoriva::test
