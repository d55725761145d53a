// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The bridge's exit statuses, one list for the program, its `status` command and the systemd
// unit (whose RestartPreventExitStatus= names the ones that a restart cannot cure).
#pragma once

namespace scoriva::bridge_exit {

// Done; for `status`: the score is shared live.
inline constexpr int ok = 0;
// Failed; for `status`: running, but not sharing live.
inline constexpr int failure = 1;
// The command line was wrong.
inline constexpr int usage = 2;
// `status` only: the service is not running (as LSB's status actions say it).
inline constexpr int notRunning = 3;
// Nobody is signed in (EX_NOPERM): someone must run the sign-in first.
inline constexpr int notSignedIn = 77;
// The configuration file was refused (EX_CONFIG): someone must correct it first.
inline constexpr int configurationRefused = 78;

} // namespace scoriva::bridge_exit
