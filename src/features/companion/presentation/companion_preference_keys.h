// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The names under which the companion remembers the user's choices in the preference store; the
// one place that spells them.
#pragma once

#include <QString>

namespace scoriva::preferenceKey {

// The score source shared last: "pcsPro" or "playCricketBluetooth".
inline const QString scoreSource = QStringLiteral("companionScoreSource");
// Whether sharing was on when the companion last ran: the next start resumes it.
inline const QString resumeSharing = QStringLiteral("pcsProResumeSharing");
// The displays' colour theme, layout and text size.
inline const QString theme = QStringLiteral("scoreboardTheme");
inline const QString layout = QStringLiteral("scoreboardLayout");
inline const QString scale = QStringLiteral("scoreboardScale");

} // namespace scoriva::preferenceKey
