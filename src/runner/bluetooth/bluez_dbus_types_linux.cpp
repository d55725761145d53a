// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluez_dbus_types_linux.h"

#include <QDBusMetaType>

namespace scoriva::bluez {

void registerDBusTypes()
{
    // A function-local static is initialised once, thread-safely, so the types are registered only
    // on the first call.
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceProperties>();
        qDBusRegisterMetaType<ManagedObjects>();
        return true;
    }();
    (void)registered;
}

} // namespace scoriva::bluez
