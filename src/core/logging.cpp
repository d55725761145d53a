// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "logging.h"

namespace scoriva {

Q_LOGGING_CATEGORY(lcAsync, "scoriva.async", QtInfoMsg)

} // namespace scoriva
