// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// profile EMAIL: signs in as the program does (password asked without echo, or read from
// standard input when that is not a terminal) and prints what the program would decide: the
// uid, the club memberships with role and status, the chosen club, and whether the companion
// admits the user or shows the access notice, and why. Nothing is kept: the program's own
// signed-in session is not touched.
#include "tool_command.h"

#include "session/lumora_session_controller.h"
#include "core/auth/in_memory_credential_store.h"
#include "core/errors.h"

#include <QCoroSignal>
#include <QDeadlineTimer>

#include <iostream>
#include <string>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace scoriva::tool {
namespace {

QCoro::Task<int> runProfile(QStringList args);

const Registration registration({
    u"profile"_s,
    u"EMAIL"_s,
    u"sign in (password asked without echo) and show the clubs, the chosen club and the access decision"_s,
    runProfile,
});

bool standardInputIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

// One line of standard input without its line end; with `hidden`, the terminal does not echo it.
QString readLine(bool hidden)
{
#ifdef Q_OS_WIN
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool restore = hidden && GetConsoleMode(input, &mode) &&
                         SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
#else
    termios saved{};
    const bool restore = hidden && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
#endif
    std::string line;
    std::getline(std::cin, line);
#ifdef Q_OS_WIN
    if (restore) {
        SetConsoleMode(input, mode);
        std::cerr << std::endl;
    }
#else
    if (restore)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
#endif
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

QString clubLabel(const ClubMembership &membership)
{
    return membership.clubName().isEmpty() ? membership.clubId()
                                           : QString(membership.clubName() + u" ("_s + membership.clubId() + u')');
}

// What the gate would show, and why.
void printDecision(const LumoraSessionController &session)
{
    QTextStream &o = out();
    const std::optional<ClubMembership> &membership = session.membership();
    if (session.hasActiveClub() && membership->hasCompanionRole()) {
        o << "decision: companion (home screen)\n"
          << "  why: the membership of " << clubLabel(*membership) << " is active with the role \""
          << membership->role() << "\"\n";
        return;
    }
    o << "decision: access notice \"An active club scorer or administrator account is required.\"\n";
    if (!session.profile()) {
        o << "  why: no profile was loaded for this account"
          << (session.message().isEmpty() ? QString() : QString(u": "_s + session.message())) << "\n";
    } else if (session.profile()->memberships().isEmpty()) {
        o << "  why: the profile lists no club memberships\n";
    } else if (!membership) {
        o << "  why: the profile has no membership under the chosen club id \"" << session.currentClubId()
          << "\"\n";
    } else if (!membership->isActive()) {
        o << "  why: no membership is active; the membership of " << clubLabel(*membership)
          << " has the status \"" << membership->status() << "\"\n";
    } else {
        o << "  why: the role in " << clubLabel(*membership) << " is \"" << membership->role()
          << "\"; the companion needs \"editor\", \"admin\" or \"superadmin\" "
             "(a club scorer or administrator account)\n";
    }
}

QCoro::Task<int> runProfile(QStringList args)
{
    if (args.size() != 1 || args.first().startsWith(u'-'))
        co_return usageError(u"profile"_s, u"expected one EMAIL"_s);
    const QString email = args.first();

    const bool terminal = standardInputIsTerminal();
    if (terminal) {
        err() << "Password for " << email.trimmed() << ": ";
        err().flush();
    }
    const QString password = readLine(terminal);

    // The system's settings, but a session kept in memory only.
    FirebasePlatform platform = FirebasePlatform::system();
    platform.credentialStore = [] { return std::make_unique<InMemoryCredentialStore>(); };
    FirebaseAppRegistry registry(platform);
    LumoraSessionController session(registry);

    co_await session.initialize();
    if (!session.message().isEmpty()) {
        err() << session.message() << "\n";
        err().flush();
        co_return Failure;
    }
    if (!co_await session.signIn(email, password)) {
        err() << session.message() << "\n";
        err().flush();
        co_return Failure;
    }
    // The sign-in state change that follows loads the profile; its end brings the profile or a
    // message.
    const QDeadlineTimer deadline(std::chrono::seconds(90));
    while (!(session.signedIn() && !session.busy() && (session.profile() || !session.message().isEmpty()))) {
        const auto changed = co_await qCoro(&session, &LumoraSessionController::changed,
                                            std::chrono::milliseconds(deadline.remainingTime()));
        if (!changed || (!session.signedIn() && !session.busy())) {
            err() << (session.message().isEmpty() ? u"The sign-in did not complete."_s : session.message()) << "\n";
            err().flush();
            co_return Failure;
        }
    }

    QTextStream &o = out();
    o << "uid: " << session.uid() << "\n" << "email: " << session.email() << "\n";
    if (session.profile()) {
        const QList<ClubMembership> memberships = session.profile()->membershipList();
        o << "memberships:" << (memberships.isEmpty() ? " none" : "") << "\n";
        for (const ClubMembership &membership : memberships) {
            o << "  " << clubLabel(membership) << ": role \"" << membership.role() << "\", status \""
              << membership.status() << "\"\n";
        }
        o << "chosen club: "
          << (session.currentClubId().isEmpty() ? u"none"_s : session.currentClubId()) << "\n";
    } else {
        o << "memberships: unknown (no profile)\n";
    }
    if (!session.message().isEmpty())
        o << "message: " << session.message() << "\n";
    printDecision(session);
    o.flush();
    session.dispose();
    co_return Success;
}

} // namespace
} // namespace scoriva::tool
