// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The Bluetooth capture channel between the application's capture probe and the runner's
// Bluetooth scoreboard receiver.
//
// Application -> native: "start", "stop", "state" (no argument), each answered with the state map
// {"status": text, "detail": text}; any other method is answered "not implemented".
// Native -> application: "event" with a map, sent without reading the reply:
//   {"type": "status", "status": text, "detail": text} or
//   {"type": "data", "payload": text, "receivedAt": milliseconds since 1970-01-01 UTC (64-bit)}.
#pragma once

#include <QString>

namespace scoriva::capture {

inline QString channelName()
{
    return QStringLiteral("lumora/play_cricket_bluetooth");
}

} // namespace scoriva::capture
