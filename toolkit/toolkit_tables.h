// Private to the toolkit: the heap its tables live in, the instance its
// classes and windows are created under, and the growable tables themselves.
#pragma once

#include <windows.h>

extern HANDLE toolkitHeap;
extern HINSTANCE toolkitInstance;

// A table of fixed-size entries in toolkitHeap. A number at or above the
// current count grows the table to that number plus its growth step, the new
// entries zero. Growth happens only on the thread that creates the objects the
// table names; see the threading note in toolkit_windows.cpp.
struct SlotTable {
    void* entries;
    int count;
    int entrySize;
    int growth;
};

bool CreateSlotTable(SlotTable& table, int initialCount, int entrySize, int growth);
// Makes `index` a valid entry, growing the table if needed. False when the
// table doesn't exist or can't grow; the table is then left as it was.
bool EnsureSlot(SlotTable& table, int index);
template <typename Entry> Entry* SlotAt(const SlotTable& table, int index) {
    if (!table.entries || index < 0 || index >= table.count)
        return nullptr;
    return static_cast<Entry*>(table.entries) + index;
}

// Per-window bookkeeping, shared between the window and control halves.
void ForgetControlsOf(HWND parent);
// Each creates its table unless it exists already; false when it can't be had.
bool CreateControlTable();
bool CreateImageTable();
// Teardown: the tables are dropped (their memory goes with the heap); images
// are released first when `release` says so.
void ForgetImageSlots(bool release);
void ForgetAllControls();
