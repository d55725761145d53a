// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Feeds arbitrary bytes to the update manifest reader: the first line is the response's content
// type, the rest its body. Any outcome but a manifest that keeps every rule, or one of the
// program's own failures, is a finding.
#include "core/errors.h"
#include "features/self_update/domain/companion_update_manifest.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                     qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QString contentType = QString::fromLatin1(newline < 0 ? QByteArray() : input.left(newline));
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);
    const scoriva::CompanionUpdateChannel channel{u"updates.example.com"_s, u"example.com"_s};
    try {
        const QString text = scoriva::CompanionUpdateManifest::decodeBody(body, contentType);
        const auto manifest = scoriva::CompanionUpdateManifest::parse(text, channel);
        static const QRegularExpression digest(u"\\A[0-9A-F]{64}\\z"_s);
        const QUrl &url = manifest.downloadUrl();
        const QString decodedPath = url.path(QUrl::FullyDecoded);
        if (!scoriva::_versionParts(manifest.version()) || !digest.match(manifest.sha256()).hasMatch() ||
            manifest.notes().size() > 2000 || url.scheme() != u"https" ||
            !channel.allowsDownloadHost(url.host(QUrl::FullyEncoded)) ||
            !url.path(QUrl::FullyEncoded).startsWith(u"/scoriva/dudu/") ||
            !decodedPath.startsWith(u"/scoriva/dudu/") || decodedPath.contains(u"/../") ||
            decodedPath.endsWith(u"/.."))
            std::abort();
    } catch (const scoriva::ScorivaError &) {
        // every refusal is one of the program's own failures
    }
    return 0;
}
