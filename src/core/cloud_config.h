// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The cloud project configuration (build settings) and where the cloud services are reached at
// run time. FIREBASE_DATABASE_EMULATOR_HOST and FIREBASE_AUTH_EMULATOR_HOST ("host:port") send
// the program to local emulators, as the Firebase SDKs do; without them the build's default
// emulator hosts apply, which a build for a real project leaves empty.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace scoriva {

// The seven fields of the cloud project configuration.
struct FirebaseOptions
{
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString authDomain;
    QString databaseURL; // scheme and host, no trailing slash
    QString storageBucket;
};

// The project configuration this build was made for.
[[nodiscard]] FirebaseOptions defaultFirebaseOptions();

// "host:port" of the Realtime Database emulator to use, or nullopt for the real service;
// "https://host:port" for one behind TLS.
[[nodiscard]] std::optional<QString> databaseEmulatorHost();
// "host:port" of the Firebase Auth emulator to use, or nullopt for the real service.
[[nodiscard]] std::optional<QString> authEmulatorHost();

// The database's name: the first label of the database URL's host
// ("https://demo-scoriva-default-rtdb.firebaseio.com" gives "demo-scoriva-default-rtdb").
[[nodiscard]] QString databaseNamespace(const QString &databaseUrl);

// Where the database's REST interface answers.
struct DatabaseEndpoint
{
    QString baseUrl; // scheme and host (and port), no trailing slash
    QString ns;      // the "ns" query parameter every request carries; empty for the real service

    // The URL of a clean path (pieces already joined and percent-encoded, no leading slash, empty
    // for the root): {baseUrl}/{path}.json, with "ns" when set and "auth" when idToken is not empty.
    [[nodiscard]] QUrl url(const QString &encodedPath, const QString &idToken) const;
};

// The endpoint of a project's database: the database URL itself, or with an emulator host
// "http://{host}" (the host itself when it is "https://…") and the database's name as "ns".
[[nodiscard]] DatabaseEndpoint databaseEndpoint(const FirebaseOptions &options,
                                                const std::optional<QString> &emulatorHost);

} // namespace scoriva
