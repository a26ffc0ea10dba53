// Private to the toolkit: the growable tables its windows, controls and
// images are numbered by, kept in the heap StartToolkit was given.
#pragma once

#include <windows.h>

// A table of fixed-size entries. A number at or above the current count grows
// the table to that number plus its growth step, the new entries zero. Growth
// happens only on the thread that creates the objects the table names; see
// the threading note in toolkit_state.h.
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
