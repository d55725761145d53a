// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "json_text.h"

#include "core/json_value.h"
#include "core/text.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace scoriva {

QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QString();
    case QJsonValue::String:
        return trimmedUnicode(value.toString());
    case QJsonValue::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::trunc(d) == d && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array:
    case QJsonValue::Object:
        return QString::fromUtf8(jsonValueText(value));
    }
    return QString();
}

} // namespace scoriva
