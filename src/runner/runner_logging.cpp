// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "runner_logging.h"

namespace scoriva {

Q_LOGGING_CATEGORY(lcRunner, "scoriva.runner", QtInfoMsg)

} // namespace scoriva
