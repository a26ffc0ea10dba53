// Input through the system's input queue, as the user's mouse and keyboard
// make it, and waiting for what only polling can observe.
#pragma once

#include "host_ui_thread.h"

#include <gtest/gtest.h>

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

// A key of the keyboard down or up.
void SendKey(WORD key, bool up);
// A key pressed and released.
void TapKey(WORD key);
// The window of `thread` that has the keyboard focus, or 0.
HWND FocusOf(DWORD thread);
// Releases whatever a test that failed midway left held (the mouse's
// buttons, Shift), so that the next test starts with nothing down.
void ReleaseHeldInput();

// Raises `window`, a window of `ui`'s thread, above every other window and
// makes it the foreground window, so that the system hands it the mouse and
// the keyboard.
void BringToFront(HostUiThread& ui, HWND window);
// Whether real input at `screen` goes to `window` (or one of its children).
testing::AssertionResult WindowIsUnder(HWND window, POINT screen);
// Puts the cursor on `screen`, where real input goes to `window`, and clicks
// the left button there.
testing::AssertionResult RealClick(HWND window, POINT screen);
// A real left drag of `window`, a window of `ui`'s thread, from `from` by
// (dx, dy): the press starts the system's move, the release ends it, and the
// window comes to rest moved by exactly the drag. The window must lie wholly
// on the screen before and after, where the cursor can follow the drag. The
// move's start, its end and the window's rest are each waited for up to
// `boundMs`. A failure says which step went wrong, and leaves no button held.
testing::AssertionResult RealDrag(HostUiThread& ui, HWND window, POINT from, int dx, int dy,
                                  DWORD boundMs = 5000);
