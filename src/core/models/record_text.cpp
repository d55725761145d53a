// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "record_text.h"

#include "core/json_text.h"

namespace scoriva {

// The three functions forward to the json_text helpers. The keyed form reads a missing key as an
// undefined value, which jsonText turns into empty text.
QString recordText(const QJsonValue &value)
{
    return jsonText(value);
}

QString recordText(const QJsonObject &record, const QString &key)
{
    return jsonText(record.value(key));
}

QJsonObject recordObject(const QJsonValue &value)
{
    return jsonObject(value);
}

} // namespace scoriva
