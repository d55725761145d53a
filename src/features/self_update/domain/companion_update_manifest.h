// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The update manifest "/scoriva/dudu/latest.json" on the update host: which version is newest,
// where its installer lies and the installer's SHA-256 digest. Also the build's update channel
// (the update host and the second allowed download host) and version numbers.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>

namespace scoriva {

// The major, minor and patch numbers of a version text: the text trimmed must be, in full, three
// dot-separated runs of ASCII digits ("1.2.10"). None otherwise, and none when a number does not
// fit in 64 bits.
[[nodiscard]] std::optional<std::array<quint64, 3>> _versionParts(QStringView text);

// The build's update channel.
struct CompanionUpdateChannel
{
    // The host of "https://{updateHost}/scoriva/dudu/latest.json", optionally with ":port".
    // Empty: the build has no update channel.
    QString updateHost;
    // The second allowed download host: the update host without its first label. Empty: none.
    QString parentDomain;

    // The channel named by the build settings.
    [[nodiscard]] static CompanionUpdateChannel fromBuildSettings();

    // "https://{updateHost}/scoriva/dudu/latest.json", or none when the update host is empty or
    // not a plain host name with an optional port.
    [[nodiscard]] std::optional<QUrl> manifestUrl() const;

    // True when `host` (as the URL parser gives it: lower case, ASCII-compatible encoding) is the
    // update host or the parent domain. Never true when there is no update channel.
    [[nodiscard]] bool allowsDownloadHost(const QString &host) const;
};

class CompanionUpdateManifest
{
public:
    // Parses and validates a manifest text. Fails with FormatError "Unsupported update manifest."
    // (not a JSON object, or "schema" not 1), FormatError "Invalid update manifest." (a value
    // breaks its rule), the JSON reader's FormatError (not JSON) or a PlainError naming a value
    // of the wrong JSON type.
    [[nodiscard]] static CompanionUpdateManifest parse(QStringView text,
                                                       const CompanionUpdateChannel &channel);

    // Decodes a manifest response body with the charset its content type names; without one,
    // as UTF-8 for application/json and as ISO-8859-1 otherwise (also for a charset this
    // program does not know). Fails with FormatError on bytes that are not valid in the charset.
    [[nodiscard]] static QString decodeBody(const QByteArray &body, const QString &contentType);

    // The "version" text, unchanged (surrounding blanks included).
    [[nodiscard]] const QString &version() const { return _version; }
    // The "downloadUrl", with dot segments resolved.
    [[nodiscard]] const QUrl &downloadUrl() const { return _downloadUrl; }
    // The "sha256" digest in upper case: 64 characters of 0 to 9 and A to F.
    [[nodiscard]] const QString &sha256() const { return _sha256; }
    // The release notes, empty when absent; at most 2000 characters.
    [[nodiscard]] const QString &notes() const { return _notes; }

    friend bool operator==(const CompanionUpdateManifest &, const CompanionUpdateManifest &) = default;

private:
    CompanionUpdateManifest(QString version, QUrl downloadUrl, QString sha256, QString notes)
        : _version(std::move(version)), _downloadUrl(std::move(downloadUrl)),
          _sha256(std::move(sha256)), _notes(std::move(notes))
    {
    }

    QString _version;
    QUrl _downloadUrl;
    QString _sha256;
    QString _notes;
};

} // namespace scoriva
