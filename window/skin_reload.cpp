// Skin reload: a fresh decode of the embedded skin, with the window open on
// the window's thread, since the controls hold the images a decode releases.
#include "meter_window.h"
#include "window_state.h"

#include "meter/segment_meter.h"
#include "meter/skin.h"
#include "toolkit/toolkit.h"

namespace {

// Runs on the window's thread: new images for every control, the segments as
// the current level and scheme say.
void ReloadSkinHere(LPARAM) {
    LockSkin();
    // Decoding releases each old image as its slot takes the new one, and a
    // decode can fail: no control may be left showing a released image.
    for (const Control& control : kControls)
        ClearControlImage(control.id);
    LoadSkinImages();
    for (const Control& control : kControls)
        if (const HANDLE image = SkinImageOf(control))
            SetControlState(control.id, image);
    RewriteAllSegments();
    UnlockSkin();
}

} // namespace

void ReloadSkin() {
    for (;;) {
        LockSkin();
        const HWND window = Window().meterWindow;
        const bool shown = window && IsWindow(window);
        if (!shown)
            LoadSkinImages();
        UnlockSkin();
        // The controls hold the images a decode releases: it runs where they live.
        if (!shown || CallOnWindowThread(window, ReloadSkinHere, 0) || IsWindow(window))
            return;
        // The window went before its thread took the reload.
    }
}
