// The meter's event loop: a left press on the face moves the window, a right
// press switches the colour scheme, and the image button or a close request
// ends the loop. The loop serves every message of its thread, so the host's
// other windows on that thread keep working while the meter is up.
//
// Choices made here on purpose:
// - Only presses and close requests for the meter window itself count. A
//   left press on the image button goes to the button: a window move would
//   capture the mouse and the button's click would never arrive.
// - A left press whose button is already up again, or whose release already
//   waits in the queue, starts no move: nothing would end it.
// - A quit request ends the loop and is posted again, so the host's own
//   message loop on this thread still sees it.
// - Only one loop runs at a time: a ShowDLLQLXWindow while one runs (from
//   another thread, or re-entrantly from host code the loop dispatched)
//   returns 0 at once and leaves the running meter alone.
#include "meter_window.h"
#include "window_state.h"

#include <cassert>

#include "meter/segment_meter.h"
#include "meter/skin.h"
#include "toolkit/toolkit.h"

namespace {

bool IsMeterOrItsControl(HWND meter, HWND target) {
    return target == meter || (target && IsChild(meter, target));
}

// Whether the press being served is still held. A window manager that is
// handed the move never sees a release that came before it took over (a tap,
// a quick click), and would then move the window with no button held. The
// peek comes first: it also takes in input the system has not queued yet.
bool LeftButtonStillHeld() {
    MSG release;
    if (PeekMessageA(&release, nullptr, WM_LBUTTONUP, WM_LBUTTONUP, PM_NOREMOVE))
        return false;
    // The asynchronous state is the physical button's. With swapped buttons
    // Windows makes the left press of the messages from the mouse's right
    // button, while Wine keeps making it from the left one: either counts.
    const auto held = [](int button) { return (GetAsyncKeyState(button) & 0x8000) != 0; };
    return held(VK_LBUTTON) || (GetSystemMetrics(SM_SWAPBUTTON) && held(VK_RBUTTON));
}

// Runs the event loop on the calling thread, which owns the window.
void RunMeterLoop() {
    const HWND meter = Window().meterWindow;
    assert(meter && "the event loop started without a built meter window");
    bool quit = false;
    while (!quit) {
        const LONG event = WaitEvent();
        const HWND target = EventWindow();
        switch (event) {
        case WM_LBUTTONDOWN:
            // Image controls are hit-transparent, so a press on any of them
            // arrives for the meter window itself. The window has no caption:
            // pretending a caption press hands the move to the system, which
            // returns once the button is released.
            if (target == meter && LeftButtonStillHeld())
                SendMessageA(meter, WM_NCLBUTTONDOWN, HTCAPTION, 0);
            break;
        case WM_RBUTTONDOWN:
            if (IsMeterOrItsControl(meter, target)) {
                {
                    const SkinLock lock;
                    SwitchColourScheme();
                }
                RunPutOffSkinWork();
            }
            break;
        case EventControl:
            quit = target == meter && EventControlId() == kCloseButtonId;
            break;
        case EventCloseWindow:
            quit = target == meter;
            break;
        case WM_QUIT:
            PostQuitMessage(static_cast<int>(EventWParam()));
            quit = true;
            break;
        default:
            break;
        }
        // A window destroyed under the loop (by the host, or with its thread's
        // windows) leaves nothing to serve.
        if (!IsWindow(meter))
            quit = true;
    }
}

} // namespace

bool MeterLoopRunning() {
    const HANDLE running = Window().loopThread;
    return running && WaitForSingleObject(running, 0) != WAIT_OBJECT_0;
}

void ShowMeterWindow(LONG x, LONG y) {
    const HANDLE self = CurrentThreadHandle();
    if (!self)
        return;
    // The loop's thread is kept as a handle of its own: one that died inside
    // the loop (ended by the host, or by host code the loop dispatched) no
    // longer counts.
    if (!ClaimForThisThread(Window().loopThread, self)) {
        CloseHandle(self);
        return;
    }
    if (BuildMeterWindow(x, y))
        RunMeterLoop();
    EndClaim(Window().loopThread, self);
}
