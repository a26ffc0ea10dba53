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

namespace {

// Whether `size` bytes at `address` lie in one committed, readable region.
bool Readable(const void* address, SIZE_T size) {
    MEMORY_BASIC_INFORMATION region{};
    if (!VirtualQuery(address, &region, sizeof region) || region.State != MEM_COMMIT ||
        (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)))
        return false;
    const auto start = reinterpret_cast<ULONG_PTR>(address);
    const auto end = reinterpret_cast<ULONG_PTR>(region.BaseAddress) + region.RegionSize;
    return start + size >= start && start + size <= end;
}

} // namespace

bool ReportDpiChanged(HWND window, WPARAM wParam, LPARAM lParam) {
    const DpiChangedHandler handler = Toolkit().dpiChanged;
    // Any thread, of any process, may send any message, and no system copies
    // this one's rectangle across processes: a suggestion that can't be read
    // here is no change.
    const auto* suggested = reinterpret_cast<const RECT*>(lParam);
    if (!handler || !suggested || !Readable(suggested, sizeof *suggested))
        return false;
    const RECT copy = *suggested;
    handler(window, LOWORD(wParam), copy);
    return true;
}
