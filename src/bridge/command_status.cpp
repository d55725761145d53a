// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// `status`: what the running service is doing, from what it keeps in its runtime folder.
#include "bridge/bridge_command.h"
#include "bridge/bridge_status.h"

using namespace Qt::StringLiterals;

namespace scoriva::bridge {
namespace {

QCoro::Task<int> runStatus(QStringList args)
{
    bool json = false;
    for (const QString &arg : args) {
        if (arg == u"--json")
            json = true;
        else
            co_return usageError(u"status"_s, u"unknown option "_s + arg);
    }
    const int code = statusCommand(BridgeStatusFile::defaultDirectory(), json, out());
    out().flush();
    co_return code;
}

const Registration registration({
    u"status"_s,
    u"[--json]"_s,
    u"what the running service is doing, in plain words (exit 0 live, 1 not live, 3 not running)"_s,
    runStatus,
});

} // namespace
} // namespace scoriva::bridge
