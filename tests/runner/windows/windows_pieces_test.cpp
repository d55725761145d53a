// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The runner's Windows pieces, written against the Windows API alone, checked where Qt for Windows
// is not at hand: built with MinGW-w64 and run under Wine (tests/runner/windows/check.sh). The
// executable carries the program's own resource script, so the icon, manifest and version block are
// checked as Windows reads them.
#include "core/start_at_login_registry_win.h"
#include "windows/com_apartment_win.h"
#include "windows/console_attach_win.h"
#include "windows/foreground_hand_over_win.h"
#include "windows/title_bar_theme_win.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

using namespace scoriva::windows;

namespace {

// Running totals for the whole executable; main turns failed into the exit code.
int passed = 0;
int failed = 0;

// Records a result and carries on, so one failed check never hides the ones after it.
void check(bool condition, const char *what, int line)
{
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL: %s (line %d)\n", what, line);
    }
}
// Passes the condition's own text and the calling line, so a failure report names the exact check.
#define CHECK(condition) check((condition), #condition, __LINE__)

// A scratch key under HKEY_CURRENT_USER. The theme functions take the key path as an argument, so
// the user's real theme setting is neither read nor changed.
const wchar_t testKey[] = L"Software\\Brenvoll\\ScorivaDuduTest\\Personalize";

// Creates the key if it is missing and writes AppsUseLightTheme with whatever type and bytes are
// given. Return codes are not checked; the reads that follow show whether it worked.
void setTestValue(DWORD type, const void *data, DWORD size)
{
    HKEY key = nullptr;
    ::RegCreateKeyExW(HKEY_CURRENT_USER, testKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    ::RegSetValueExW(key, L"AppsUseLightTheme", 0, type, static_cast<const BYTE *>(data), size);
    ::RegCloseKey(key);
}

// Deletes the whole test tree, including the Run key that startAtLoginRegistry uses, so each group
// starts with nothing present.
void removeTestKey()
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Brenvoll\\ScorivaDuduTest");
}

// One recorded DWM call. value is -1 when the size passed was not that of a BOOL.
struct SetterCall {
    HWND window;
    DWORD attribute;
    BOOL value;
};

// The rule as checked below: a value that is missing or unreadable gives no result and makes no
// DWM call. 0 means dark, with attribute 20 set to TRUE and a true result. Any other number means
// light, with FALSE and a false result.
void themeRule()
{
    removeTestKey();
    CHECK(!readAppsUseLightTheme(testKey).has_value());

    std::vector<SetterCall> calls;
    HRESULT answer = S_OK;
    // Captures calls and answer by reference, so changing answer later changes what every
    // following fake call returns.
    const DwmAttributeSetter recorder = [&](HWND window, DWORD attribute, const void *value, DWORD size) {
        calls.push_back({window, attribute, size == sizeof(BOOL) ? *static_cast<const BOOL *>(value) : -1});
        return answer;
    };
    // A made-up handle that is only passed on and compared, never used as a window.
    const HWND window = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));

    // Missing value: nothing changes.
    CHECK(!applyTitleBarTheme(window, recorder, testKey).has_value());
    CHECK(calls.empty());

    // 0: dark title bar.
    DWORD value = 0;
    setTestValue(REG_DWORD, &value, sizeof value);
    CHECK(readAppsUseLightTheme(testKey) == DWORD(0));
    CHECK(applyTitleBarTheme(window, recorder, testKey) == true);
    CHECK(calls.size() == 1 && calls[0].window == window && calls[0].attribute == 20 && calls[0].value == TRUE);

    // Any other value: light.
    for (DWORD other : {DWORD(1), DWORD(7)}) {
        calls.clear();
        setTestValue(REG_DWORD, &other, sizeof other);
        // 1 and 7 both give light, so any non-zero value counts as light, not just 1.
        CHECK(applyTitleBarTheme(window, recorder, testKey) == false);
        CHECK(calls.size() == 1 && calls[0].attribute == 20 && calls[0].value == FALSE);
    }

    // Windows 10 before 20H1 knows the attribute by its older number.
    calls.clear();
    // Every call now answers E_INVALIDARG, so the fallback to attribute 19 is tried after 20. The
    // result still reports dark even though the fallback also failed.
    answer = E_INVALIDARG;
    setTestValue(REG_DWORD, &value, sizeof value);
    CHECK(applyTitleBarTheme(window, recorder, testKey) == true);
    CHECK(calls.size() == 2 && calls[0].attribute == 20 && calls[1].attribute == 19 && calls[1].value == TRUE);

    // A value of the wrong type cannot be read: nothing changes.
    calls.clear();
    // A REG_SZ holding "0" is refused because of its type; only a DWORD value is read.
    const wchar_t text[] = L"0";
    setTestValue(REG_SZ, text, sizeof text);
    CHECK(!readAppsUseLightTheme(testKey).has_value());
    CHECK(!applyTitleBarTheme(window, recorder, testKey).has_value());
    CHECK(calls.empty());
    removeTestKey();

    // The real DWM call links and can be made (Wine answers it without a window too).
    const BOOL dark = TRUE;
    // The result is ignored; the point is that the real setter resolves and can be called.
    systemDwmAttributeSetter()(nullptr, 20, &dark, sizeof dark);

    // The messages that re-apply the rule.
    CHECK(isThemeChangeMessage(WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0));
    // WM_SETTINGCHANGE counts only when lParam points to the string "ImmersiveColorSet"; another
    // section name or a null lParam does not count.
    CHECK(isThemeChangeMessage(WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet")));
    CHECK(!isThemeChangeMessage(WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl")));
    CHECK(!isThemeChangeMessage(WM_SETTINGCHANGE, 0, 0));
    CHECK(!isThemeChangeMessage(WM_SIZE, 0, 0));
}

// A scripted ConsoleApi. The flags set each call's answer, and log records the calls in order;
// reopening succeeds unless told otherwise.
struct ConsoleScript {
    bool attach = false;
    bool debugger = false;
    bool create = false;
    bool redirected = false;
    bool reopen = true;
    std::vector<std::string> log;

    // Every lambda captures this, so the returned ConsoleApi must not outlive the script; each
    // case uses both within one block.
    ConsoleApi api()
    {
        ConsoleApi api;
        api.attachToParent = [this] { log.push_back("attach"); return attach; };
        api.debuggerPresent = [this] { return debugger; };
        api.createConsole = [this] { log.push_back("create"); return create; };
        // The descriptor is ignored, so stdout and stderr always get the same redirected answer.
        api.hasOwnTarget = [this](int) { return redirected; };
        api.reopenOnConsole = [this](std::FILE *stream) {
            log.push_back(stream == stdout ? "reopen stdout" : "reopen stderr");
            return reopen;
        };
        api.duplicateDescriptor = [this](int, int to) { log.push_back("dup to " + std::to_string(to)); };
        api.resynchroniseStreams = [this] { log.push_back("sync"); };
        return api;
    }
};

void consoleAttach()
{
    using Log = std::vector<std::string>;
    {
        ConsoleScript s;
        s.attach = true;
        CHECK(attachConsole(s.api()) == ConsoleOutcome::AttachedToParent);
        CHECK((s.log == Log{"attach", "reopen stdout", "reopen stderr", "sync"}));
    }
    {
        // Output redirected to a file stays there.
        ConsoleScript s;
        s.attach = true;
        s.redirected = true;
        CHECK(attachConsole(s.api()) == ConsoleOutcome::AttachedToParent);
        // Redirected streams skip reopening, but the streams are still resynchronised at the end.
        CHECK((s.log == Log{"attach", "sync"}));
    }
    {
        // Started from Explorer without a debugger: no console.
        ConsoleScript s;
        CHECK(attachConsole(s.api()) == ConsoleOutcome::None);
        // Attaching fails and there is no debugger, so no console is created and nothing else is
        // called.
        CHECK((s.log == Log{"attach"}));
    }
    {
        ConsoleScript s;
        s.debugger = true;
        s.create = true;
        s.redirected = true; // a new console takes the output in any case
        CHECK(attachConsole(s.api()) == ConsoleOutcome::CreatedForDebugger);
        // A newly created console reopens both streams without asking whether they are redirected.
        CHECK((s.log == Log{"attach", "create", "reopen stdout", "reopen stderr", "sync"}));
    }
    {
        // Streams that cannot be reopened go to standard output's descriptor.
        ConsoleScript s;
        s.debugger = true;
        s.create = true;
        s.reopen = false;
        CHECK(attachConsole(s.api()) == ConsoleOutcome::CreatedForDebugger);
        // A failed reopen is followed by duplicating onto descriptor 1 for stdout and 2 for
        // stderr; the sequence then goes on.
        CHECK((s.log == Log{"attach", "create", "reopen stdout", "dup to 1", "reopen stderr", "dup to 2", "sync"}));
    }
    {
        ConsoleScript s;
        s.debugger = true;
        CHECK(attachConsole(s.api()) == ConsoleOutcome::None);
        // Creating the console fails, so the outcome is None and no stream is touched.
        CHECK((s.log == Log{"attach", "create"}));
    }
}

// COM refuses to switch a thread's apartment kind while an earlier initialisation is still active.
// A multithreaded CoInitializeEx returning S_OK after both objects are gone therefore proves each
// ComApartment uninitialised exactly what it initialised.
void comApartment()
{
    {
        ComApartment apartment;
        CHECK(apartment.initialised());
        APTTYPE type = APTTYPE_CURRENT;
        APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
        CHECK(SUCCEEDED(::CoGetApartmentType(&type, &qualifier)));
        CHECK(type == APTTYPE_STA || type == APTTYPE_MAINSTA);
        ComApartment again; // the same apartment once more is fine and balanced
        CHECK(again.initialised());
    }
    // Afterwards the thread can join another apartment kind: everything was uninitialised.
    const HRESULT multi = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CHECK(multi == S_OK);
    // Balances this check's own initialisation, so the thread leaves COM as it found it.
    if (SUCCEEDED(multi))
        ::CoUninitialize();
}

// Quotes the argument, parses it back the way Windows splits a command line, and expects exactly
// two entries, the program and the argument. The entry is copied into result before LocalFree
// releases the array.
std::wstring roundTrip(const std::wstring &argument)
{
    const std::wstring line = L"program.exe " + quoteArgument(argument);
    int count = 0;
    LPWSTR *arguments = ::CommandLineToArgvW(line.c_str(), &count);
    std::wstring result = count == 2 ? arguments[1] : L"<wrong count>";
    ::LocalFree(arguments);
    return result;
}

// Deleting a value that does not exist reports ERROR_SUCCESS, both before the write and after the
// delete.
void startAtLoginRegistry()
{
    const std::wstring key = L"Software\\Brenvoll\\ScorivaDuduTest\\Run";
    removeTestKey();
    CHECK(!readRunValue(key, L"Scoriva Dudu").has_value());
    CHECK(deleteRunValue(key, L"Scoriva Dudu") == ERROR_SUCCESS);
    const std::wstring command = commandLine(L"C:\\Program Files\\Scoriva Dudu\\scoriva_dudu.exe", {});
    // A path with spaces is quoted whole; with no arguments nothing follows it.
    CHECK(command == L"\"C:\\Program Files\\Scoriva Dudu\\scoriva_dudu.exe\"");
    CHECK(writeRunValue(key, L"Scoriva Dudu", command) == ERROR_SUCCESS);
    CHECK(readRunValue(key, L"Scoriva Dudu") == command);
    CHECK(deleteRunValue(key, L"Scoriva Dudu") == ERROR_SUCCESS);
    CHECK(!readRunValue(key, L"Scoriva Dudu").has_value());
    CHECK(deleteRunValue(key, L"Scoriva Dudu") == ERROR_SUCCESS);
    removeTestKey();
    CHECK(!systemErrorText(ERROR_ACCESS_DENIED).empty());

    // Hard cases for Windows quoting: a trailing backslash, backslashes in front of quotes, and
    // the empty string. The empty string must still come back as a second entry.
    for (const std::wstring &argument : {std::wstring(L"plain"), std::wstring(L"two words"),
                                         std::wstring(L"quote\"inside"), std::wstring(L"ends\\"),
                                         std::wstring(L"C:\\path with\\ spaces\\"), std::wstring(L"\\\"x\\\\\""),
                                         std::wstring()})
        CHECK(roundTrip(argument) == argument);
}

// Reads one string from the version block's string table, or gives "<missing>" when it is absent
// or empty. The reported length can include terminating NULs, which are trimmed.
std::wstring versionString(const std::vector<BYTE> &block, const wchar_t *name)
{
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    void *value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0)
        return L"<missing>";
    std::wstring text(static_cast<const wchar_t *>(value), length);
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

#pragma pack(push, 2)
// Matches the layout of a group icon directory entry in a resource. Packing to 2 makes it 14 bytes
// and the header 6. Natural alignment would pad the DWORD and misplace every entry after the
// first.
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
#pragma pack(pop)

// Reads this executable's own version block, icon and manifest, which come from the program's
// resource script.
void resources()
{
    // A null module gives the path of the running test executable.
    wchar_t path[MAX_PATH];
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path, &handle);
    CHECK(size > 0);
    std::vector<BYTE> block(size);
    CHECK(::GetFileVersionInfoW(path, 0, size, block.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedLength = 0;
    CHECK(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixedLength) && fixed);
    if (fixed) {
        CHECK(fixed->dwFileVersionMS == MAKELONG(2, 1) && fixed->dwFileVersionLS == MAKELONG(8, 2));
        CHECK(fixed->dwProductVersionMS == MAKELONG(2, 1) && fixed->dwProductVersionLS == MAKELONG(8, 2));
    }
    CHECK(versionString(block, L"ProductName") == L"Scoriva Dudu");
    CHECK(versionString(block, L"FileDescription") == L"Scoriva Dudu");
    CHECK(versionString(block, L"InternalName") == L"scoriva_dudu");
    CHECK(versionString(block, L"OriginalFilename") == L"scoriva_dudu.exe");
    CHECK(versionString(block, L"CompanyName") == L"Brenvoll");
    CHECK(versionString(block, L"FileVersion") == L"1.2.2+8");
    CHECK(versionString(block, L"ProductVersion") == L"1.2.2+8");

    // Icon 101 with its 16 to 256 pixel images at 32 bits per pixel.
    const HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC group = ::FindResourceW(module, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    CHECK(group != nullptr);
    if (group) {
        // The entries follow the 6-byte header directly, so they start right after it.
        const auto *header = static_cast<const GroupIconHeader *>(::LockResource(::LoadResource(module, group)));
        const auto *entries = reinterpret_cast<const GroupIconEntry *>(header + 1);
        std::vector<int> sizes;
        bool allDeep = true;
        for (WORD i = 0; i < header->count; ++i) {
            // In icon directories a width of 0 stands for 256.
            sizes.push_back(entries[i].width == 0 ? 256 : entries[i].width);
            allDeep = allDeep && entries[i].bitCount == 32;
        }
        // Each wanted size must appear at least once; extra sizes do not fail the check.
        for (int wanted : {16, 32, 48, 64, 128, 256}) {
            bool found = false;
            for (int s : sizes)
                found = found || s == wanted;
            CHECK(found);
        }
        CHECK(allDeep);
    }
    // Also proves that the loader can pick a 48-pixel image from the group, not just that the
    // resource exists.
    HICON icon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(101), IMAGE_ICON, 48, 48, 0));
    CHECK(icon != nullptr);
    if (icon)
        ::DestroyIcon(icon);

    // The manifest: as invoker, per-monitor v2 DPI awareness, Windows 10.
    HRSRC manifest = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    CHECK(manifest != nullptr);
    if (manifest) {
        // The resource is not NUL-terminated, so its length comes from SizeofResource.
        const char *text = static_cast<const char *>(::LockResource(::LoadResource(module, manifest)));
        const std::string xml(text, ::SizeofResource(module, manifest));
        CHECK(xml.find("level=\"asInvoker\"") != std::string::npos);
        CHECK(xml.find(">PerMonitorV2<") != std::string::npos);
        CHECK(xml.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}") != std::string::npos);
    }
}

} // namespace

// Runs every group in order and never stops early. The summary line is printed and the exit code
// is 1 when any check failed.
int main()
{
    themeRule();
    consoleAttach();
    comApartment();
    startAtLoginRegistry();
    resources();
    allowForegroundHandOver(); // links and runs; the grant itself cannot be observed here
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
