// What a host can count of what its process holds, to tell a plug-in that
// leaks from one that cleans up: GDI objects, USER objects, kernel handles
// and the bytes in use on the process heap.
//
// Windows counts GDI and USER objects per process (GetGuiResources). Wine
// answers 0 there: its GDI objects go uncounted (the objects a meter window
// shows are followed one by one instead, see shown_objects.h) and its USER
// objects are counted as the process's windows.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ProcessCounts {
    long gdiObjects;  // -1 where they cannot be counted
    long userObjects; // GetGuiResources, or the process's windows under Wine
    long handles;     // -1 where they cannot be counted
    long heapBytes; // in use on the process heap
};

ProcessCounts MeasureProcessCounts();
// "12 GDI objects, 3 handles" for each count that grew by `atLeast` or more; "" if none.
std::string DescribeGrowth(const ProcessCounts& before, const ProcessCounts& after,
                           long atLeast, long heapAtLeast = 1 << 30);

// The ids of the process's threads now.
std::vector<DWORD> ThreadsOfProcess();
