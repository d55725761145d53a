// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "screens/companion_services.h"

#include "keychain/keychain_firebase_platform.h"
#include "screens/companion_home_options.h"

namespace scoriva {

CompanionServices::CompanionServices(QObject *parent) : QObject(parent) {}

CompanionServices::~CompanionServices()
{
    if (_session)
        _session->dispose();
}

void CompanionServices::setSessionFactory(SessionFactory factory)
{
    Q_ASSERT(!_session); // only before the session is made
    _sessionFactory = std::move(factory);
}

void CompanionServices::startSession()
{
    Q_ASSERT(!_session); // once
    if (_sessionFactory) {
        _session = _sessionFactory();
    } else {
        _registry = std::make_unique<FirebaseAppRegistry>(keychainFirebasePlatform());
        _session = std::make_unique<LumoraSessionController>(*_registry);
    }
    Q_ASSERT(_session);
    // Started, not awaited: the screens follow its progress through its notifications.
    _session->initialize();
}

} // namespace scoriva
