// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "record_members.h"

#include "core/errors.h"

#include <QJsonValue>

#include <cmath>

using namespace Qt::StringLiterals;

namespace scoriva {

// Missing and null members both read as 0, so callers cannot tell an absent member from a stored
// zero.
double numberMember(const QJsonObject &record, const QString &key)
{
    const QJsonValue value = record.value(key);
    if (value.isUndefined() || value.isNull())
        return 0;
    // A string such as "12" or a boolean is refused rather than converted; isDouble holds only for
    // JSON numbers.
    if (!value.isDouble())
        throw FormatError(u"The stored record's "_s + key + u" is not a number."_s);
    return value.toDouble();
}

qint64 roundedMember(const QJsonObject &record, const QString &key)
{
    const double value = numberMember(record, key);
    // 9e15 lies below 2^53, so every whole number in range is exact and llround cannot overflow
    // qint64; NaN and infinities fail isfinite.
    if (!std::isfinite(value) || std::fabs(value) > 9.0e15)
        throw FormatError(u"The stored record's "_s + key + u" is out of range."_s);
    return qint64(std::llround(value));
}

} // namespace scoriva
