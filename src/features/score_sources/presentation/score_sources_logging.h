// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The logging category of the score sources. Its debug messages (off unless asked for:
// QT_LOGGING_RULES="scoriva.score_sources.debug=true") tell failures that are ignored on purpose.
#pragma once

#include <QLoggingCategory>

namespace scoriva {

// "scoriva.score_sources"
Q_DECLARE_LOGGING_CATEGORY(lcScoreSources)

} // namespace scoriva
