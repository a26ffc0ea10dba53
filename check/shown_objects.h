// The GDI objects a plug-in hands to its meter window, read from the window
// itself: its class's background brush and the bitmaps its static and button
// controls show. Where the system keeps no count of a process's GDI objects
// (Wine), these are what a check can follow: each must be gone once the
// plug-in has been closed and unloaded.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ShownObject {
    HGDIOBJ object;
    std::string what; // "the class's background brush", "the bitmap of control 4"
};

// Read while the window's thread takes messages; stock objects left out.
// Whether each is still alive: GdiObjectAlive (hostkit/process_counts.h).
std::vector<ShownObject> GdiObjectsShownBy(HWND window);
