// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The numeric members of records as they are stored: written by this program or by any other
// tool of the club, so a member that is not what it should be ends the operation unwritten.
#pragma once

#include <QJsonObject>
#include <QString>

namespace scoriva {

// A numeric member of a stored record: 0 when missing or null, the number when it is one;
// anything else fails with a FormatError.
[[nodiscard]] double numberMember(const QJsonObject &record, const QString &key);
// The same, rounded half away from zero to a whole number; a FormatError beyond ±9e15.
[[nodiscard]] qint64 roundedMember(const QJsonObject &record, const QString &key);

} // namespace scoriva
