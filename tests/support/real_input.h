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
// Moves the cursor to `screen`; true once the system reports it there. While
// the window's thread runs the system's move of a window, send the moves
// from that thread: each warps the X pointer, whose motion comes back to the
// thread owning the window, and only that thread's own warps tell it which
// motion is outdated; moves from elsewhere pull the cursor back.
bool MouseTo(POINT screen);
// True while `thread` runs the system's move or size loop of a window.
bool InMoveLoop(DWORD thread);
