// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "score_sources_logging.h"

namespace scoriva {

Q_LOGGING_CATEGORY(lcScoreSources, "scoriva.score_sources", QtInfoMsg)

} // namespace scoriva
