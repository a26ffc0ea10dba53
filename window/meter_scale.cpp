// The meter at the DPI of its own window. A window opens at 100 % and, at any
// other DPI, is given the scale's size, its controls the scale's rectangles
// and the skin the art painted for that scale, before anything is shown on
// it. At 96 DPI none of this runs: the window is exactly the unscaled one.
// Later, WM_DPICHANGED (which the system sends only to windows of
// per-monitor-aware threads) moves the meter to the rectangle the system
// suggests and draws it at the new scale. The host's DPI awareness, of its
// threads or its process, is never read or changed here: the window's DPI is
// what the system gives the host's thread.
#include "window_state.h"

#include "meter/segment_meter.h"
#include "meter/skin.h"
#include "toolkit/toolkit.h"

namespace {

void PlaceControls(int scale) {
    for (const Control& control : kControls) {
        const Control placed = ScaledControl(control, scale);
        PlaceControl(placed.id, placed.x, placed.y, placed.width, placed.height);
    }
}

// On the window's thread, from its window procedure.
void OnDpiChanged(HWND window, UINT dpi, const RECT& suggested) {
    const int scale = ScaleIndexForDpi(dpi);
    // Host code that this thread's own skin work dispatched can't have the
    // skin decoded under that work: the meter then keeps its scale, and only
    // takes the place the system suggests.
    const bool rescale =
        window == Window().meterWindow && !SkinLockedByThisThread() && scale != SkinScale();
    if (rescale) {
        const SkinLock lock;
        RedecodeUnderControls(scale);
        PlaceControls(SkinScale());
    }
    // A rectangle with no inside (only a sender other than the system makes
    // one) gives the place, and the scale the size.
    const bool empty = suggested.right <= suggested.left || suggested.bottom <= suggested.top;
    PlaceWindow(window, suggested.left, suggested.top,
                empty ? ScaledClientWidth(SkinScale()) : suggested.right - suggested.left,
                empty ? ScaledClientHeight(SkinScale()) : suggested.bottom - suggested.top);
    if (rescale)
        RunPutOffSkinWork(); // what host code asked for while the skin was being redrawn
}

} // namespace

int ScaleOfNewWindow(HWND window) {
    return ScaleIndexForDpi(WindowDpi(window));
}

void ListenForDpiChanges() {
    SetDpiChangedHandler(OnDpiChanged);
}
