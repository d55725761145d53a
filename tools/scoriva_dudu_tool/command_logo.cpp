// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// logo FILE [--data-url]: prepares a picture as the score card does and prints what came out,
// or the message the score card would show.
#include "tool_command.h"

#include "core/errors.h"
#include "features/club_cloud/image/scoreboard_logo.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace scoriva::tool {
namespace {

// Reads at most one byte more than ScoreboardLogo::maxFileBytes and hands the bytes to
// ScoreboardLogo::prepareDetailed. It then prints either the data URL alone or the rung, the pixel
// size, the PNG byte count and the data URL's length. Failing to open the file and any exception
// from preparing it are both printed through failureStatusText and return Failure.
QCoro::Task<int> runLogo(QStringList args);

const Registration registration({
    u"logo"_s,
    u"FILE [--data-url]"_s,
    u"prepare a picture as a display logo; print rung, size and PNG bytes"_s,
    runLogo,
});

QCoro::Task<int> runLogo(QStringList args)
{
    // removeAll lets --data-url stand anywhere, even more than once; exactly one path must be left
    // after it is removed.
    const bool printDataUrl = args.removeAll(u"--data-url"_s) > 0;
    if (args.size() != 1 || args.first().startsWith(u'-'))
        co_return usageError(u"logo"_s, u"expected one FILE"_s);
    QFile file(args.first());
    if (!file.open(QIODevice::ReadOnly)) {
        err() << failureStatusText(FileSystemError(u"Cannot open file"_s, args.first(),
                                                   file.errorString()))
              << Qt::endl;
        co_return Failure;
    }
    // The one extra byte means an oversized file reaches prepareDetailed longer than the limit,
    // rather than as a cut-down copy that fits.
    const QByteArray bytes = file.read(ScoreboardLogo::maxFileBytes + 1);
    try {
        const ScoreboardLogo::Prepared prepared = ScoreboardLogo::prepareDetailed(bytes);
        if (printDataUrl) {
            out() << prepared.dataUrl << Qt::endl;
        } else {
            out() << "rung=" << prepared.rung << "\n"
                  << "size=" << prepared.size.width() << 'x' << prepared.size.height() << "\n"
                  << "pngBytes=" << prepared.pngBytes << "\n"
                  << "dataUrlLength=" << prepared.dataUrl.size() << Qt::endl;
        }
        co_return Success;
    } catch (const std::exception &failure) {
        err() << failureStatusText(failure) << Qt::endl;
        co_return Failure;
    }
}

} // namespace
} // namespace scoriva::tool
