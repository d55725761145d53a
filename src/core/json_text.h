// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Reading members of cloud records, which other applications write too and so may hold anything.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace scoriva {

// The text of a JSON number: the shortest decimal text that reads back as the same double ("0.1",
// not "0.10000000000000001"); whole numbers below 2^53 in magnitude without fraction or exponent
// ("42", "1000000000000000"), the exponent form only where it is shorter ("1e+16", "1e-07"). The
// one rule by which this program turns a number it read into text.
[[nodiscard]] QString jsonNumberText(double number);

// The text of a member: a missing member or null gives the empty text, anything else its text
// form (numbers by jsonNumberText, booleans as "true" or "false", objects and arrays as compact
// JSON) trimmed of surrounding white space.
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
