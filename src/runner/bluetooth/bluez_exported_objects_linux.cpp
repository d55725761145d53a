// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluez_exported_objects_linux.h"

#include "bluez_calls_linux.h"
#include "bluez_characteristic_linux.h"
#include "bluez_dbus_types_linux.h"
#include "bluez_service_provider_linux.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace scoriva::bluetooth {

// `provider_` is not owned, and every property query and Release dereferences it, so it must
// outlive this object.
BluezExportedObjects::BluezExportedObjects(QString basePath, BluezServiceProvider *provider)
    : basePath_(std::move(basePath)), provider_(provider)
{
}

QVariantMap BluezExportedObjects::serviceProperties() const
{
    // The service is always primary, and its UUID is read from the provider on every query.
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
    // The values are read from the provider at each query, so bluetoothd sees the current name and
    // flags. "peripheral" is used when connectable, "broadcast" otherwise.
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
    // Path and interface must both match. For example, GetAll on the service path for
    // GattCharacteristic1 yields nullopt, and the caller answers InvalidArgs.
    if (path == servicePath() && interface == bluez::gattServiceInterface)
        return serviceProperties();
    // The characteristic interface exists only once the provider has a characteristic.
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
    // Sends only when the caller wants a reply, yet always reports the message as handled. The
    // connection is copied because send() cannot be called through the const reference.
    const auto answer = [&](const QDBusMessage &reply) {
        if (message.isReplyRequired())
            QDBusConnection(connection).send(reply);
        return true;
    };
    const auto is = [&](const QString &expectedInterface, const QString &expectedMember) {
        // An empty interface also matches, because D-Bus method calls may leave the interface out.
        return member == expectedMember && (interface.isEmpty() || interface == expectedInterface);
    };

    // Returning false leaves Introspect to QtDBus, which builds its reply from introspect().
    if (interface == bluez::introspectableInterface)
        return false; // answered from introspect()

    // The argument counts are checked here. A GetAll or Get with the wrong number of arguments
    // falls through to the final UnknownMethod error.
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
        // The value is wrapped in QDBusVariant so that Get returns D-Bus type "v".
        return answer(message.createReply(
            QVariant::fromValue(QDBusVariant(properties->value(args.at(1).toString())))));
    }
    // Every property on every path is read-only, whatever its name.
    if (is(bluez::propertiesInterface, u"Set"_s))
        return answer(message.createErrorReply(u"org.freedesktop.DBus.Error.PropertyReadOnly"_s,
                                               u"The property is read-only."_s));

    if (path == applicationPath() && is(bluez::objectManagerInterface, u"GetManagedObjects"_s)) {
        bluez::ManagedObjects objects;
        // Until the provider has a characteristic, the application lists no objects at all.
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
        // The signature check guarantees that deliverWrite finds bytes and an options map at
        // positions 0 and 1.
        if (!characteristic || message.signature() != u"aya{sv}")
            return answer(message.createErrorReply(errorFailed, u"The write is not valid."_s));
        // No answer is sent here: deliverWrite or a handler sends it, or leaves it out when no
        // reply is required.
        characteristic->deliverWrite(message, connection);
        return true;
    }
    // Any other method named with GattCharacteristic1, such as ReadValue, is refused as
    // unsupported.
    if (path == characteristicPath() && interface == bluez::gattCharacteristicInterface)
        return answer(message.createErrorReply(errorNotSupported, u"Only writes are supported."_s));

    if (path == advertisementPath() && is(bluez::advertisementInterface, u"Release"_s)) {
        // The provider is told first, then bluetoothd gets an empty success reply.
        provider_->advertisementReleased();
        return answer(message.createReply());
    }

    // Everything else ends here, including calls on paths this object does not serve.
    return answer(message.createErrorReply(QDBusError::UnknownMethod, u"Unknown method."_s));
}

QString BluezExportedObjects::introspect(const QString &path) const
{
    // Builds one read-only property element. Its types must match what handleMessage sends for
    // that property.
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
    // An unknown path has no interfaces to describe.
    return QString();
}

} // namespace scoriva::bluetooth
