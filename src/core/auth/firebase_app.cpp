// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "firebase_app.h"

#include "core/errors.h"

using namespace Qt::StringLiterals;

namespace scoriva {

// _options is declared before _auth, so it is already set when the auth service receives its own
// copy together with the app name.
FirebaseApp::FirebaseApp(QString name, FirebaseOptions options, FirebasePlatform platform)
    : _name(std::move(name)),
      _options(std::move(options)),
      _auth(std::make_shared<FirebaseAuthService>(_options, _name, std::move(platform)))
{
}

FirebaseAppRegistry::FirebaseAppRegistry(FirebasePlatform platform) : _platform(std::move(platform)) {}

// A linear search in start order; a name matches at most one app because initializeApp refuses a
// name already taken.
std::shared_ptr<FirebaseApp> FirebaseAppRegistry::app(const QString &name) const
{
    for (const auto &app : _apps) {
        if (app->name() == name)
            return app;
    }
    return nullptr;
}

QCoro::Task<std::shared_ptr<FirebaseApp>> FirebaseAppRegistry::initializeApp(FirebaseOptions options,
                                                                              QString name)
{
    // All three checks run before anything is created, so a refused call leaves the registry
    // unchanged.
    if (app(name))
        throw StateError(u"A Firebase app named \""_s + name + u"\" already exists."_s);
    if (options.apiKey.trimmed().isEmpty())
        throw StateError(u"The Firebase configuration has no apiKey."_s);
    if (options.projectId.trimmed().isEmpty())
        throw StateError(u"The Firebase configuration has no projectId."_s);
    auto created = std::make_shared<FirebaseApp>(name, std::move(options), _platform);
    // The app is listed before the restore is awaited, so a second initializeApp with the same
    // name during the restore is refused.
    _apps.append(created);
    // From here on nothing of the registry is used: it may go away meanwhile.
    co_await created->auth()->restoreSession();
    co_return created;
}

} // namespace scoriva
