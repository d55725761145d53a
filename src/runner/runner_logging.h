// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The logging category of the desktop executable.
#pragma once

#include <QLoggingCategory>

namespace scoriva {

// "scoriva.runner"
Q_DECLARE_LOGGING_CATEGORY(lcRunner)

} // namespace scoriva
