// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The cloud apps of the process, as the Firebase SDKs keep them: a registry of named apps, each
// started once with the project configuration and then reused, each with its authentication
// service. The program makes one registry at start and hands it to the session controller.
#pragma once

#include "core/auth/firebase_auth_service.h"
#include "core/auth/firebase_platform.h"
#include "core/cloud_config.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace scoriva {

class FirebaseApp
{
public:
    // The name of the default app.
    [[nodiscard]] static QString defaultName() { return QStringLiteral("[DEFAULT]"); }

    FirebaseApp(QString name, FirebaseOptions options, FirebasePlatform platform);
    FirebaseApp(const FirebaseApp &) = delete;
    FirebaseApp &operator=(const FirebaseApp &) = delete;

    [[nodiscard]] const QString &name() const { return _name; }
    [[nodiscard]] const FirebaseOptions &options() const { return _options; }
    // The app's authentication service, shared with whoever needs it.
    [[nodiscard]] const std::shared_ptr<FirebaseAuthService> &auth() const { return _auth; }

private:
    QString _name;
    FirebaseOptions _options;
    std::shared_ptr<FirebaseAuthService> _auth;
};

class FirebaseAppRegistry
{
public:
    explicit FirebaseAppRegistry(FirebasePlatform platform);
    FirebaseAppRegistry(const FirebaseAppRegistry &) = delete;
    FirebaseAppRegistry &operator=(const FirebaseAppRegistry &) = delete;

    // The apps started so far, in the order they were started.
    [[nodiscard]] QList<std::shared_ptr<FirebaseApp>> apps() const { return _apps; }
    // The app of that name, or nullptr.
    [[nodiscard]] std::shared_ptr<FirebaseApp> app(const QString &name = FirebaseApp::defaultName()) const;

    // Starts the app with the project configuration and completes when its authentication
    // service has loaded the kept session. Fails with a StateError when an app of that name
    // exists already or the configuration lacks its API key or project id.
    [[nodiscard]] QCoro::Task<std::shared_ptr<FirebaseApp>>
    initializeApp(FirebaseOptions options, QString name = FirebaseApp::defaultName());

    [[nodiscard]] const FirebasePlatform &platform() const { return _platform; }

private:
    FirebasePlatform _platform;
    QList<std::shared_ptr<FirebaseApp>> _apps;
};

} // namespace scoriva
