// Building the meter window: a borderless 544 x 127 popup (at 96 DPI; larger
// at the scale its own DPI picks) whose face is made of controls only, over a
// black class background. There is no drawing code:
// every pixel is a bitmap shown by a control, or the background between them.
#include "meter_window.h"
#include "window_state.h"

#include "meter/segment_meter.h"
#include "meter/skin.h"
#include "toolkit/toolkit.h"

namespace {

// The toolkit's control table is indexed by ID, and the segments' IDs come
// from the segment rules: each control's ID must be its place in the table, so
// none is skipped and no two share one.
constexpr bool IdsFollowCreationOrder() {
    for (int i = 0; i < kControlCount; ++i)
        if (kControls[i].id != i)
            return false;
    return true;
}
static_assert(LayoutSegmentsPerRow() == kSegmentCount,
              "the face has as many segments per row as the segment rules drive");
static_assert(IdsFollowCreationOrder(), "a control's ID is not its place in creation order");

// What a control shows at creation: its piece's image, or for a segment the
// green unlit one, whatever the scheme.
HANDLE ImageAtCreation(const Control& control) {
    if (control.piece == Piece::Segment)
        return FirstSegmentImage(control.segment);
    return ImageOf(control.piece);
}

// Makes the controls, each with its first image, and then lets levels and
// reloads reach the window. No decode may release an image between its being
// chosen for a control and the control's showing it; a reload asked for
// meanwhile waits, and then finds the window and goes to its thread.
// The skin is put at the window's scale first: at 100 % it is there already
// and nothing is decoded.
void MakeControls(HWND window, int scale) {
    const SkinLock lock;
    UseSkinScale(scale);
    // Every segment starts unlit, so the next update must light from segment
    // 1; an older level shown would leave the segments below it dark.
    ForgetShownLevel();
    if (BeginControlList(CurrentWindowHandle())) {
        for (const Control& unscaled : kControls) {
            const Control control = ScaledControl(unscaled, SkinScale());
            const HANDLE image = ImageAtCreation(control);
            if (control.piece == Piece::CloseButton)
                CreateImageButton(control.id, control.x, control.y, control.width, control.height,
                                  image);
            else
                CreateImageControl(control.id, control.x, control.y, control.width, control.height,
                                   image);
        }
    }
    ForgetQueuedReloads();
    ForgetHandOvers();
    Window().meterWindow = window;
}

// The host's y moved down by `offset`, with 32-bit wrap-around, never clamped.
LONG BelowHostPoint(LONG y, int offset) {
    return static_cast<LONG>(static_cast<DWORD>(y) + static_cast<DWORD>(offset));
}

} // namespace

HWND BuildMeterWindow(LONG x, LONG y) {
    WindowState& state = Window();
    PrepareLevelsForNewWindow();
    const LONG top = BelowHostPoint(y, kMeterOffsetY);
    const HWND window = OpenWindowSlot(kMeterWindowNumber, x, top, kMeterClientWidth,
                                       kMeterClientHeight, WS_POPUP, kMeterTitle);
    // The earlier window is gone. Until the new one has its controls, levels
    // wait and a skin reload decodes on the thread that asks for it.
    state.meterWindow = nullptr;
    if (!window)
        return nullptr;

    SetWindowBackground(window, RGB(0, 0, 0));

    // At another DPI than 96 the window takes its scale's size, and its
    // offset below the host's point grows with it, before it first paints.
    const int scale = ScaleOfNewWindow(window);
    if (scale != kUnscaled)
        PlaceWindow(window, x, BelowHostPoint(y, ScaledCoordinate(kMeterOffsetY, scale)),
                    ScaledClientWidth(scale), ScaledClientHeight(scale));
    MakeControls(window, scale);
    RunPutOffSkinWork();
    ShowPendingLevelHere(); // a level that came during the build shows on the new window
    return window;
}

void ReleaseBackgroundBrush() {
    ReleaseWindowBackground(Window().meterWindow);
}
