/*
 * Measures what the current process holds and checks whether handles seen earlier still name live
 * objects. MeasureProcessUsage takes one snapshot from the system's counters, a walk over the
 * windows and the list of heaps. CaptureShownObjects has to run while the meter window exists,
 * since it asks the controls and the window class. AliveCount needs just the captured handles, so
 * it can run after the window is gone.
 */
#include "process_usage.h"

#include "meter_face.h"
#include "process_heaps.h"

#include <psapi.h>

namespace {

BOOL CALLBACK CountChild(HWND, LPARAM context) {
    ++*reinterpret_cast<int*>(context);
    return TRUE;
}

BOOL CALLBACK CountOwnWindow(HWND window, LPARAM context) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // TRUE skips another process's window and lets the enumeration go on.
    if (process != GetCurrentProcessId())
        return TRUE;
    auto* count = reinterpret_cast<int*>(context);
    ++*count;
    // EnumChildWindows also visits children of children, so a window with one child that has a
    // child of its own adds 3.
    EnumChildWindows(window, CountChild, context);
    return TRUE;
}

} // namespace

ProcessUsage MeasureProcessUsage() {
    ProcessUsage usage{};
    usage.gdiObjects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    usage.userObjects = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    EnumWindows(CountOwnWindow, reinterpret_cast<LPARAM>(&usage.windows));
    usage.heaps = static_cast<int>(ProcessHeaps().size());
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // When the query fails, privateBytes stays 0 from the initialisation above.
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        usage.privateBytes = counters.PagefileUsage;
    return usage;
}

bool GuiObjectsCounted() {
    const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    const HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    // Taken while the brush still exists. Where the system answers 0 both times, 0 > 0 gives
    // false.
    const DWORD with = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    DeleteObject(brush);
    return with > before;
}

bool ClassRegistered(const char* name) {
    WNDCLASSA info{};
    return GetClassInfoA(GetModuleHandleA(nullptr), name, &info) != FALSE;
}

bool GdiObjectAlive(HGDIOBJ object) {
    return object && GetObjectType(object) != 0;
}

bool IconAlive(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info))
        return false;
    // GetIconInfo hands out copies of the icon's bitmaps.
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return true;
}

ShownObjects CaptureShownObjects(HWND meter) {
    ShownObjects shown{};
    for (int id = 0; id < kImageButtonId; ++id)
        shown.bitmaps[id] = reinterpret_cast<HBITMAP>(
            SendMessageA(GetDlgItem(meter, id), STM_GETIMAGE, IMAGE_BITMAP, 0));
    // A button answers BM_GETIMAGE, not STM_GETIMAGE, so control 19 is read apart from controls 0
    // to 18.
    shown.icon = reinterpret_cast<HICON>(
        SendMessageA(GetDlgItem(meter, kImageButtonId), BM_GETIMAGE, IMAGE_ICON, 0));
    shown.classBrush = reinterpret_cast<HBRUSH>(GetClassLongPtrA(meter, GCLP_HBRBACKGROUND));
    return shown;
}

int AliveCount(const ShownObjects& shown) {
    int alive = 0;
    // Each check adds 0 or 1, so the result is at most 19 + 1 + 1 = 21. A bitmap shown by two
    // controls counts twice.
    for (HBITMAP bitmap : shown.bitmaps)
        alive += GdiObjectAlive(bitmap);
    alive += IconAlive(shown.icon);
    if (shown.classBrush != GetStockObject(BLACK_BRUSH))
        alive += GdiObjectAlive(shown.classBrush);
    return alive;
}
