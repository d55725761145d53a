// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "windows/title_bar_theme_win.h"

#include <dwmapi.h>

#include <cwchar>

namespace scoriva::windows {

namespace {
// DWMWA_USE_IMMERSIVE_DARK_MODE, and its number in Windows 10 1809 to 1909.
constexpr DWORD immersiveDarkMode = 20;
constexpr DWORD immersiveDarkModeBefore20H1 = 19;
} // namespace

std::optional<DWORD> readAppsUseLightTheme(const wchar_t *keyPath)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    // RRF_RT_REG_DWORD makes a value of another type fail, so it yields nothing, like a missing
    // key or value; size goes in as the buffer's size and comes back as the data's.
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, keyPath, L"AppsUseLightTheme", RRF_RT_REG_DWORD,
                                          nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

DwmAttributeSetter systemDwmAttributeSetter()
{
    return [](HWND window, DWORD attribute, const void *value, DWORD size) {
        return ::DwmSetWindowAttribute(window, attribute, value, size);
    };
}

std::optional<bool> applyTitleBarTheme(HWND window, const DwmAttributeSetter &setter, const wchar_t *keyPath)
{
    const std::optional<DWORD> appsUseLightTheme = readAppsUseLightTheme(keyPath);
    if (!appsUseLightTheme)
        return std::nullopt;
    // Only 0 means dark: 1, or any other number, gives a light title bar.
    const BOOL dark = *appsUseLightTheme == 0 ? TRUE : FALSE;
    // When the current attribute number is refused, the same BOOL is sent again under the older
    // number.
    if (FAILED(setter(window, immersiveDarkMode, &dark, sizeof dark)))
        setter(window, immersiveDarkModeBefore20H1, &dark, sizeof dark);
    return dark == TRUE;
}

bool isThemeChangeMessage(UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_DWMCOLORIZATIONCOLORCHANGED)
        return true;
    // WM_SETTINGCHANGE may carry 0 in lParam; otherwise lParam points to the name of the changed
    // setting area, which is compared whole.
    if (message == WM_SETTINGCHANGE && lParam != 0)
        return std::wcscmp(reinterpret_cast<const wchar_t *>(lParam), L"ImmersiveColorSet") == 0;
    return false;
}

} // namespace scoriva::windows
