// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// snapshot FILE: reads a scoreboard file as the program does and prints its JSON form and
// signature, or the status text the program would show.
#include "tool_command.h"

#include "core/errors.h"
#include "features/pcs_pro_companion/data/pcs_pro_file_reader.h"

using namespace Qt::StringLiterals;

namespace scoriva::tool {
namespace {

QCoro::Task<int> runSnapshot(QStringList args);

const Registration registration({
    u"snapshot"_s,
    u"FILE"_s,
    u"read a PCS Pro scoreboard file; print its JSON form and signature"_s,
    runSnapshot,
});

QCoro::Task<int> runSnapshot(QStringList args)
{
    if (args.size() != 1 || args.first().startsWith(u'-'))
        co_return usageError(u"snapshot"_s, u"expected one FILE"_s);
    try {
        const PcsScoreSnapshotPtr snapshot = co_await PcsProFileReader(args.first()).read();
        out() << QString::fromUtf8(snapshot->toJsonText()) << "\n" << snapshot->signature() << "\n";
        out().flush();
        co_return Success;
    } catch (const std::exception &failure) {
        err() << failureStatusText(failure) << "\n";
        err().flush();
        co_return Failure;
    }
}

} // namespace
} // namespace scoriva::tool
