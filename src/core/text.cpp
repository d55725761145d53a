// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "text.h"

namespace scoriva {

bool isTrimmableSpace(char16_t c)
{
    // The set matches the header's description: Unicode white space, plus U+FEFF, tested code unit
    // by code unit.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

QString trimmedUnicode(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmableSpace(text[start].unicode()))
        ++start;
    // The `end > start` bound means all-space text leaves start == end and yields an empty string.
    // For example, "  a " gives start 2 and end 3, which is "a".
    while (end > start && isTrimmableSpace(text[end - 1].unicode()))
        --end;
    return text.mid(start, end - start).toString();
}

} // namespace scoriva
