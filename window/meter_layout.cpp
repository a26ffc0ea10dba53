// Building the meter window: a borderless 544 x 127 popup whose face is made
// of controls only, over a black class background. There is no drawing code:
// every pixel is a bitmap shown by a control, or the background between them.
#include "meter_window.h"

#include "meter/segment_meter.h"
#include "meter/skin.h"
#include "toolkit/toolkit.h"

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

// Levels. The segment rules run only on the meter window's thread, so an
// update never interleaves with a scheme switch or a build there. Every
// update leaves its level in pendingLevel and the window's thread shows the
// latest one. With no live window (being built, or gone with its thread) the
// level waits there for the next window, which shows it once its controls
// exist. Before the first window of a load there is nothing a level could be
// meant for, and the first window starts dark.
//
// From another thread the hand-over is one synchronous message that waits at
// most kHandOverTimeoutMs. Only one is in flight at a time: a level arriving
// meanwhile stays pending for it, or for the posted follow-up its sender
// queues when a level is still pending afterwards (the window's thread didn't
// answer in time, or another level came in). A thread serves messages sent to
// it before any posted one, so sends racing in from several threads would
// keep a posted close request waiting for as long as they go on.
constexpr LONG kNoLevel = -1; // no level below 0 is kept: it shows as 0
constexpr DWORD kHandOverTimeoutMs = 2000;
constexpr LPARAM kSentHandOver = 0;
constexpr LPARAM kPostedHandOver = 1;
std::atomic<LONG> pendingLevel{kNoLevel};
std::atomic<bool> handOverInFlight;
std::atomic<bool> handOverPosted;
std::atomic<bool> firstWindowOpened;

bool OwnedByThisThread(HWND window) {
    // A window that is gone has no thread: GetWindowThreadProcessId answers 0.
    return window && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

// Shows the latest pending level, on the meter window's thread only; anywhere
// else (or while this thread builds the next window) the level stays pending.
void ShowPendingLevel(LPARAM handOver) {
    if (handOver == kPostedHandOver)
        handOverPosted = false;
    if (!OwnedByThisThread(meterWindow))
        return;
    const LONG level = pendingLevel.exchange(kNoLevel);
    if (level != kNoLevel)
        SetMeterLevel(level);
}

void PostHandOver() {
    const HWND window = meterWindow;
    if (window && !handOverPosted.exchange(true) &&
        !PostToWindowThread(window, ShowPendingLevel, kPostedHandOver))
        handOverPosted = false;
}

// Runs on the window's thread: new images for every control, the segments as
// the current level and scheme say.
void ReloadSkinHere(LPARAM) {
    LockSkin();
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
    UnlockSkin();
}

} // namespace

void ResetMeterWindowState() {
    meterWindow = nullptr;
    backgroundBrush = nullptr;
    pendingLevel = kNoLevel;
    handOverInFlight = false;
    handOverPosted = false;
    firstWindowOpened = false;
    ForgetMeterLoop();
}

HWND BuildMeterWindow(LONG x, LONG y) {
    // Reopening window 1 unregisters its class, and the system deletes the
    // class's brush with it: from here on the old brush is not ours to release.
    backgroundBrush = nullptr;
    if (!firstWindowOpened.exchange(true))
        pendingLevel = kNoLevel;
    // The host's y is moved down with 32-bit wrap-around, never clamped.
    const LONG top = static_cast<LONG>(static_cast<DWORD>(y) + kMeterOffsetY);
    const HWND window = OpenWindowSlot(kMeterWindowNumber, x, top, kMeterClientWidth,
                                       kMeterClientHeight, WS_POPUP, kMeterTitle);
    // The earlier window is gone. Until the new one has its controls, levels
    // wait and a skin reload decodes on the thread that asks for it.
    meterWindow = nullptr;
    if (!window)
        return nullptr;

    if (const HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0))) {
        // The class came with the template's brush of its own; it is replaced here.
        const auto previous = reinterpret_cast<HGDIOBJ>(
            SetClassLongPtrA(window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush)));
        if (previous)
            DeleteObject(previous);
        backgroundBrush = brush;
    }
    InvalidateRect(window, nullptr, TRUE);

    // No decode may release an image between its being chosen for a control
    // and the control's showing it; a reload asked for meanwhile waits, and
    // then finds the window and goes to its thread.
    LockSkin();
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
    meterWindow = window;
    UnlockSkin();
    // A hand-over meant for the earlier window went with it.
    handOverInFlight = false;
    handOverPosted = false;
    ShowPendingLevel(kSentHandOver);
    return window;
}

void DeliverMeterLevel(LONG level) {
    pendingLevel = level < 0 ? 0 : level;
    const HWND window = meterWindow;
    if (!window)
        return; // the window being built shows it
    if (OwnedByThisThread(window)) {
        ShowPendingLevel(kSentHandOver);
        return;
    }
    if (handOverPosted || handOverInFlight.exchange(true))
        return; // the hand-over under way shows it
    // Messages sent to this thread meanwhile are served, as SendMessage would.
    CallOnWindowThread(window, ShowPendingLevel, kSentHandOver, kHandOverTimeoutMs, SMTO_NORMAL);
    handOverInFlight = false;
    if (pendingLevel != kNoLevel)
        PostHandOver();
}

void ReloadSkin() {
    for (;;) {
        LockSkin();
        const HWND window = meterWindow;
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
