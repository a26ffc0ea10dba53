// Toolkit display scale: the DPI a window is shown at, placing windows and
// controls anew for another scale, and the system's word that a window's DPI
// changed.
//
// GetDpiForWindow came with per-monitor DPI (Windows 10, 1607) and is looked
// up at run time, so the library still loads where user32 lacks it; there the
// system DPI, which every window then shares, answers instead. Nothing here
// reads or changes a thread's or the process's DPI awareness: that is the
// host's.
#include "scoped_gdi.h"
#include "toolkit.h"
#include "toolkit_state.h"

#include <cstring>

namespace {

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);

GetDpiForWindowFunction FindGetDpiForWindow() {
    const HMODULE user32 = GetModuleHandleA("user32.dll");
    if (!user32)
        return nullptr;
    const FARPROC found = GetProcAddress(user32, "GetDpiForWindow");
    // A FARPROC is a placeholder type: the export's own signature is restored.
    GetDpiForWindowFunction function = nullptr;
    static_assert(sizeof function == sizeof found, "function pointers of one size");
    std::memcpy(&function, &found, sizeof function);
    return function;
}

UINT SystemDpi() {
    const ScopedGetDC screen(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    return dpi > 0 ? static_cast<UINT>(dpi) : kDefaultDpi;
}

} // namespace

UINT WindowDpi(HWND window) {
    if (const GetDpiForWindowFunction getDpiForWindow = FindGetDpiForWindow()) {
        const UINT dpi = getDpiForWindow(window);
        if (dpi)
            return dpi;
    }
    return SystemDpi();
}

void PlaceWindow(HWND window, int x, int y, int width, int height) {
    SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void PlaceControl(int id, int x, int y, int width, int height) {
    const ControlEntry* entry = SlotAt<ControlEntry>(Toolkit().controlTable, id);
    if (entry && entry->window)
        SetWindowPos(entry->window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void SetDpiChangedHandler(DpiChangedHandler handler) {
    Toolkit().dpiChanged = handler;
}

bool ReportDpiChanged(HWND window, WPARAM wParam, LPARAM lParam) {
    const DpiChangedHandler handler = Toolkit().dpiChanged;
    // Any thread may send any message: a suggestion that isn't there is no change.
    if (!handler || !lParam)
        return false;
    handler(window, LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
    return true;
}
