// Input as real X events: xdotool makes them through the X server's XTest
// extension, so a window manager sees them exactly as it sees a user's mouse
// (SendInput only feeds Wine's own queues, which no window manager reads).
#pragma once

#include <windows.h>

#include <string>

// Runs `xdotool ARGUMENTS` on the display this program uses and returns true
// once it has finished, false when it could not be started or didn't finish
// within `boundMs`. Its standard output goes to `output` when given.
bool XdoTool(const std::string& arguments, std::string* output = nullptr, DWORD boundMs = 5000);

// Where the X server has `window` now, which is where the user sees it. While
// the window manager moves a window, Wine's own idea of its place can lag
// until the window's thread is back in its loop.
bool XWindowOrigin(HWND window, POINT* origin);

// Moves the X pointer to `screen`; true once Wine reports the cursor there.
bool XPointerTo(POINT screen);

// Button `button` (1 left, 3 right) pressed and released in one burst of
// events, as a touchpad tap or a quick click makes them.
bool XQuickClick(int button);
