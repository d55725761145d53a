// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluetooth_log_line.h"

#include <QLocale>
#include <QStringBuilder>
#include <QTime>

using namespace Qt::StringLiterals;

namespace scoriva {

// Converting to local time gives the scorer's own clock hours; the fixed US English locale keeps
// "AM"/"PM" in English whatever the system language, so 15:07 shows as "3:07 PM" or "15:07".
QString BluetoothLogLine::time(const QDateTime &receivedAt, bool use24HourClock)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QTime time = receivedAt.toLocalTime().time();
    return english.toString(time, use24HourClock ? u"HH:mm"_s : u"h:mm AP"_s);
}

QString BluetoothLogLine::of(const BluetoothScoreboardMessage &message, bool use24HourClock)
{
    // leftJustified pads without cutting, so a longer field widens its line: field "R", value "12"
    // at 15:07 on a 24-hour clock gives "15:07  R    12".
    return QString(time(message.receivedAt(), use24HourClock) % u"  "_s %
                   message.field().leftJustified(3, u' ') % u"  "_s % message.value());
}

bool BluetoothLogLine::systemUses24HourClock()
{
    // "H" is an hour of the 24-hour clock; the 12-hour clock's is "h".
    return QLocale::system().timeFormat(QLocale::ShortFormat).contains(u'H');
}

} // namespace scoriva
