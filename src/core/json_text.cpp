// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "json_text.h"

#include "core/json_value.h"
#include "core/text.h"

#include <QLocale>

#include <cmath>

using namespace Qt::StringLiterals;

namespace scoriva {

QString jsonNumberText(double number)
{
    // Every whole number below 2^53 is held exactly, and prints as the integer it is.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9007199254740992.0)
        return QString::number(static_cast<qint64>(number));
    // Fractions and larger whole numbers take the shortest round-trip form: 0.1 prints "0.1", 1e16
    // prints "1e+16".
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QString();
    case QJsonValue::String:
        // Only strings are trimmed; no other kind's text has surrounding white space.
        return trimmedUnicode(value.toString());
    case QJsonValue::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Double:
        return jsonNumberText(value.toDouble());
    case QJsonValue::Array:
    case QJsonValue::Object:
        return QString::fromUtf8(jsonValueText(value));
    }
    // Reached only for a type value outside the cases handled above.
    return QString();
}

} // namespace scoriva
