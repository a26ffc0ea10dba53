// Building the meter window: a borderless 544 x 127 popup whose face is made
// of controls only, over a black class background. There is no drawing code:
// every pixel is a bitmap shown by a control, or the background between them.
#include "meter_window.h"

#include "meter/segment_meter.h"
#include "meter/skin.h"
#include "toolkit/toolkit.h"

#include <climits>

std::atomic<HWND> meterWindow;
std::atomic<HBRUSH> backgroundBrush;

namespace {

enum class Kind { Image, Button };

// What a control shows at creation: one of the six skin handles, or a slot of
// unlitImages (segments always start green and unlit, whatever the scheme).
struct ControlLayout {
    int id;
    Kind kind;
    int x, y, width, height;
    HANDLE* skinImage;
    int unlitSlot;
};

constexpr ControlLayout kMeterLayout[] = {
    {0, Kind::Image, 0, 0, 95, 127, &leftPanelImage, 0},
    {1, Kind::Image, 95, 0, 370, 35, &topScaleImage, 0},
    {2, Kind::Image, 465, 0, 79, 127, &rightPanelImage, 0},
    {3, Kind::Image, 95, 42, 370, 49, &dbScaleImage, 0},
    {4, Kind::Image, 95, 99, 370, 27, &bottomScaleImage, 0},
    {5, Kind::Image, 94, 35, 24, 7, nullptr, 1},
    {6, Kind::Image, 119, 35, 36, 7, nullptr, 2},
    {7, Kind::Image, 156, 35, 64, 7, nullptr, 3},
    {8, Kind::Image, 221, 35, 74, 7, nullptr, 4},
    {9, Kind::Image, 296, 35, 52, 7, nullptr, 5},
    {10, Kind::Image, 349, 35, 54, 7, nullptr, 6},
    {11, Kind::Image, 404, 35, 54, 7, nullptr, 7},
    {12, Kind::Image, 94, 91, 24, 7, nullptr, 1},
    {13, Kind::Image, 119, 91, 36, 7, nullptr, 2},
    {14, Kind::Image, 156, 91, 64, 7, nullptr, 3},
    {15, Kind::Image, 221, 91, 74, 7, nullptr, 4},
    {16, Kind::Image, 296, 91, 52, 7, nullptr, 5},
    {17, Kind::Image, 349, 91, 54, 7, nullptr, 6},
    {18, Kind::Image, 404, 91, 54, 7, nullptr, 7},
    {kCloseButtonId, Kind::Button, 10, 90, 36, 28, &closeButtonImage, 0},
};
static_assert(kMeterLayout[kTopRowFirstControl + 1].id == kTopRowFirstControl + 1 &&
                  kMeterLayout[kBottomRowFirstControl + kSegmentCount].id ==
                      kBottomRowFirstControl + kSegmentCount,
              "segment controls are addressed by ID from the segment rules");

HANDLE ImageAtCreation(const ControlLayout& control) {
    if (control.skinImage)
        return *control.skinImage;
    return unlitImages ? unlitImages[control.unlitSlot] : nullptr;
}

// While a window is being built an update can't be shown: the segments don't
// exist yet. It arrives on the window's thread (window creation takes sent
// messages), or on the host's thread when the old window died under its
// update and the new one isn't there yet; run there, the rules would race
// the build and move previousLevel over controls that aren't there. Either
// way the level is kept and shown once the controls exist.
constexpr LONG kNoLevel = LONG_MIN;
std::atomic<bool> buildingControls;
std::atomic<LONG> pendingLevel{kNoLevel};

// Keeps `level` for the build under way. False when no build is (any longer)
// under way: the caller shows the level itself.
bool KeepForBuild(LONG level) {
    if (!buildingControls)
        return false;
    pendingLevel = level;
    if (buildingControls)
        return true; // the build ends later and takes it
    // The build ended meanwhile: it took the level, or the caller takes it back.
    return pendingLevel.exchange(kNoLevel) == kNoLevel;
}

void FinishBuild() {
    buildingControls = false;
    const LONG pending = pendingLevel.exchange(kNoLevel);
    if (pending != kNoLevel)
        SetMeterLevel(pending);
}

void ApplyLevel(LPARAM level) {
    if (!KeepForBuild(static_cast<LONG>(level)))
        SetMeterLevel(static_cast<LONG>(level));
}

// Runs on the window's thread (or with no window at all): new images for every
// control, the segments as the current level and scheme say.
void ReloadSkinHere(LPARAM) {
    // Decoding releases each old image as its slot takes the new one, and a
    // decode can fail: no control may be left showing a released image.
    for (const ControlLayout& control : kMeterLayout)
        ClearControlImage(control.id);
    LoadSkinImages();
    for (const ControlLayout& control : kMeterLayout)
        if (control.skinImage)
            SetControlState(control.id, reinterpret_cast<LONG_PTR>(*control.skinImage));
    // From previousLevel 0 the rules rewrite every segment.
    const LONG level = previousLevel.exchange(0);
    SetMeterLevel(level);
}

} // namespace

void ResetMeterWindowState() {
    meterWindow = nullptr;
    backgroundBrush = nullptr;
}

HWND BuildMeterWindow(LONG x, LONG y) {
    // Reopening window 1 unregisters its class, and the system deletes the
    // class's brush with it: from here on the old brush is not ours to release.
    backgroundBrush = nullptr;
    buildingControls = true;
    // The host's y is moved down with 32-bit wrap-around, never clamped.
    const LONG top = static_cast<LONG>(static_cast<DWORD>(y) + kMeterOffsetY);
    const HWND window = OpenWindowSlot(kMeterWindowNumber, x, top, kMeterClientWidth,
                                       kMeterClientHeight, WS_POPUP, kMeterTitle);
    meterWindow = window;
    if (!window) {
        FinishBuild();
        return nullptr;
    }

    if (const HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0))) {
        // The class came with the template's brush of its own; it is replaced here.
        const auto previous = reinterpret_cast<HGDIOBJ>(
            SetClassLongPtrA(window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush)));
        if (previous)
            DeleteObject(previous);
        backgroundBrush = brush;
    }
    InvalidateRect(window, nullptr, TRUE);
    // Every segment starts unlit, so the next update must light from segment
    // 1; an older previousLevel would leave the segments below it dark.
    previousLevel = 0;

    if (BeginControlList(CurrentWindowHandle())) {
        for (const ControlLayout& control : kMeterLayout) {
            const HANDLE image = ImageAtCreation(control);
            if (control.kind == Kind::Image)
                CreateImageControl(control.id, control.x, control.y, control.width, control.height,
                                   image);
            else
                CreateImageButton(control.id, control.x, control.y, control.width, control.height,
                                  image);
        }
    }
    FinishBuild();
    return window;
}

void DeliverMeterLevel(LONG level) {
    const HWND window = meterWindow;
    if (window && CallOnWindowThread(window, ApplyLevel, level))
        return;
    if (KeepForBuild(level))
        return;
    // A build that ended meanwhile left a new window to hand the level to.
    const HWND rebuilt = meterWindow;
    if (rebuilt && rebuilt != window && CallOnWindowThread(rebuilt, ApplyLevel, level))
        return;
    // With no live window (never opened, or gone with its thread) there is no
    // other thread to race with over the controls, and the rules run here.
    SetMeterLevel(level);
}

void ReloadSkin() {
    const HWND window = meterWindow;
    if (window && CallOnWindowThread(window, ReloadSkinHere, 0))
        return;
    LoadSkinImages();
}

void ReleaseBackgroundBrush() {
    const HBRUSH brush = backgroundBrush.exchange(nullptr);
    if (!brush)
        return;
    const HWND window = meterWindow;
    if (!window || !IsWindow(window))
        return; // still the class's brush: unregistering the class releases it
    // The class keeps a stock brush, which no one can delete, so the window
    // still paints black and unregistering the class later releases nothing twice.
    const auto previous = reinterpret_cast<HGDIOBJ>(SetClassLongPtrA(
        window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(GetStockObject(BLACK_BRUSH))));
    if (previous == brush)
        DeleteObject(brush);
}
