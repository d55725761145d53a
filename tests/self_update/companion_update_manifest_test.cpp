// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The update manifest's rules, version comparison, body decoding and the update channel.
#include "core/errors.h"
#include "core/http_exception.h"
#include "features/self_update/presentation/companion_update_controller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

// The first field is the update host, as channel() below builds it; the second is the other name
// that the accept rows allow as a download host ("parent domain"), while its other subdomains stay
// rejected.
const CompanionUpdateChannel testChannel{u"updates.example.com"_s, u"example.com"_s};
// Sixty-four hex characters in mixed case; parseAccepts expects sha256() to hand it back
// upper-cased, so the parser folds the case instead of rejecting either case.
const QString digest = u"0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF"_s;
// Lies on the update host under /scoriva/dudu/, the host and path shape that every accepted URL
// keeps.
const QString url = u"https://updates.example.com/scoriva/dudu/ScorivaDuduSetup-1.3.0.exe"_s;

// An Undefined value for version, downloadUrl, sha256 or schema leaves that key out, since
// QJsonObject::insert removes a key given Undefined; the "no version", "no URL" and "no schema"
// rows rely on this.
QString manifestText(const QJsonValue &version, const QJsonValue &downloadUrl, const QJsonValue &sha256,
                     const QJsonValue &notes = QJsonValue(QJsonValue::Undefined), const QJsonValue &schema = 1)
{
    QJsonObject object{{u"schema"_s, schema}, {u"version"_s, version},
                       {u"downloadUrl"_s, downloadUrl}, {u"sha256"_s, sha256}};
    // Null is not Undefined, so an explicit null notes value is still written; this keeps the "no
    // notes" and "null notes" rows distinct.
    if (!notes.isUndefined())
        object.insert(u"notes"_s, notes);
    // toJson produces indented UTF-8 bytes, so they are decoded as UTF-8 back into the QString
    // that parse takes.
    return QString::fromUtf8(QJsonDocument(object).toJson());
}

// The status text a parse failure shows.
QString parseFailure(const QString &text, const CompanionUpdateChannel &with = testChannel)
{
    // A successful parse falls through to an empty string, so a reject row that wrongly parses
    // fails its comparison instead of crashing the test.
    try {
        (void)CompanionUpdateManifest::parse(text, with);
    } catch (const std::exception &failure) {
        // Here the formatter gets the caught exception object; message() below passes it a
        // std::exception_ptr instead.
        return CompanionUpdateController::_message(failure);
    }
    return QString();
}

} // namespace

// Each slot named X_data fills a table of rows and the slot X fetches one row's columns; QTest
// runs X once per row and reports failures by row name.
class CompanionUpdateManifestTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionParts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<quint64>>("parts"); // empty: none
        QTest::newRow("plain") << u"1.2.10"_s << QList<quint64>{1, 2, 10};
        // The blanks include a tab, a newline and a no-break space (U+00A0), so trimming is
        // expected to cover Unicode white space, not only ASCII.
        QTest::newRow("blanks") << u" \t1.3.0\u00A0\n"_s << QList<quint64>{1, 3, 0};
        QTest::newRow("leading zeros") << u"01.002.0"_s << QList<quint64>{1, 2, 0};
        // Exactly three dot-separated parts are required; both two and four parts give no result.
        QTest::newRow("two parts") << u"1.3"_s << QList<quint64>{};
        QTest::newRow("four parts") << u"1.2.2.8"_s << QList<quint64>{};
        QTest::newRow("build suffix") << u"1.2.2+8"_s << QList<quint64>{};
        QTest::newRow("letter") << u"v1.3.0"_s << QList<quint64>{};
        QTest::newRow("sign") << u"+1.3.0"_s << QList<quint64>{};
        QTest::newRow("empty part") << u"1..0"_s << QList<quint64>{};
        // Blanks are only trimmed from the ends; a blank inside a part makes the whole text
        // unreadable.
        QTest::newRow("inner blank") << u"1. 3.0"_s << QList<quint64>{};
        // These are Unicode digits, yet they are rejected, so only ASCII 0 to 9 count.
        QTest::newRow("arabic-indic digits") << u"\u0661.\u0662.\u0663"_s << QList<quint64>{};
        QTest::newRow("empty") << QString() << QList<quint64>{};
        // 18446744073709551615 is the largest quint64 (2^64 - 1) and is accepted; the next row
        // adds one, which must be rejected rather than wrap to 0.
        QTest::newRow("largest") << u"18446744073709551615.0.0"_s
                                 << QList<quint64>{18446744073709551615ULL, 0, 0};
        QTest::newRow("beyond 64 bits") << u"18446744073709551616.0.0"_s << QList<quint64>{};
    }

    void versionParts()
    {
        QFETCH(QString, text);
        QFETCH(QList<quint64>, parts);
        // The result is tested for truth and then iterated, so it holds the parts only when the
        // text is readable; it is copied into a QList to compare with the row.
        const auto result = _versionParts(text);
        if (parts.isEmpty()) {
            QVERIFY(!result);
        } else {
            QVERIFY(result);
            QCOMPARE(QList<quint64>(result->begin(), result->end()), parts);
        }
    }

    void newer_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<bool>("newer");
        QTest::newRow("equal") << u"1.2.2"_s << u"1.2.2"_s << false;
        // Parts compare as numbers: 10 > 9, although the text "1.2.10" sorts before "1.2.9".
        QTest::newRow("patch 10 over 9") << u"1.2.10"_s << u"1.2.9"_s << true;
        // Parts are compared from the left and the first difference decides: minor 3 > 2, so patch
        // 0 against 99 never matters.
        QTest::newRow("minor over patch") << u"1.3.0"_s << u"1.2.99"_s << true;
        QTest::newRow("major") << u"2.0.0"_s << u"1.99.99"_s << true;
        QTest::newRow("older") << u"1.2.1"_s << u"1.2.2"_s << false;
        // Major 0 < 1 decides false even though the later parts 9.9 exceed 0.0.
        QTest::newRow("older major, newer minor") << u"0.9.9"_s << u"1.0.0"_s << false;
        QTest::newRow("blanks") << u" 1.2.3 "_s << u"1.2.2"_s << true;
        // These rows expect false whenever either side cannot be read, so an unreadable installed
        // version does not count as older.
        QTest::newRow("installed unreadable") << u"9.9.9"_s << u"1.2"_s << false;
        QTest::newRow("installed empty") << u"9.9.9"_s << QString() << false;
        QTest::newRow("candidate unreadable") << u"1.3"_s << u"1.2.2"_s << false;
    }

    void newer()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, installed);
        QFETCH(bool, newer);
        QCOMPARE(isNewerCompanionVersion(candidate, installed), newer);
    }

    void parseAccepts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("downloadUrl");
        QTest::addColumn<QString>("notes");
        QTest::newRow("typical") << manifestText(u"1.3.0"_s, url, digest, u"Faster start."_s)
                                 << u"1.3.0"_s << url << u"Faster start."_s;
        QTest::newRow("no notes") << manifestText(u"1.3.0"_s, url, digest) << u"1.3.0"_s << url << QString();
        QTest::newRow("null notes") << manifestText(u"1.3.0"_s, url, digest, QJsonValue::Null)
                                    << u"1.3.0"_s << url << QString();
        // The version is stored as written, blanks included, even though comparison trims them.
        QTest::newRow("blanks kept in the version")
            << manifestText(u" 1.3.0 "_s, url, digest) << u" 1.3.0 "_s << url << QString();
        // Notes of exactly 2000 characters pass; the 2001-character row in parseRejects fails, so
        // the bound is inclusive.
        QTest::newRow("notes of 2000") << manifestText(u"1.3.0"_s, url, digest, QString(2000, u'n'))
                                       << u"1.3.0"_s << url << QString(2000, u'n');
        QTest::newRow("parent domain")
            << manifestText(u"1.3.0"_s, u"https://example.com/scoriva/dudu/s.exe"_s, digest)
            << u"1.3.0"_s << u"https://example.com/scoriva/dudu/s.exe"_s << QString();
        // The scheme and host come back lower-cased while the path keeps its case.
        QTest::newRow("upper-case scheme and host")
            << manifestText(u"1.3.0"_s, u"HTTPS://Updates.Example.COM/scoriva/dudu/s.exe"_s, digest)
            << u"1.3.0"_s << u"https://updates.example.com/scoriva/dudu/s.exe"_s << QString();
        // The JSON number 1.0 is accepted as schema 1, and unknown keys such as "channel" are
        // ignored.
        QTest::newRow("schema 1.0 and other keys")
            << u"{\"schema\": 1.0, \"version\": \"1.3.0\", \"downloadUrl\": \""_s + url +
                   u"\", \"sha256\": \""_s + digest + u"\", \"channel\": [1, 2]}"_s
            << u"1.3.0"_s << url << QString();
    }

    void parseAccepts()
    {
        QFETCH(QString, text);
        QFETCH(QString, version);
        QFETCH(QString, downloadUrl);
        QFETCH(QString, notes);
        const CompanionUpdateManifest manifest = CompanionUpdateManifest::parse(text, testChannel);
        QCOMPARE(manifest.version(), version);
        // FullyEncoded compares the encoded URL text, so the expected strings are written as plain
        // URLs.
        QCOMPARE(manifest.downloadUrl().toString(QUrl::FullyEncoded), downloadUrl);
        QCOMPARE(manifest.sha256(), digest.toUpper());
        QCOMPARE(manifest.notes(), notes);
    }

    void parseRejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        const QString invalid = u"Invalid update manifest."_s;
        const QString unsupported = u"Unsupported update manifest."_s;
        // Every schema failure reports "unsupported", and so does any top-level value that is not
        // an object.
        QTest::newRow("schema 2") << manifestText(u"1.3.0"_s, url, digest, {}, 2) << unsupported;
        // The string "1" is refused: the schema must be a JSON number.
        QTest::newRow("schema text") << manifestText(u"1.3.0"_s, url, digest, {}, u"1"_s) << unsupported;
        QTest::newRow("no schema") << manifestText(u"1.3.0"_s, url, digest, {}, QJsonValue(QJsonValue::Undefined))
                                   << unsupported;
        QTest::newRow("array") << u"[{\"schema\": 1}]"_s << unsupported;
        QTest::newRow("number") << u" 1 "_s << unsupported;
        QTest::newRow("text") << u"\"schema\""_s << unsupported;
        QTest::newRow("null") << u"null"_s << unsupported;
        // JSON syntax errors carry the parser's reason and a character position instead of the
        // generic status.
        QTest::newRow("not JSON") << u"<html>"_s
                                  << u"The update manifest is not JSON: illegal number (at character 1)."_s;
        QTest::newRow("empty") << QString()
                               << u"The update manifest is not JSON: illegal value (at character 1)."_s;
        QTest::newRow("two values") << u"1 2"_s
                                    << u"The update manifest is not JSON: missing value separator (at character 4)."_s;
        QTest::newRow("unclosed object") << u"{\"schema\": 1"_s
                                         << u"The update manifest is not JSON: unterminated object (at character 14)."_s;
        // A wrong type names the field and the JSON type that was found.
        QTest::newRow("version a number") << manifestText(130, url, digest)
                                          << u"The update manifest's \"version\" is a number, not a string."_s;
        QTest::newRow("notes an array") << manifestText(u"1.3.0"_s, url, digest, QJsonArray{})
                                        << u"The update manifest's \"notes\" is an array, not a string."_s;
        // The version "1.3" is also invalid here, yet the sha256 type error is reported, so every
        // field's type is checked before any value.
        QTest::newRow("type before values") << manifestText(u"1.3"_s, url, true)
                                            << u"The update manifest's \"sha256\" is a boolean, not a string."_s;
        // Value failures all give the same generic status without naming the field.
        QTest::newRow("two-part version") << manifestText(u"1.3"_s, url, digest) << invalid;
        QTest::newRow("letter before the version") << manifestText(u"v1.3.0"_s, url, digest) << invalid;
        QTest::newRow("no version") << manifestText(QJsonValue(QJsonValue::Undefined), url, digest) << invalid;
        // Only https is accepted for the download.
        QTest::newRow("http") << manifestText(u"1.3.0"_s, QString(url).replace(u"https:"_s, u"http:"_s), digest)
                              << invalid;
        QTest::newRow("other host")
            << manifestText(u"1.3.0"_s, u"https://downloads.example.net/scoriva/dudu/s.exe"_s, digest) << invalid;
        // The host must match a channel name as a whole, not as a prefix.
        QTest::newRow("look-alike host")
            << manifestText(u"1.3.0"_s, u"https://updates.example.com.evil.net/scoriva/dudu/s.exe"_s, digest)
            << invalid;
        // The parent domain is allowed, but another subdomain of it is not.
        QTest::newRow("sibling of the update host")
            << manifestText(u"1.3.0"_s, u"https://cdn.example.com/scoriva/dudu/s.exe"_s, digest) << invalid;
        QTest::newRow("path outside")
            << manifestText(u"1.3.0"_s, u"https://updates.example.com/scoriva/s.exe"_s, digest) << invalid;
        // The path prefix must end at a slash; /scoriva/dudux/ does not count as inside
        // /scoriva/dudu/.
        QTest::newRow("path prefix without slash")
            << manifestText(u"1.3.0"_s, u"https://updates.example.com/scoriva/dudux/s.exe"_s, digest) << invalid;
        // Paths that climb out of the prefix are refused, whether the dots are plain or
        // percent-encoded.
        QTest::newRow("dot segments leaving the prefix")
            << manifestText(u"1.3.0"_s, u"https://updates.example.com/scoriva/dudu/../../s.exe"_s, digest)
            << invalid;
        QTest::newRow("encoded dot segments")
            << manifestText(u"1.3.0"_s, u"https://updates.example.com/scoriva/dudu/%2E%2E/x/s.exe"_s, digest)
            << invalid;
        // A percent-encoded slash must not let a path pass as lying under the prefix.
        QTest::newRow("encoded slash")
            << manifestText(u"1.3.0"_s, u"https://updates.example.com/scoriva%2Fdudu/s.exe"_s, digest) << invalid;
        QTest::newRow("relative URL") << manifestText(u"1.3.0"_s, u"/scoriva/dudu/s.exe"_s, digest) << invalid;
        QTest::newRow("no URL") << manifestText(u"1.3.0"_s, QJsonValue(QJsonValue::Undefined), digest) << invalid;
        // The digest must be exactly 64 hex characters, with no trimming, unlike the version.
        QTest::newRow("short digest") << manifestText(u"1.3.0"_s, url, digest.left(63)) << invalid;
        QTest::newRow("long digest") << manifestText(u"1.3.0"_s, url, QString(digest + u'0')) << invalid;
        QTest::newRow("digest not hex") << manifestText(u"1.3.0"_s, url, QString(digest).replace(0, 1, u'g'))
                                        << invalid;
        QTest::newRow("digest with blanks") << manifestText(u"1.3.0"_s, url, QString(u' ' + digest)) << invalid;
        QTest::newRow("notes of 2001") << manifestText(u"1.3.0"_s, url, digest, QString(2001, u'n')) << invalid;
    }

    void parseRejects()
    {
        QFETCH(QString, text);
        QFETCH(QString, status);
        QCOMPARE(parseFailure(text), status);
    }

    // With no channel, even the usual URL is refused.
    void noChannelAllowsNoHost()
    {
        QCOMPARE(parseFailure(manifestText(u"1.3.0"_s, url, digest), CompanionUpdateChannel{}),
                 u"Invalid update manifest."_s);
        // With only the second name set and no update host, a URL on that name is also refused, so
        // an update host is needed before any download host is allowed.
        QCOMPARE(parseFailure(manifestText(u"1.3.0"_s, u"https://example.com/scoriva/dudu/s.exe"_s, digest),
                              CompanionUpdateChannel{QString(), u"example.com"_s}),
                 u"Invalid update manifest."_s);
    }

    void channel_data()
    {
        QTest::addColumn<QString>("updateHost");
        QTest::addColumn<QString>("manifestUrl"); // empty: none
        QTest::newRow("host") << u"updates.example.com"_s
                              << u"https://updates.example.com/scoriva/dudu/latest.json"_s;
        // A port may follow the host and is kept in the URL.
        QTest::newRow("host and port") << u"127.0.0.1:8443"_s
                                       << u"https://127.0.0.1:8443/scoriva/dudu/latest.json"_s;
        QTest::newRow("empty") << QString() << QString();
        // A path, user info or blank in the host setting gives no URL at all rather than a changed
        // one.
        QTest::newRow("with a path") << u"updates.example.com/x"_s << QString();
        QTest::newRow("with a user") << u"me@updates.example.com"_s << QString();
        QTest::newRow("with a blank") << u"updates example.com"_s << QString();
    }

    void channel()
    {
        QFETCH(QString, updateHost);
        QFETCH(QString, manifestUrl);
        // The second channel field is left empty, which shows the manifest URL depends only on the
        // update host.
        const auto result = CompanionUpdateChannel{updateHost, QString()}.manifestUrl();
        QCOMPARE(result ? result->toString() : QString(), manifestUrl);
    }

    void buildSettingsHaveNoChannelByDefault()
    {
        QVERIFY(!CompanionUpdateChannel::fromBuildSettings().manifestUrl());
    }

    void decodeBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("text"); // empty: fails with `failure`
        QTest::addColumn<QString>("failure");
        const QByteArray utf8 = "caf\xc3\xa9";
        const QByteArray latin1 = "caf\xe9";
        // The bytes are "café" in UTF-8 and in ISO-8859-1; application/json without a charset is
        // read as UTF-8.
        QTest::newRow("json without charset is UTF-8") << utf8 << u"application/json"_s << u"café"_s << QString();
        // The media type is matched case-insensitively and with its parameters ignored.
        QTest::newRow("json, parameters and case") << utf8 << u"Application/JSON ; q=1"_s << u"café"_s << QString();
        // Any other type falls back to ISO-8859-1, so each byte of the UTF-8 é becomes its own
        // character.
        QTest::newRow("other type is ISO-8859-1") << utf8 << u"text/plain"_s << u"cafÃ©"_s << QString();
        QTest::newRow("no type is ISO-8859-1") << latin1 << QString() << u"café"_s << QString();
        QTest::newRow("named charset") << latin1 << u"application/json; charset=ISO-8859-1"_s << u"café"_s
                                       << QString();
        // The quotes around a charset value are removed, and a named charset overrides the
        // text/plain fallback.
        QTest::newRow("quoted charset") << utf8 << u"text/plain; charset=\"utf-8\""_s << u"café"_s << QString();
        // UTF-16 with a little-endian byte-order mark decodes to the two characters "{}".
        QTest::newRow("UTF-16") << QByteArray("\xff\xfe{\0}\0", 6) << u"application/json; charset=utf-16"_s
                                << u"{}"_s << QString();
        // An unknown charset falls back to ISO-8859-1 instead of failing.
        QTest::newRow("unknown charset is ISO-8859-1") << latin1 << u"application/json; charset=x-unknown"_s
                                                       << u"café"_s << QString();
        // The UTF-8 byte-order mark is dropped, so the JSON parser sees "{}" alone.
        QTest::newRow("byte-order mark skipped") << QByteArray("\xef\xbb\xbf{}") << u"application/json"_s
                                                 << u"{}"_s << QString();
        // Invalid UTF-8 raises FormatError rather than decoding with replacement characters.
        QTest::newRow("broken UTF-8") << latin1 << u"application/json"_s << QString()
                                      << u"The update manifest is not valid UTF-8 text."_s;
    }

    void decodeBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        QFETCH(QString, text);
        QFETCH(QString, failure);
        if (failure.isEmpty()) {
            QCOMPARE(CompanionUpdateManifest::decodeBody(body, contentType), text);
        } else {
            try {
                (void)CompanionUpdateManifest::decodeBody(body, contentType);
                QFAIL("decoded");
            } catch (const FormatError &error) {
                QCOMPARE(error.message(), failure);
            }
        }
    }

    void message_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("format") << u"format"_s << u"The update file is unexpectedly large."_s;
        QTest::newRow("http") << u"http"_s << u"The update download failed."_s;
        // A file-system error is shown in full, with its class name, path and reason.
        QTest::newRow("file") << u"file"_s
                              << u"FileSystemException: Cannot open file, path = '/x' (denied)"_s;
        QTest::newRow("plain") << u"plain"_s << u"Connection refused"_s;
        // Any other std::exception shows its what() text.
        QTest::newRow("other") << u"other"_s << u"bad_alloc"_s;
    }

    void message()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        // The exception is captured as a std::exception_ptr, so the formatter is exercised through
        // that form.
        std::exception_ptr failure;
        try {
            if (kind == u"format")
                throw FormatError(u"The update file is unexpectedly large."_s);
            if (kind == u"http")
                throw HttpException(u"The update download failed."_s);
            if (kind == u"file")
                throw FileSystemError(u"Cannot open file"_s, u"/x"_s, u"denied"_s);
            if (kind == u"plain")
                throw PlainError(u"Connection refused"_s);
            // A runtime_error whose text is "bad_alloc", so the expected message proves the what()
            // text is used, not the exception type.
            throw std::runtime_error("bad_alloc");
        } catch (...) {
            failure = std::current_exception();
        }
        QCOMPARE(CompanionUpdateController::_message(failure), message);
        // description() puts the class name before the message, but the formatter showed only the
        // message for HttpException.
        QCOMPARE(HttpException(u"x"_s).description(), u"HttpException: x"_s);
    }
};

// The test runs under a QCoreApplication with no GUI; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(CompanionUpdateManifestTest)
#include "companion_update_manifest_test.moc"
