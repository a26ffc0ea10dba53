/*
 * Injects mouse events with SendInput, which returns before their effect can be relied on; where
 * the effect matters, the code then polls the system until it shows.
 */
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
