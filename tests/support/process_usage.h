// What the tests follow of the plug-in's objects across its loads, beside
// the process's counts (hostkit/process_counts.h, which says why Wine counts
// no GDI or USER objects, and whether an object or icon is alive): its window
// classes, the images its meter shows.
#pragma once

#include "hostkit/process_counts.h"

#include <windows.h>

// Whether window class `name` is registered under the executable's instance,
// which is where the plug-in registers its classes.
bool ClassRegistered(const char* name);

// The objects a meter window shows: its nineteen image controls' bitmaps, the
// image button's icon and its class's background brush. Read on any thread
// while the window's thread takes messages.
struct ShownObjects {
    HBITMAP bitmaps[19];
    HICON icon;
    HBRUSH classBrush;
};
ShownObjects CaptureShownObjects(HWND meter);
// How many of them are still alive (the stock brush counts as not alive: no
// one owns it).
int AliveCount(const ShownObjects& shown);
