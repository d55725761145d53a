// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "access_notice.h"

#include "core/models/club_access.h"

using namespace Qt::StringLiterals;

namespace scoriva {

// Needs no instance, so C++ code can build the same sentence the screen shows through
// signedInLine.
QString AccessNotice::signedInText(const QString &email)
{
    return ClubAccess::signedInText(email);
}

QString AccessNotice::adviceText(const std::optional<ClubMembership> &membership)
{
    return ClubAccess::adviceText(membership);
}

// Turns the screen's value into the optional that adviceText takes, and keeps the advice back
// until the membership is known, so it never first reads as if there were none.
QString AccessNotice::adviceLine(const QVariant &membership, bool loadingProfile) const
{
    // Nothing to advise while the profile is still being read.
    if (loadingProfile)
        return QString();
    // Any other value, the screen's null among them, gets the advice for no membership.
    if (membership.canConvert<ClubMembership>())
        return adviceText(membership.value<ClubMembership>());
    return adviceText(std::nullopt);
}

} // namespace scoriva
