// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The logging category of the desktop program's screens and shell.
#pragma once

#include <QLoggingCategory>

namespace scoriva {

// "scoriva.app"
Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace scoriva
