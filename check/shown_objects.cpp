/*
 * Collects the GDI objects a window displays, so that a caller can later see whether they were
 * deleted. GdiObjectsShownBy asks first for the class brush, then has CollectControl ask each
 * child control for its bitmap. Both pass what they get through Add, which keeps only live objects
 * that are not the system's own.
 */
#include "shown_objects.h"

#include "check_support.h"

#include "hostkit/process_counts.h"

namespace {

bool IsStockObject(HGDIOBJ object) {
    for (int stock = WHITE_BRUSH; stock <= DC_PEN; ++stock)
        if (GetStockObject(stock) == object)
            return true;
    return false;
}

void Add(std::vector<ShownObject>& shown, HGDIOBJ object, const std::string& what) {
    if (GdiObjectAlive(object) && !IsStockObject(object))
        shown.push_back({object, what});
}

struct Collecting {
    std::vector<ShownObject>* shown;
};

BOOL CALLBACK CollectControl(HWND control, LPARAM context) {
    auto& shown = *reinterpret_cast<Collecting*>(context)->shown;
    char name[32] = "";
    GetClassNameA(control, name, sizeof name);
    const UINT askImage = lstrcmpiA(name, "Static") == 0   ? STM_GETIMAGE
                          : lstrcmpiA(name, "Button") == 0 ? BM_GETIMAGE
                                                           : 0;
    // Stays 0 for other classes. The time limit keeps a control whose thread has stopped answering
    // from holding up the check.
    DWORD_PTR image = 0;
    if (askImage && SendMessageTimeoutA(control, askImage, IMAGE_BITMAP, 0, SMTO_NORMAL,
                                        kCallBoundMs, &image))
        Add(shown, reinterpret_cast<HGDIOBJ>(image),
            Printf("the bitmap of control %d", GetDlgCtrlID(control)));
    return TRUE;
}

} // namespace

std::vector<ShownObject> GdiObjectsShownBy(HWND window) {
    std::vector<ShownObject> shown;
    // A class may hold a system colour number plus one here instead of a brush handle, so the
    // value needs Add's tests too.
    Add(shown, reinterpret_cast<HGDIOBJ>(GetClassLongPtrA(window, GCLP_HBRBACKGROUND)),
        "the window class's background brush");
    Collecting collecting{&shown};
    EnumChildWindows(window, CollectControl, reinterpret_cast<LPARAM>(&collecting));
    return shown;
}
