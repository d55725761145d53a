// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluetooth_capture.h"

using namespace Qt::StringLiterals;

namespace scoriva {

QString statusWord(BluetoothCaptureStatus status)
{
    switch (status) {
    case BluetoothCaptureStatus::Stopped:
        return u"stopped"_s;
    case BluetoothCaptureStatus::Starting:
        return u"starting"_s;
    case BluetoothCaptureStatus::Listening:
        return u"listening"_s;
    case BluetoothCaptureStatus::Error:
        return u"error"_s;
    case BluetoothCaptureStatus::Unavailable:
        return u"unavailable"_s;
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // it reads as "error".
    return u"error"_s;
}

QString BluetoothCaptureError::description() const
{
    // Only an absent message falls back to the generic text; a message that is present but empty
    // is returned as it is.
    return _message.value_or(u"Bluetooth capture failed."_s);
}

} // namespace scoriva
