// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "http_exception.h"

namespace scoriva {

QString HttpException::description() const
{
    // The status-text rule removes no "HttpException: " prefix, so it stays shown.
    return QStringLiteral("HttpException: ") + _message;
}

} // namespace scoriva
