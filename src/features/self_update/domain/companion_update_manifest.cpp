// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "companion_update_manifest.h"

#include "core/build_config.h"
#include "core/errors.h"
#include "core/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// Every download URL's path must begin with this prefix, in both its encoded and its decoded form
// (see hasAllowedPath).
const QString pathPrefix = u"/scoriva/dudu/"_s;
// Counted in UTF-16 code units, as QString::size counts.
constexpr qsizetype maxNotesLength = 2000;

// The host of "https://{text}/" as the URL parser gives it, or empty when `text` is not a plain
// host with an optional port.
QString normalizedHost(const QString &text, int *port = nullptr)
{
    if (text.isEmpty())
        return QString();
    QUrl url;
    url.setScheme(u"https"_s);
    // In strict mode, text that is more than an authority (a path, a query, stray characters)
    // leaves the URL invalid. User info is refused separately, so "user@host" gives the empty
    // text.
    url.setAuthority(text, QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty())
        return QString();
    if (port)
        *port = url.port();
    // The host comes back in the parser's normalized, encoded form, so allowsDownloadHost compares
    // two spellings of one host as equal.
    return url.host(QUrl::FullyEncoded);
}

const char *jsonTypeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return "a boolean";
    case QJsonValue::Double:
        return "a number";
    case QJsonValue::Array:
        return "an array";
    case QJsonValue::Object:
        return "an object";
    default:
        return "not a string";
    }
}

// A member that must be a string or absent; absent and null give the empty text.
QString stringMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return QString();
    // For example, {"version": 3} gives: The update manifest's "version" is a number, not a
    // string.
    if (!value.isString())
        throw PlainError(u"The update manifest's \""_s + key + u"\" is "_s +
                         QLatin1StringView(jsonTypeName(value)) + u", not a string."_s);
    return value.toString();
}

// The manifest text as one JSON value. The JSON reader takes only objects and arrays at the top
// level; any other single value is reported as such by reading it inside an array.
QJsonValue readJson(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // On success the document holds either an object or an array, and that decides which value is
    // returned.
    if (error.error == QJsonParseError::NoError)
        return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    QJsonParseError wrappedError;
    // For example, the text 42 fails alone, but [42] parses to an array of one, so 42 is returned
    // and parse then rejects it as not an object. Text like 1,2 wraps to two elements, is not one
    // value, and falls through to an error.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + bytes + ']', &wrappedError);
    if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        return wrapped.array().first();
    // Where the text is read as one value, its own fault is the one inside the array.
    const bool inside = wrappedError.error != QJsonParseError::NoError;
    // When the wrapped text did parse but held more than one element, the bare text's own error is
    // reported.
    const QJsonParseError &fault = inside ? wrappedError : error;
    // The wrapped offset is already one ahead because of the added '[', while the bare offset
    // starts at zero, so one is added to it. The result is never below 1.
    const int position = std::max(1, inside ? fault.offset : fault.offset + 1);
    throw FormatError(QString(u"The update manifest is not JSON: "_s + fault.errorString() +
                              u" (at character "_s + QString::number(position) + u")."_s));
}

bool hasAllowedPath(const QUrl &url)
{
    // What is sent and what the server may decode must both stay below the prefix.
    const QString encoded = url.path(QUrl::FullyEncoded);
    const QString decoded = url.path(QUrl::FullyDecoded);
    // A path whose encoded form escapes the prefix, or whose decoded form does, is refused either
    // way.
    if (!encoded.startsWith(pathPrefix) || !decoded.startsWith(pathPrefix))
        return false;
    const auto segments = QStringView(decoded).split(u'/');
    // For example, "/scoriva/dudu/%2e%2e/x" has no dot segment as sent, but its decoded ".."
    // segment is refused here.
    for (const QStringView segment : segments) {
        if (segment == u"." || segment == u"..")
            return false;
    }
    // Decoded backslashes, such as from %5C, are refused as well.
    return !decoded.contains(u'\\');
}

} // namespace

std::optional<std::array<quint64, 3>> _versionParts(QStringView text)
{
    // The anchors require the whole text to be three dot-separated digit runs, so "1.2", "v1.2.3"
    // and "1.2.3-beta" give nullopt.
    static const QRegularExpression pattern(u"\\A([0-9]+)\\.([0-9]+)\\.([0-9]+)\\z"_s);
    // Surrounding whitespace is trimmed first, so " 1.2.3 " is accepted.
    const QString trimmed = trimmedUnicode(text);
    const QRegularExpressionMatch match = pattern.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    std::array<quint64, 3> parts{};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // The conversion fails on overflow: "99999999999999999999.0.0" matches the pattern but
        // exceeds quint64, so it gives nullopt.
        parts[i] = match.capturedView(i + 1).toULongLong(&ok, 10);
        if (!ok)
            return std::nullopt;
    }
    return parts;
}

CompanionUpdateChannel CompanionUpdateChannel::fromBuildSettings()
{
    return {QStringLiteral(SCORIVA_UPDATE_HOST), QStringLiteral(SCORIVA_UPDATE_PARENT_DOMAIN)};
}

std::optional<QUrl> CompanionUpdateChannel::manifestUrl() const
{
    // A manifest URL is only built from an update host that normalizedHost accepts. A port in that
    // host is kept in the authority.
    if (normalizedHost(updateHost).isEmpty())
        return std::nullopt;
    QUrl url;
    url.setScheme(u"https"_s);
    url.setAuthority(updateHost, QUrl::StrictMode);
    url.setPath(u"/scoriva/dudu/latest.json"_s);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

bool CompanionUpdateChannel::allowsDownloadHost(const QString &host) const
{
    if (host.isEmpty())
        return false;
    const QString update = normalizedHost(updateHost);
    if (update.isEmpty())
        return false;
    // Only exact matches pass: the update host itself or the parent domain itself. Other
    // subdomains of the parent are refused. `host` is compared as given, so callers pass the
    // encoded form, as parse does.
    if (host == update)
        return true;
    const QString parent = normalizedHost(parentDomain);
    return !parent.isEmpty() && host == parent;
}

CompanionUpdateManifest CompanionUpdateManifest::parse(QStringView text,
                                                       const CompanionUpdateChannel &channel)
{
    const QJsonValue json = readJson(text);
    if (!json.isObject())
        throw FormatError(u"Unsupported update manifest."_s);
    const QJsonObject object = json.toObject();
    const QJsonValue schema = object.value(u"schema"_s);
    // Schema must be the JSON number 1. The string "1", or the number 2, gives "Unsupported update
    // manifest."
    if (!schema.isDouble() || schema.toDouble() != 1.0)
        throw FormatError(u"Unsupported update manifest."_s);

    const QString version = stringMember(object, u"version"_s);
    const QString downloadUrlText = stringMember(object, u"downloadUrl"_s);
    // Upper-casing before the pattern check accepts lower-case hex and stores it in the upper-case
    // form that sha256OfFile returns.
    const QString sha256 = stringMember(object, u"sha256"_s).toUpper();
    const QString notes = stringMember(object, u"notes"_s);

    static const QRegularExpression digestPattern(u"\\A[0-9A-F]{64}\\z"_s);
    QUrl url(downloadUrlText, QUrl::TolerantMode);
    // Normalizing removes "." and ".." before the path check, so "/scoriva/dudu/../x" becomes
    // "/scoriva/x" and fails the prefix.
    url = url.adjusted(QUrl::NormalizePathSegments);
    // Every failed condition gives the same "Invalid update manifest." message. The scheme is
    // compared without regard to case.
    const bool valid = _versionParts(version).has_value() && !downloadUrlText.isEmpty() &&
                       url.isValid() && !url.isRelative() &&
                       url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 &&
                       channel.allowsDownloadHost(url.host(QUrl::FullyEncoded)) &&
                       hasAllowedPath(url) && digestPattern.match(sha256).hasMatch() &&
                       notes.size() <= maxNotesLength;
    if (!valid)
        throw FormatError(u"Invalid update manifest."_s);
    // The scheme is written as "https", whatever case it arrived in.
    url.setScheme(u"https"_s);
    return CompanionUpdateManifest(version, url, sha256, notes);
}

QString CompanionUpdateManifest::decodeBody(const QByteArray &body, const QString &contentType)
{
    const QList<QStringView> parts = QStringView(contentType).split(u';');
    // Only the first part is the media type, lower-cased: "Application/JSON; charset=utf-8" gives
    // "application/json".
    const QString mediaType = parts.isEmpty() ? QString() : parts.first().trimmed().toString().toLower();
    std::optional<QStringConverter::Encoding> encoding;
    bool charsetNamed = false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QStringView parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf(u'=');
        // Parameters without '=' or with another name are skipped. The first charset parameter
        // ends the search.
        if (equals < 0 || parameter.left(equals).trimmed().compare(u"charset", Qt::CaseInsensitive) != 0)
            continue;
        QStringView value = parameter.mid(equals + 1).trimmed();
        // A quoted value such as charset="utf-8" loses its quotes.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        charsetNamed = true;
        // An unknown name gives no encoding, yet charsetNamed stays true, so "application/json;
        // charset=foo" decodes as Latin-1, not UTF-8.
        encoding = QStringConverter::encodingForName(value.toLatin1().constData());
        if (encoding == QStringConverter::System)
            encoding.reset(); // the local code page is no charset a server can name
        break;
    }
    // JSON without a charset is read as UTF-8. Anything else without a usable charset, an empty
    // content type included, is read as Latin-1.
    if (!charsetNamed && mediaType == u"application/json")
        encoding = QStringConverter::Utf8;
    if (!encoding)
        encoding = QStringConverter::Latin1;

    // The whole body is decoded in one call, and hasError then reports any invalid byte sequence.
    // Latin-1 decoding never reports one.
    QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        throw FormatError(u"The update manifest is not valid "_s +
                          QLatin1StringView(QStringConverter::nameForEncoding(*encoding)) +
                          u" text."_s);
    return text;
}

} // namespace scoriva
