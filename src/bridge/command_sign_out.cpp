// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// `sign-out`: forgets the kept session; the service can no longer share until somebody signs in.
#include "bridge/bridge_account.h"
#include "bridge/bridge_command.h"
#include "bridge/bridge_exit.h"
#include "bridge/bridge_settings.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace scoriva::bridge {
namespace {

QCoro::Task<int> signOut(QStringList args)
{
    if (!args.isEmpty())
        co_return usageError(u"sign-out"_s, u"unknown option "_s + args.first());
    // A refused bridge.conf does not keep anybody signed in: the build's project is asked then,
    // and the session file goes all the same.
    std::optional<BridgeConfig> config;
    try {
        config = configIfAny(BridgeConfig::defaultPath());
    } catch (const CommandFailure &) {
    }
    BridgeAccount account(config);
    const QString path = account.store().path();
    const bool fileWasThere = QFileInfo(path).exists();
    co_await account.restore();
    const std::optional<AuthUser> user = co_await account.signOut();
    if (user)
        out() << "Signed out " << user->email << "; removed the session file " << path << ".\n";
    else if (fileWasThere)
        out() << "Nobody was signed in; removed the unusable session file " << path << ".\n";
    else
        out() << "Nobody was signed in.\n";
    out().flush();
    co_return bridge_exit::ok;
}

QCoro::Task<int> runSignOut(QStringList args)
{
    try {
        co_return co_await signOut(std::move(args));
    } catch (...) {
        co_return reportFailure(std::current_exception());
    }
}

const Registration registration({
    u"sign-out"_s,
    QString(),
    u"forget the signed-in session (the service stops sharing at its next start)"_s,
    runSignOut,
});

} // namespace
} // namespace scoriva::bridge
