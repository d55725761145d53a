// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Who may use the companion for a club, in the words both programs tell it: an active scorer or
// administrator of the club; anybody else is told why not and whom to ask.
#pragma once

#include "core/models/club_membership.h"

#include <QString>

#include <optional>

namespace scoriva {

struct ClubAccess
{
    // "An active club scorer or administrator account is required."
    [[nodiscard]] static QString requirement();
    // "Signed in as {email}."; empty without an e-mail address.
    [[nodiscard]] static QString signedInText(const QString &email);
    // Why the account may not use the companion and whom to ask: a club's administrator, by the
    // club's name where the membership gives one; empty when it may.
    [[nodiscard]] static QString adviceText(const std::optional<ClubMembership> &membership);
    // An active membership with a scorer's or administrator's role.
    [[nodiscard]] static bool allows(const std::optional<ClubMembership> &membership);
};

} // namespace scoriva
