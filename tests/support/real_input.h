// Input through the system's input queue, as the user's mouse and keyboard
// make it, and waiting for what only polling can observe.
#pragma once

#include <windows.h>

// Polls `condition` every few milliseconds for up to `boundMs`, for effects
// no round trip can wait for: real input, and another thread's own loop.
template <typename Condition> bool Eventually(Condition condition, DWORD boundMs = 5000) {
    for (const DWORD start = GetTickCount(); GetTickCount() - start < boundMs; Sleep(2))
        if (condition())
            return true;
    return condition();
}

// A mouse button event (MOUSEEVENTF_LEFTDOWN and the like) where the cursor is.
void SendMouse(DWORD flags);
// Presses the left button where the cursor is and returns once the calling
// thread's asynchronous key state shows it held; false if it never does.
// Wine lets a thread's GetAsyncKeyState answer "up" from a copy up to 50 ms
// old until some thread of the process has seen a change, so a press sent
// from elsewhere can reach a window's thread while that copy still stands:
// its loop then takes the press for one already released. Call this on the
// thread owning the window, where real input arrives too (its X events).
bool PressLeftHeld();
// Moves the cursor to `screen`; true once the system reports it there. While
// the window's thread runs the system's move of a window, send the moves
// from that thread: each warps the X pointer, whose motion comes back to the
// thread owning the window, and only that thread's own warps tell it which
// motion is outdated; moves from elsewhere pull the cursor back.
bool MouseTo(POINT screen);
// True while `thread` runs the system's move or size loop of a window.
bool InMoveLoop(DWORD thread);
