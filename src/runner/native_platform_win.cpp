// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "native_platform.h"

#include "windows/com_apartment_win.h"
#include "windows/console_attach_win.h"
#include "windows/foreground_hand_over_win.h"
#include "windows/title_bar_theme_win.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>

#include <windows.h>

namespace scoriva {

namespace {

// Re-applies the title bar's theme when Windows says the app theme or the colourisation changed.
class ThemeChangeFilter : public QAbstractNativeEventFilter
{
public:
    // The filter never consumes a message: every path returns false.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        // window is a QPointer, so it reads null once the window is destroyed, and the filter then
        // does nothing.
        if (eventType != "windows_generic_MSG" || !window)
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        // The window's own handle is compared with the message's, so theme messages sent to other
        // windows of the process are ignored.
        const HWND handle = reinterpret_cast<HWND>(window->winId());
        if (msg->hwnd == handle && windows::isThemeChangeMessage(msg->message, msg->wParam, msg->lParam))
            windows::applyTitleBarTheme(handle, windows::systemDwmAttributeSetter());
        return false; // Qt sees the message too
    }

    QPointer<QWindow> window;
};

} // namespace

struct NativePlatform::State {
    // Declared first, so COM is initialised before the filter exists and, members being destroyed
    // in reverse order, released after it.
    windows::ComApartment com;
    ThemeChangeFilter themeChanges;
};

NativePlatform::NativePlatform()
{
    // Attached before State is made, so the console comes before COM initialisation and before
    // anything can print.
    windows::attachConsole(windows::systemConsoleApi());
    _state = std::make_unique<State>();
}

NativePlatform::~NativePlatform()
{
    // NativePlatform is made before the QApplication and destroyed after it, so by then there may
    // be no application object to remove the filter from.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(&_state->themeChanges);
}

void NativePlatform::windowCreated(QWindow *window)
{
    const HWND handle = reinterpret_cast<HWND>(window->winId());
    windows::applyTitleBarTheme(handle, windows::systemDwmAttributeSetter());
    // Stored before the filter is installed, so the filter's first message already has a window to
    // compare with.
    _state->themeChanges.window = window;
    QCoreApplication::instance()->installNativeEventFilter(&_state->themeChanges);
}

void NativePlatform::beforeHandOver()
{
    windows::allowForegroundHandOver();
}

} // namespace scoriva
