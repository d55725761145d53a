// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Reading the members of cloud records: text members are never missing or null, and a stored
// value that is not an object counts as an empty object.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace scoriva {

// The text form of a member's value, as jsonText gives it: empty for a missing member or null; a
// string unchanged, a number by jsonNumberText ("42", "1.5", "0.1"), a boolean as "true" or
// "false", an object or array as its compact JSON text; then trimmed of surrounding white space.
[[nodiscard]] QString recordText(const QJsonValue &value);
[[nodiscard]] QString recordText(const QJsonObject &record, const QString &key);

// The value as an object; an empty object for anything else.
[[nodiscard]] QJsonObject recordObject(const QJsonValue &value);

} // namespace scoriva
