#include "real_input.h"

void SendMouse(DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof input);
}

bool PressLeftHeld() {
    SendMouse(MOUSEEVENTF_LEFTDOWN);
    // The high bit says the button is down now; the other bits are ignored.
    return Eventually([] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; });
}

bool MouseTo(POINT screen) {
    // Absolute coordinates span the primary screen in 65536ths.
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Rounds up so that the system's conversion back hits the same pixel. On a screen 1920 wide, x
    // = 100 gives 3414, which maps back to 100; rounding down gives 3413, which maps to 99.
    input.mi.dx = (screen.x * 65536 + width - 1) / width;
    input.mi.dy = (screen.y * 65536 + height - 1) / height;
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof input);
    return Eventually([&] {
        POINT at{};
        return GetCursorPos(&at) && at.x == screen.x && at.y == screen.y;
    });
}

bool InMoveLoop(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMOVESIZE);
}

void SendKey(WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

void TapKey(WORD key) {
    SendKey(key, false);
    SendKey(key, true);
}

HWND FocusOf(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

void ReleaseHeldInput() {
    if (GetAsyncKeyState(VK_LBUTTON) & 0x8000)
        SendMouse(MOUSEEVENTF_LEFTUP);
    if (GetAsyncKeyState(VK_RBUTTON) & 0x8000)
        SendMouse(MOUSEEVENTF_RIGHTUP);
    if (GetAsyncKeyState(VK_SHIFT) & 0x8000)
        SendKey(VK_SHIFT, true);
}

void BringToFront(HostUiThread& ui, HWND window) {
    ui.Run([&] {
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(window);
    });
}

testing::AssertionResult WindowIsUnder(HWND window, POINT screen) {
    if (GetAncestor(WindowFromPoint(screen), GA_ROOT) == window)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "another window lies over the meter at (" << screen.x << ", " << screen.y << ")";
}

testing::AssertionResult RealClick(HWND window, POINT screen) {
    testing::AssertionResult under = WindowIsUnder(window, screen);
    if (!under)
        return under;
    if (!MouseTo(screen))
        return testing::AssertionFailure() << "the cursor never came to the click's place";
    SendMouse(MOUSEEVENTF_LEFTDOWN);
    SendMouse(MOUSEEVENTF_LEFTUP);
    return testing::AssertionSuccess();
}

namespace {

bool OnScreen(const RECT& rect) {
    return rect.left >= 0 && rect.top >= 0 && rect.right <= GetSystemMetrics(SM_CXSCREEN) &&
           rect.bottom <= GetSystemMetrics(SM_CYSCREEN);
}

RECT WindowRectOf(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

} // namespace

testing::AssertionResult RealDrag(HostUiThread& ui, HWND window, POINT from, int dx, int dy,
                                  DWORD boundMs) {
    const RECT before = WindowRectOf(window);
    RECT expected = before;
    OffsetRect(&expected, dx, dy);
    if (!OnScreen(before) || !OnScreen(expected))
        return testing::AssertionFailure()
               << "a drag by (" << dx << ", " << dy << ") of the window at (" << before.left << ", "
               << before.top << ") leaves the screen";
    testing::AssertionResult under = WindowIsUnder(window, from);
    if (!under)
        return under;
    if (!MouseTo(from))
        return testing::AssertionFailure() << "the cursor never came to the drag's start";
    // Pressed from the window's own thread, and held there before its loop
    // takes the press: see PressLeftHeld.
    bool held = false;
    ui.Run([&] { held = PressLeftHeld(); });
    const auto failed = [](const char* why) {
        SendMouse(MOUSEEVENTF_LEFTUP);
        return testing::AssertionFailure() << why;
    };
    if (!held)
        return failed("the press never showed as held");
    if (!Eventually([&] { return InMoveLoop(ui.ThreadId()); }, boundMs))
        return failed("no move began");
    // The moves are sent from the window's own thread: each one warps the X
    // pointer, whose motion events come back to the thread that owns the
    // window, and only that thread's own warps tell it which of those events
    // are outdated; others would pull the cursor back mid-drag.
    constexpr int kSteps = 4;
    for (int step = 1; step <= kSteps; ++step) {
        const POINT to{from.x + dx * step / kSteps, from.y + dy * step / kSteps};
        bool arrived = false;
        ui.Run([&] { arrived = MouseTo(to); });
        if (!arrived)
            return failed("the cursor never came to a step of the drag");
    }
    SendMouse(MOUSEEVENTF_LEFTUP);
    if (!Eventually([&] { return !InMoveLoop(ui.ThreadId()); }, boundMs))
        return testing::AssertionFailure() << "the move goes on";
    if (!Eventually(
            [&] {
                const RECT now = WindowRectOf(window);
                return EqualRect(&now, &expected) != FALSE;
            },
            boundMs))
        return testing::AssertionFailure()
               << "window at " << WindowRectOf(window).left << ", " << WindowRectOf(window).top
               << ", not " << expected.left << ", " << expected.top;
    return testing::AssertionSuccess();
}
