#include "process_usage.h"

#include "meter_face.h"

bool ClassRegistered(const char* name) {
    WNDCLASSA info{};
    return GetClassInfoA(GetModuleHandleA(nullptr), name, &info) != FALSE;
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
