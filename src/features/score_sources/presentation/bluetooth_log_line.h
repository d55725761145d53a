// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// One line of the Bluetooth message log as the scorer reads it: the time the message came, its
// field and its value.
#pragma once

#include "features/score_sources/domain/play_cricket_bluetooth_score.h"

#include <QDateTime>
#include <QString>

namespace scoriva {

struct BluetoothLogLine
{
    // The time of a log line: hours and minutes in local time for the US English locale,
    // "3:07 PM", or "15:07" on a 24-hour clock.
    [[nodiscard]] static QString time(const QDateTime &receivedAt, bool use24HourClock);
    // "{time}  {field}  {value}", the field filled with spaces on the right to three characters.
    [[nodiscard]] static QString of(const BluetoothScoreboardMessage &message, bool use24HourClock);
    // Whether the system asks for a 24-hour clock (its short time format shows hours 0 to 23).
    [[nodiscard]] static bool systemUses24HourClock();
};

} // namespace scoriva
