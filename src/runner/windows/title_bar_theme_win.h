// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The window's title bar follows the system's app theme: dark when the current user's
// "AppsUseLightTheme" is 0, light for any other value, unchanged when it cannot be read. Written
// against the Windows API alone; the registry key and the DWM call are parameters for tests.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>

namespace scoriva::windows {

inline constexpr wchar_t personalizeKeyPath[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// The DWORD value "AppsUseLightTheme" under HKEY_CURRENT_USER\`keyPath`; nothing when the key or
// the value is missing or the value is not a DWORD.
[[nodiscard]] std::optional<DWORD> readAppsUseLightTheme(const wchar_t *keyPath = personalizeKeyPath);

// DwmSetWindowAttribute.
using DwmAttributeSetter = std::function<HRESULT(HWND, DWORD attribute, const void *value, DWORD size)>;
[[nodiscard]] DwmAttributeSetter systemDwmAttributeSetter();

// The theme rule: reads the value and sets the window's immersive dark mode attribute on for 0
// and off otherwise (the attribute's number before Windows 10 20H1 is tried when the current one
// is refused). Returns the dark mode it set, or nothing when the value could not be read and
// nothing was changed.
std::optional<bool> applyTitleBarTheme(HWND window, const DwmAttributeSetter &setter,
                                       const wchar_t *keyPath = personalizeKeyPath);

// Whether a window message tells that the app theme or the colourisation may have changed:
// WM_DWMCOLORIZATIONCOLORCHANGED, or WM_SETTINGCHANGE for "ImmersiveColorSet".
[[nodiscard]] bool isThemeChangeMessage(UINT message, WPARAM wParam, LPARAM lParam);

} // namespace scoriva::windows
