// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "cloud_config.h"

#include "core/build_config.h"

#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// An emulator host from the environment, else the build's default; nullopt when both are empty.
// A scheme or trailing slash written by habit is tolerated; "https://" is kept where `tls` is
// allowed (an emulator behind TLS), any other scheme dropped.
std::optional<QString> emulatorHost(const char *variable, const char *buildDefault, bool tls)
{
    // The environment variable wins over the build default, and trimming makes a variable that
    // holds only spaces fall back to that default.
    QString host = qEnvironmentVariable(variable).trimmed();
    if (host.isEmpty())
        host = QString::fromUtf8(buildDefault).trimmed();
    const bool secure = host.startsWith(u"https://"_s);
    if (host.startsWith(u"http://"_s))
        host.remove(0, 7);
    else if (secure)
        host.remove(0, 8);
    // Every trailing slash goes, so "localhost:9099//" gives "localhost:9099".
    while (host.endsWith(u'/'))
        host.chop(1);
    // A value that was nothing but a scheme or slashes also counts as no emulator.
    if (host.isEmpty())
        return std::nullopt;
    return secure && tls ? u"https://"_s + host : host;
}

} // namespace

FirebaseOptions defaultFirebaseOptions()
{
    return FirebaseOptions{
        QString::fromUtf8(SCORIVA_FIREBASE_API_KEY),
        QString::fromUtf8(SCORIVA_FIREBASE_APP_ID),
        QString::fromUtf8(SCORIVA_FIREBASE_MESSAGING_SENDER_ID),
        QString::fromUtf8(SCORIVA_FIREBASE_PROJECT_ID),
        QString::fromUtf8(SCORIVA_FIREBASE_AUTH_DOMAIN),
        QString::fromUtf8(SCORIVA_FIREBASE_DATABASE_URL),
        QString::fromUtf8(SCORIVA_FIREBASE_STORAGE_BUCKET),
    };
}

std::optional<QString> databaseEmulatorHost()
{
    return emulatorHost("FIREBASE_DATABASE_EMULATOR_HOST", SCORIVA_DEFAULT_DATABASE_EMULATOR_HOST, true);
}

std::optional<QString> authEmulatorHost()
{
    return emulatorHost("FIREBASE_AUTH_EMULATOR_HOST", SCORIVA_DEFAULT_AUTH_EMULATOR_HOST, false);
}

QString databaseNamespace(const QString &databaseUrl)
{
    const QString host = QUrl(databaseUrl).host();
    // A host without a dot comes back whole, and a URL with no host gives an empty name.
    return host.section(u'.', 0, 0);
}

QUrl DatabaseEndpoint::url(const QString &encodedPath, const QString &idToken) const
{
    // The root path gives "{baseUrl}/.json".
    QUrl result(baseUrl + u'/' + encodedPath + u".json"_s, QUrl::TolerantMode);
    QStringList query;
    // Both values are percent-encoded in full before the query is set in strict mode, so an '&' or
    // '=' inside a token cannot split the query into other parameters.
    if (!ns.isEmpty())
        query << u"ns="_s + QString::fromLatin1(QUrl::toPercentEncoding(ns));
    if (!idToken.isEmpty())
        query << u"auth="_s + QString::fromLatin1(QUrl::toPercentEncoding(idToken));
    if (!query.isEmpty())
        result.setQuery(query.join(u'&'), QUrl::StrictMode);
    return result;
}

DatabaseEndpoint databaseEndpoint(const FirebaseOptions &options,
                                  const std::optional<QString> &emulatorHost)
{
    if (emulatorHost) {
        const bool secure = emulatorHost->startsWith(u"https://"_s);
        return DatabaseEndpoint{secure ? *emulatorHost : u"http://"_s + *emulatorHost,
                                databaseNamespace(options.databaseURL)};
    }
    // The real service gets an empty "ns", so `url` adds no "ns" parameter.
    QString base = options.databaseURL.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    return DatabaseEndpoint{base, QString()};
}

} // namespace scoriva
