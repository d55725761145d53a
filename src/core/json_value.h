// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Reading and writing single JSON values of any type (QJsonDocument alone takes only objects
// and arrays at the top).
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QStringView>

namespace scoriva {

// Parses one JSON value (object, array, string, number, boolean or null) with optional white
// space around it. Fails with a FormatError naming the fault and its position.
[[nodiscard]] QJsonValue parseJsonValue(QStringView text);

// The compact JSON text of a value, in UTF-8.
[[nodiscard]] QByteArray jsonValueText(const QJsonValue &value);

} // namespace scoriva
