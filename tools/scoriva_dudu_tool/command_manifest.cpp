// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// manifest FILE [--host HOST]: validates an update manifest as the program would and prints its
// values, or the status text the program would show. HOST stands in for the build's update host
// (the build's second allowed download host stays as it is); the program itself has no such
// option.
#include "tool_command.h"

#include "core/errors.h"
#include "features/self_update/presentation/companion_update_controller.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace scoriva::tool {
namespace {

QCoro::Task<int> runManifest(QStringList args);

const Registration registration({
    u"manifest"_s,
    u"FILE [--host HOST]"_s,
    u"validate an update manifest; print version, downloadUrl, sha256 and notes"_s,
    runManifest,
});

// Keeps every value on its own line.
QString oneLine(const QString &text)
{
    QString escaped = text;
    escaped.replace(u'\\', u"\\\\"_s).replace(u'\n', u"\\n"_s).replace(u'\r', u"\\r"_s);
    return escaped;
}

int fail(const QString &text)
{
    err() << text << "\n";
    err().flush();
    return Failure;
}

QCoro::Task<int> runManifest(QStringList args)
{
    CompanionUpdateChannel channel = CompanionUpdateChannel::fromBuildSettings();
    QString path;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--host") {
            if (i + 1 >= args.size())
                co_return usageError(u"manifest"_s, u"--host needs a HOST"_s);
            channel.updateHost = args[++i];
            if (!channel.manifestUrl())
                co_return usageError(u"manifest"_s, u"HOST must be a host name with an optional :port"_s);
        } else if (args[i].startsWith(u'-') || !path.isEmpty()) {
            co_return usageError(u"manifest"_s, u"unexpected argument '"_s + args[i] + u"'"_s);
        } else {
            path = args[i];
        }
    }
    if (path.isEmpty())
        co_return usageError(u"manifest"_s, u"expected one FILE"_s);
    if (!channel.manifestUrl())
        co_return fail(u"Updates are not set up for this build."_s);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return fail(failureStatusText(FileSystemError(u"Cannot open file"_s, path, file.errorString())));
    // The program reads at most this much of a manifest.
    const qint64 maxBytes = CompanionUpdateOptions().maxManifestBytes;
    const QByteArray bytes = file.read(maxBytes + 1);
    try {
        if (bytes.size() > maxBytes)
            throw FormatError(u"Invalid update manifest."_s);
        // As the update host serves it: application/json.
        const CompanionUpdateManifest manifest = CompanionUpdateManifest::parse(
            CompanionUpdateManifest::decodeBody(bytes, u"application/json"_s), channel);
        out() << "version=" << oneLine(manifest.version()) << "\n"
              << "downloadUrl=" << manifest.downloadUrl().toString(QUrl::FullyEncoded) << "\n"
              << "sha256=" << manifest.sha256() << "\n"
              << "notes=" << oneLine(manifest.notes()) << "\n";
        out().flush();
        co_return Success;
    } catch (const std::exception &failure) {
        co_return fail(CompanionUpdateController::_message(failure));
    }
}

} // namespace
} // namespace scoriva::tool
