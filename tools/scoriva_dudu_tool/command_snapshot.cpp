// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// snapshot FILE | --find: reads a scoreboard file as the program does and prints its JSON form and
// signature, or the status text the program would show. With --find it looks for the file where
// the program looks when the user has not chosen one, and says where it looked.
#include "tool_command.h"

#include "core/errors.h"
#include "features/score_sources/data/pcs_pro_file_reader.h"

using namespace Qt::StringLiterals;

namespace scoriva::tool {
namespace {

QCoro::Task<int> runSnapshot(QStringList args);

const Registration registration({
    u"snapshot"_s,
    u"FILE | --find"_s,
    u"read a PCS Pro scoreboard file (or find it as the program does); print its JSON form and "
    u"signature"_s,
    runSnapshot,
});

QCoro::Task<int> runSnapshot(QStringList args)
{
    const bool find = args.size() == 1 && args.first() == u"--find";
    if (args.size() != 1 || (args.first().startsWith(u'-') && !find))
        co_return usageError(u"snapshot"_s, u"expected one FILE, or --find"_s);
    const PcsProFileReader reader =
        find ? PcsProFileReader::findingPcsPro() : PcsProFileReader(args.first());
    if (find) {
        err() << "Looking for PCS Pro's scoreboard file in this order:\n";
        for (const QString &candidate : reader.candidates())
            err() << "  " << candidate << "\n";
        if (!reader.path().isEmpty())
            err() << "Reading " << reader.path() << "\n";
        err().flush();
    }
    try {
        const PcsScoreSnapshotPtr snapshot = co_await reader.read();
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
