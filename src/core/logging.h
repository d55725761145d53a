// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The logging categories of core. Each area declares its own in a header of its own and defines
// them once; nothing in src/ prints with a bare qWarning or qDebug. Debug messages are off unless
// asked for (QT_LOGGING_RULES="scoriva.*.debug=true"): they tell failures that are ignored on
// purpose, so that they can be found when looking. Messages never carry a token or a password.
#pragma once

#include <QLoggingCategory>

namespace scoriva {

// "scoriva.async": operations that nobody waits for (runDetached).
Q_DECLARE_LOGGING_CATEGORY(lcAsync)

} // namespace scoriva
