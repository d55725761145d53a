// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Plain text onto the system clipboard, with an answer to whether it got there.
#pragma once

#include <QString>

namespace scoriva {

class ClipboardText
{
public:
    // Puts `text` on the clipboard as plain text. False when there is no clipboard or it does not
    // hold the text afterwards (another program kept it, or the platform refused it).
    [[nodiscard]] static bool copy(const QString &text);
};

} // namespace scoriva
