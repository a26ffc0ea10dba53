#include "process_counts.h"

#include "check_support.h"

#include <tlhelp32.h>

#include <algorithm>

namespace {

long CountGdiObjectsOnce() {
    return static_cast<long>(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
}

// Whether the system counts the process's GDI objects: a brush of our own
// must show in the count (under Wine it stays 0).
bool GdiCountWorks() {
    // Probed once and kept, so that all snapshots agree on whether GDI objects are counted. A
    // count going 10, 11, 10 passes; 0, 0, 0 does not. Another thread creating or freeing GDI
    // objects meanwhile would upset the result.
    static const bool works = [] {
        const long before = CountGdiObjectsOnce();
        const HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
        const long with = CountGdiObjectsOnce();
        DeleteObject(brush);
        return with == before + 1 && CountGdiObjectsOnce() == before;
    }();
    return works;
}

BOOL CALLBACK CountChild(HWND, LPARAM count) {
    ++*reinterpret_cast<long*>(count);
    return TRUE;
}

BOOL CALLBACK CountOwnWindow(HWND window, LPARAM count) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) {
        ++*reinterpret_cast<long*>(count);
        // EnumWindows gives only top-level windows, of every process; this call adds all
        // descendants, nested ones included, so CountChild need not recurse.
        EnumChildWindows(window, CountChild, count);
    }
    return TRUE;
}

long HeapBytesInUse() {
    HANDLE heap = GetProcessHeap();
    long bytes = 0;
    // Held over the whole walk, since another thread's allocation could change the heap between
    // two steps.
    if (!HeapLock(heap))
        return 0;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            bytes += static_cast<long>(entry.cbData);
    HeapUnlock(heap);
    return bytes;
}

} // namespace

ProcessCounts MeasureProcessCounts() {
    ProcessCounts counts{};
    counts.gdiObjects = GdiCountWorks() ? CountGdiObjectsOnce() : -1;
    const DWORD user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    if (user) {
        counts.userObjects = static_cast<long>(user);
    } else {
        EnumWindows(CountOwnWindow, reinterpret_cast<LPARAM>(&counts.userObjects));
    }
    // Wine answers 0 here: no process has no handles at all.
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    counts.handles = handles ? static_cast<long>(handles) : -1;
    counts.heapBytes = HeapBytesInUse();
    return counts;
}

std::string DescribeGrowth(const ProcessCounts& before, const ProcessCounts& after,
                           long atLeast, long heapAtLeast) {
    std::string grown;
    auto add = [&](long from, long to, long bound, const char* what) {
        // The bound is inclusive: handles going from 40 to 43 with a bound of 3 give "3 handles".
        if (from >= 0 && to - from >= bound)
            grown += (grown.empty() ? "" : ", ") + Printf("%ld %s", to - from, what);
    };
    add(before.gdiObjects, after.gdiObjects, atLeast, "GDI objects");
    add(before.userObjects, after.userObjects, atLeast, "USER objects");
    add(before.handles, after.handles, atLeast, "handles");
    add(before.heapBytes, after.heapBytes, heapAtLeast, "bytes on the process heap");
    return grown;
}

std::vector<DWORD> ThreadsOfProcess() {
    std::vector<DWORD> threads;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return threads;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            threads.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    std::sort(threads.begin(), threads.end());
    return threads;
}
