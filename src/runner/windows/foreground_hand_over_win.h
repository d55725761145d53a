// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A later start, which the user just launched and which so holds the foreground, lets the running
// program bring its window to the front (Windows refuses that to background processes otherwise).
#pragma once

namespace scoriva::windows {

bool allowForegroundHandOver();

} // namespace scoriva::windows
