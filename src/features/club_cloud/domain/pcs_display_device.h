// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's paired displays and its branding, as the program sees them.
#pragma once

#include <QString>

namespace scoriva {

// One paired display: its id under displayDevices, its name (the id when it has none) and the
// match id its device record names (empty when none).
struct PcsDisplayDevice
{
    QString id;
    QString name;
    QString currentMatchId;

    friend bool operator==(const PcsDisplayDevice &, const PcsDisplayDevice &) = default;
};

// The two logos of the club's displays as data URLs; empty texts for none.
struct ScoreboardBranding
{
    QString teamLogoDataUrl;
    QString sponsorLogoDataUrl;

    friend bool operator==(const ScoreboardBranding &, const ScoreboardBranding &) = default;
};

} // namespace scoriva
