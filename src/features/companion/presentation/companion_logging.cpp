// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "companion_logging.h"

namespace scoriva {

Q_LOGGING_CATEGORY(lcCompanion, "scoriva.companion", QtInfoMsg)

} // namespace scoriva
