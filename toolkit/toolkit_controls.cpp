// Toolkit controls: image controls and image buttons, and the control table
// that lets callers change a control's image by its ID.
//
// An image control answers a change to the image it shows already itself: a
// static repaints (and sizes itself to its bitmap) on every STM_SETIMAGE, and
// the segment rules rewrite images that have not changed on every update.
// The message still reaches the control, so a host's hooks see every one, and
// its answer is the static's own: the image shown before, here the same one.
#include "toolkit.h"
#include "toolkit_state.h"

namespace {

bool IsBitmap(HANDLE image) {
    return GetObjectType(image) == OBJ_BITMAP;
}

LRESULT CALLBACK ImageControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    const WNDPROC staticProc = Toolkit().staticProc;
    if (!staticProc)
        return DefWindowProcA(control, message, wParam, lParam); // never subclassed without it
    if (message == STM_SETIMAGE && lParam) {
        const LRESULT shown = CallWindowProcA(staticProc, control, STM_GETIMAGE, wParam, 0);
        if (shown == lParam)
            return shown;
    }
    if (message == WM_NCDESTROY)
        SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(staticProc));
    return CallWindowProcA(staticProc, control, message, wParam, lParam);
}

BOOL CALLBACK GiveBackStaticProc(HWND child, LPARAM) {
    if (GetWindowLongPtrA(child, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(ImageControlProc))
        SetWindowLongPtrA(child, GWLP_WNDPROC,
                          reinterpret_cast<LONG_PTR>(Toolkit().staticProc.load()));
    return TRUE;
}

// Every static of the process has the same procedure; one that has another
// (a host replaced the class's) is left as it is.
void SubclassImageControl(HWND control) {
    std::atomic<WNDPROC>& staticProc = Toolkit().staticProc;
    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ImageControlProc)));
    WNDPROC expected = nullptr;
    if (!previous || (!staticProc.compare_exchange_strong(expected, previous) && expected != previous))
        SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
}

void CreateControl(int id, const char* className, DWORD style, int x, int y, int width, int height,
                   HANDLE image, UINT setImageMessage, bool showsBitmap) {
    ToolkitState& toolkit = Toolkit();
    const HWND parent = toolkit.controlParent;
    if (!parent)
        return;
    const HWND control = CreateWindowExA(0, className, nullptr, style, x, y, width, height, parent,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                         toolkit.instance, nullptr);
    if (!control)
        return;
    const WPARAM imageType = showsBitmap ? IMAGE_BITMAP : IMAGE_ICON;
    if (setImageMessage == STM_SETIMAGE)
        SubclassImageControl(control);
    if (image)
        SendMessageA(control, setImageMessage, imageType, reinterpret_cast<LPARAM>(image));
    // A control the table can't hold still shows its image; it just can't be
    // changed later.
    if (EnsureSlot(toolkit.controlTable, id))
        *SlotAt<ControlEntry>(toolkit.controlTable, id) =
            ControlEntry{control, parent, setImageMessage, imageType};
}

} // namespace

bool CreateControlTable() {
    ToolkitState& toolkit = Toolkit();
    if (toolkit.controlTable.entries)
        return true;
    toolkit.controlParent = nullptr;
    return CreateSlotTable(toolkit.controlTable, kInitialControlSlots, sizeof(ControlEntry),
                           kControlSlotGrowth);
}

void ForgetControlsOf(HWND parent) {
    ToolkitState& toolkit = Toolkit();
    for (int id = 0; id < toolkit.controlTable.count; ++id) {
        ControlEntry* entry = SlotAt<ControlEntry>(toolkit.controlTable, id);
        if (entry->parent == parent)
            *entry = ControlEntry{};
    }
    if (toolkit.controlParent == parent)
        toolkit.controlParent = nullptr;
}

HWND BeginControlList(HWND parent) {
    Toolkit().controlParent = parent;
    return parent;
}

void CreateImageControl(int id, int x, int y, int width, int height, HANDLE image) {
    // No SS_NOTIFY: the control answers hit tests with HTTRANSPARENT, so mouse
    // presses fall through to the window beneath it.
    const bool showsBitmap = !image || IsBitmap(image);
    CreateControl(id, "STATIC", WS_CHILD | WS_VISIBLE | (showsBitmap ? SS_BITMAP : SS_ICON), x, y,
                  width, height, image, STM_SETIMAGE, showsBitmap);
}

void CreateImageButton(int id, int x, int y, int width, int height, HANDLE image) {
    const bool showsBitmap = image && IsBitmap(image);
    CreateControl(id, "BUTTON",
                  WS_CHILD | WS_VISIBLE | WS_TABSTOP | (showsBitmap ? BS_BITMAP : BS_ICON), x, y,
                  width, height, image, BM_SETIMAGE, showsBitmap);
}

namespace {

// Swaps the image of control `id` by its kind's message; an ID that names no
// control is ignored.
void SendControlImage(int id, HANDLE image) {
    const ControlEntry* entry = SlotAt<ControlEntry>(Toolkit().controlTable, id);
    if (entry && entry->window)
        SendMessageA(entry->window, entry->setImageMessage, entry->imageType,
                     reinterpret_cast<LPARAM>(image));
}

} // namespace

void SetControlImage(int id, HANDLE image) {
    if (image)
        SendControlImage(id, image);
}

void ClearControlImage(int id) {
    SendControlImage(id, nullptr);
}

void ReleaseImageControlsOf(HWND parent) {
    EnumChildWindows(parent, GiveBackStaticProc, 0);
}
