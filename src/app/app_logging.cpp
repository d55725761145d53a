// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "app_logging.h"

namespace scoriva {

Q_LOGGING_CATEGORY(lcApp, "scoriva.app", QtInfoMsg)

} // namespace scoriva
