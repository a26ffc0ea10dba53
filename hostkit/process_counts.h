// What a host can count of what its process holds, to tell a plug-in that
// leaks from one that cleans up: GDI and USER objects, windows, kernel
// handles, heaps, the bytes in use on the process heap and the private bytes.
//
// Windows counts GDI and USER objects per process (GetGuiResources). Wine
// answers 0 there: its GDI objects go uncounted (the objects a meter window
// shows are followed one by one instead) and its USER objects are counted as
// the process's windows.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ProcessCounts {
    long gdiObjects;  // -1 where the system keeps no count (GdiObjectsCounted)
    long userObjects; // GetGuiResources, or the process's windows where it answers 0
    long windows;     // top-level and child windows of the process
    long handles;     // -1 where they cannot be counted
    long heaps;       // GetProcessHeaps
    long heapBytes;   // in use on the process heap
    // Committed memory private to the process: PagefileUsage, which Windows
    // reports equal to PrivateUsage and Wine (whose PrivateUsage stays 0)
    // fills from the private pages actually touched.
    SIZE_T privateBytes;
};

ProcessCounts MeasureProcessCounts();

// Whether the system counts GDI objects per process (it does on Windows, not
// under Wine): asked once, with a brush of our own that must show in the count.
bool GdiObjectsCounted();

// Whether a bitmap, brush or pen handle still names a live object, and an
// icon or cursor handle a live icon.
bool GdiObjectAlive(HGDIOBJ object);
bool IconAlive(HICON icon);

// "12 GDI objects, 3 handles" for each count that grew by `atLeast` or more
// (the heap's bytes by `heapAtLeast`); "" if none.
std::string DescribeGrowth(const ProcessCounts& before, const ProcessCounts& after, long atLeast,
                           long heapAtLeast = 1 << 30);

// The ids of the process's threads now, in ascending order.
std::vector<DWORD> ThreadsOfProcess();
