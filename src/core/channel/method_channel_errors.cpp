// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "method_channel_errors.h"

using namespace Qt::StringLiterals;

namespace scoriva {

QString MethodChannelError::description() const
{
    // Prefers the reply's own message; without one, code "busy" gives "Channel call failed
    // (busy)."
    if (_message)
        return *_message;
    return u"Channel call failed ("_s + _code + u")."_s;
}

QString MissingChannelHandlerError::description() const
{
    // The text is the same whether the handler was missing or the method was not implemented.
    return u"No implementation found for method "_s + _method + u" on channel "_s + _channel +
           u"."_s;
}

} // namespace scoriva
