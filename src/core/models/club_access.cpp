// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "club_access.h"

using namespace Qt::StringLiterals;

namespace scoriva {

QString ClubAccess::requirement()
{
    return u"An active club scorer or administrator account is required."_s;
}

QString ClubAccess::signedInText(const QString &email)
{
    // An address of only white space counts as none.
    const QString address = email.trimmed();
    return address.isEmpty() ? QString() : u"Signed in as "_s + address + u'.';
}

QString ClubAccess::adviceText(const std::optional<ClubMembership> &membership)
{
    if (!membership)
        return u"This account is not a member of a club. Ask your club's administrator to add "
               u"you as a scorer in Lumora, or sign in with your scorer's account."_s;
    const QString club = membership->clubName().trimmed();
    // Both fallbacks keep the sentences readable when the membership names no club.
    const QString administrator =
        club.isEmpty() ? u"your club's administrator"_s : u"an administrator of "_s + club;
    const QString ofClub = club.isEmpty() ? u"your club"_s : club;
    // Status is checked before role, so an inactive viewer is told only about the status; status
    // "suspended" gives "Your membership of {club} is suspended. Ask ... to make it active."
    if (!membership->isActive())
        return u"Your membership of "_s + ofClub + u" is "_s + membership->status() +
               u". Ask "_s + administrator + u" to make it active."_s;
    if (!membership->hasCompanionRole())
        return u"You are a viewer of "_s + ofClub + u". Ask "_s + administrator +
               u" to make you a scorer, or sign in with your scorer's account."_s;
    // Empty exactly when allows() is true: the same two checks on a present membership.
    return QString();
}

bool ClubAccess::allows(const std::optional<ClubMembership> &membership)
{
    return membership && membership->isActive() && membership->hasCompanionRole();
}

} // namespace scoriva
