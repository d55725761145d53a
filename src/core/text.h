// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Small text helpers shared across the program.
#pragma once

#include <QString>

namespace scoriva {

// True for the characters that surrounding-white-space trimming removes: the Unicode white
// space characters and U+FEFF (the byte-order mark).
[[nodiscard]] bool isTrimmableSpace(char16_t c);

// `text` without leading and trailing Unicode white space (U+00A0 and U+FEFF included).
[[nodiscard]] QString trimmedUnicode(QStringView text);

} // namespace scoriva
