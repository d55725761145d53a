// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// `sign-in`: signs the box in to the club's cloud account (e-mail and password asked without
// echo, or one line each from standard input) and keeps the session for the service.
#include "bridge/bridge_account.h"
#include "bridge/bridge_command.h"
#include "bridge/bridge_exit.h"
#include "bridge/bridge_settings.h"
#include "bridge/terminal_input.h"

using namespace Qt::StringLiterals;

namespace scoriva::bridge {
namespace {

// Handles every option before doing any work, so that a usage error never opens an account
// session; the sign-in itself and the rewriting of the config come after, in that order.
QCoro::Task<int> signIn(QStringList args)
{
    QString club;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // Accepts `--club` once and only with a value after it. For "--club 7 --club 8", the
        // second `--club` fails this test because `club` is already set, so it lands in the next
        // branch as a usage error.
        if (args[i] == u"--club"_s && i + 1 < args.size() && club.isEmpty())
            club = args[++i];
        else if (args[i] == u"--club"_s)
            co_return usageError(u"sign-in"_s, u"--club takes one club id"_s);
        else
            co_return usageError(u"sign-in"_s, u"unknown option "_s + args[i]);
    }
    // An empty `club` skips the check and goes on to sign-in as it is. A given id is checked by
    // `settingProblem` under the "club" setting before anything reaches the network.
    if (!club.isEmpty()) {
        if (const QString problem = settingProblem(u"club"_s, club); !problem.isEmpty())
            co_return usageError(u"sign-in"_s, problem);
    }

    const QString configPath = BridgeConfig::defaultPath();
    // May be nullopt; the account is then built without a config, and nothing is recorded
    // afterwards.
    std::optional<BridgeConfig> config = configIfAny(configPath);
    BridgeAccount account(config);
    co_await account.start();
    Questions questions(out());
    // A failed sign-in throws out of here, and `runSignIn` reports it. Nothing below runs, so the
    // config is left untouched.
    const ClubMembership membership = co_await account.signIn(questions, club);

    out() << "Signed in as " << account.session().email() << " for " << clubLabel(membership)
          << ".\n";
    // The config is rewritten only when a config exists and its club differs from the one the
    // account signed in for.
    if (config && config->club != membership.clubId()) {
        // Taken before the overwrite, so that the warning about displays can name the club they
        // were chosen for.
        const QString former = config->club;
        config->club = membership.clubId();
        saveConfig(*config, configPath);
        out() << "Recorded the club in " << configPath << ".\n";
        if (!config->displays.isEmpty()) {
            out() << "The displays in " << configPath << " were chosen for " << former
                  << ": choose this club's with 'sudo scoriva_dudu_bridge setup'.\n";
        }
        out() << "The running service picks the change up at its next start: "
              << serviceStartCommand() << "\n";
    }
    out().flush();
    co_return bridge_exit::ok;
}

QCoro::Task<int> runSignIn(QStringList args)
{
    try {
        // Any exception from `signIn`, of any type, is turned into an exit code by `reportFailure`
        // here, so it never reaches the catch that `main` places around the command.
        co_return co_await signIn(std::move(args));
    } catch (...) {
        co_return reportFailure(std::current_exception());
    }
}

const Registration registration({
    u"sign-in"_s,
    u"[--club ID]"_s,
    u"sign in with the club's scorer or administrator account and keep the session for the service"_s,
    runSignIn,
});

} // namespace
} // namespace scoriva::bridge
