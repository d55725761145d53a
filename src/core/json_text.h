// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Reading members of cloud records, which other applications write too and so may hold anything.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace scoriva {

// The text of a member: a missing member or null gives the empty text, anything else its text
// form (numbers without a needless fraction, objects and arrays as JSON) trimmed.
[[nodiscard]] QString jsonText(const QJsonValue &value);
[[nodiscard]] inline QString jsonText(const QJsonObject &object, const QString &key)
{
    return jsonText(object.value(key));
}

// A stored value as an object: anything that is not a JSON object counts as an empty one.
[[nodiscard]] inline QJsonObject jsonObject(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

} // namespace scoriva
