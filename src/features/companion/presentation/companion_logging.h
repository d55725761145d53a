// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The logging category of the companion and its parts. Its debug messages (off unless asked for:
// QT_LOGGING_RULES="scoriva.companion.debug=true") tell failures that are ignored on purpose.
#pragma once

#include <QLoggingCategory>

namespace scoriva {

// "scoriva.companion"
Q_DECLARE_LOGGING_CATEGORY(lcCompanion)

} // namespace scoriva
