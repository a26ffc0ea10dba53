// What a host can see of the objects and memory its process holds, for
// telling a leak from noise across many loads of the plug-in.
//
// Wine keeps no per-process count of GDI and USER objects: GetGuiResources
// answers 0 there. Where that is so, the windows of the process are counted
// instead, and a test checks the handles it saw in use for their validity.
#pragma once

#include <windows.h>

struct ProcessUsage {
    DWORD gdiObjects;  // GetGuiResources(GR_GDIOBJECTS), 0 where not counted
    DWORD userObjects; // GetGuiResources(GR_USEROBJECTS), 0 where not counted
    int windows;       // top-level and child windows owned by this process
    int heaps;         // GetProcessHeaps
    // Committed memory private to the process: PagefileUsage, which Windows
    // reports equal to PrivateUsage and Wine (whose PrivateUsage stays 0)
    // fills from the private pages actually touched.
    SIZE_T privateBytes;
};

ProcessUsage MeasureProcessUsage();

// Whether the system counts GDI objects per process (it does on Windows, not
// under Wine): asked with a brush of our own that must show in the count.
bool GuiObjectsCounted();

// Whether window class `name` is registered under the executable's instance,
// which is where the plug-in registers its classes.
bool ClassRegistered(const char* name);

// Whether a bitmap, brush or icon handle still names a live object.
bool GdiObjectAlive(HGDIOBJ object);
bool IconAlive(HICON icon);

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
