#include "process_counts.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>

namespace {

long CountGdiObjectsOnce() {
    return static_cast<long>(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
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
        EnumChildWindows(window, CountChild, count);
    }
    return TRUE;
}

long HeapBytesInUse() {
    HANDLE heap = GetProcessHeap();
    long bytes = 0;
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

bool GdiObjectsCounted() {
    static const bool counted = [] {
        const long before = CountGdiObjectsOnce();
        const HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
        const long with = CountGdiObjectsOnce();
        DeleteObject(brush);
        return with == before + 1 && CountGdiObjectsOnce() == before;
    }();
    return counted;
}

bool GdiObjectAlive(HGDIOBJ object) {
    return object && GetObjectType(object) != 0;
}

bool IconAlive(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info))
        return false;
    // GetIconInfo hands out copies of the icon's bitmaps.
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return true;
}

ProcessCounts MeasureProcessCounts() {
    ProcessCounts counts{};
    counts.gdiObjects = GdiObjectsCounted() ? CountGdiObjectsOnce() : -1;
    EnumWindows(CountOwnWindow, reinterpret_cast<LPARAM>(&counts.windows));
    const DWORD user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    counts.userObjects = user ? static_cast<long>(user) : counts.windows;
    // Wine answers 0 here: no process has no handles at all.
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    counts.handles = handles ? static_cast<long>(handles) : -1;
    // The number of heaps, whatever room was given for their handles.
    counts.heaps = static_cast<long>(GetProcessHeaps(0, nullptr));
    counts.heapBytes = HeapBytesInUse();
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
        counts.privateBytes = memory.PagefileUsage;
    return counts;
}

std::string DescribeGrowth(const ProcessCounts& before, const ProcessCounts& after, long atLeast,
                           long heapAtLeast) {
    std::string grown;
    auto add = [&](long from, long to, long bound, const char* what) {
        if (from >= 0 && to - from >= bound)
            grown += (grown.empty() ? "" : ", ") + std::to_string(to - from) + " " + what;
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
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            threads.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    std::sort(threads.begin(), threads.end());
    return threads;
}
