// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "core/start_at_login_registry_win.h"

#include <windows.h>

namespace scoriva::windows {

std::optional<std::wstring> readRunValue(const std::wstring &keyPath, const std::wstring &name)
{
    // The key is opened for querying only; a missing or unopenable key reads as no value.
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::wstring> result;
    // The first query passes no buffer and only asks for the size in bytes and the type.
    // Non-string types such as REG_DWORD give nullopt.
    if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS
        && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // One wide character beyond the reported size leaves room for a value stored without a
        // terminating zero; an odd byte count rounds down.
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(value.data()), &bytes)
            == ERROR_SUCCESS) {
            // The stored string may or may not end in a zero.
            value.resize(bytes / sizeof(wchar_t));
            while (!value.empty() && value.back() == L'\0')
                value.pop_back();
            result = std::move(value);
        }
    }
    ::RegCloseKey(key);
    return result;
}

long writeRunValue(const std::wstring &keyPath, const std::wstring &name, const std::wstring &command)
{
    HKEY key = nullptr;
    // RegCreateKeyExW opens the key if it exists and creates it otherwise, asking only for the
    // right to set values.
    LONG status = ::RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                    nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    // The size counts the terminating zero, (n + 1) * 2 bytes, as a REG_SZ value holds it.
    status = ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(command.c_str()),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    return status;
}

long deleteRunValue(const std::wstring &keyPath, const std::wstring &name)
{
    HKEY key = nullptr;
    LONG status = ::RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_SET_VALUE, &key);
    // A missing Run key means there is nothing to remove, so disabling on an account without one
    // succeeds.
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS)
        return status;
    status = ::RegDeleteValueW(key, name.c_str());
    ::RegCloseKey(key);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

std::wstring quoteArgument(const std::wstring &argument)
{
    // Backslashes are literal except before a quote, where they are doubled, and a quote is
    // escaped by one more backslash; backslashes before the closing quote are doubled too.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
            quoted += L'"';
        } else {
            quoted.append(backslashes, L'\\');
            quoted += c;
        }
        backslashes = 0;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring commandLine(const std::wstring &executable, const std::vector<std::wstring> &arguments)
{
    // The executable's own quotes follow simpler rules: it cannot hold a quote at all.
    std::wstring line = L"\"" + executable + L"\"";
    for (const std::wstring &argument : arguments)
        line += L" " + quoteArgument(argument);
    return line;
}

std::wstring systemErrorText(long code)
{
    wchar_t *buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which must be released
    // with LocalFree. When no text is found, "error <code>" is used instead.
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : L"error " + std::to_wstring(code);
    if (buffer)
        ::LocalFree(buffer);
    // System messages end in a line break, sometimes after a space; all trailing CR, LF and spaces
    // are removed.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}

} // namespace scoriva::windows
