// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The Windows side of the start-at-login registration, against the Windows API alone: the value
// under the current user's Run key and Windows command-line quoting. The key path is a parameter
// so that tests use a key of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace scoriva::windows {

inline constexpr wchar_t runKeyPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The string value `name` under HKEY_CURRENT_USER\`keyPath`; nothing when the key or the value is
// missing or the value is not a string.
[[nodiscard]] std::optional<std::wstring> readRunValue(const std::wstring &keyPath, const std::wstring &name);
// Creates the key if needed and stores `command` as a REG_SZ value. Returns a Windows error code
// (ERROR_SUCCESS when it worked).
long writeRunValue(const std::wstring &keyPath, const std::wstring &name, const std::wstring &command);
// Removes the value; a value or key that is not there counts as removed.
long deleteRunValue(const std::wstring &keyPath, const std::wstring &name);

// One argument quoted so that CommandLineToArgvW and the C runtime give it back unchanged.
[[nodiscard]] std::wstring quoteArgument(const std::wstring &argument);
// The executable and its arguments, each quoted, separated by spaces.
[[nodiscard]] std::wstring commandLine(const std::wstring &executable, const std::vector<std::wstring> &arguments);
// The system's text for a Windows error code, without the trailing line break.
[[nodiscard]] std::wstring systemErrorText(long code);

} // namespace scoriva::windows
