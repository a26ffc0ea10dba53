// The toolkit's growable tables, kept in the module's private heap.
#include "toolkit_state.h"

// Overwrites the table without freeing old entries, so call it only while entries is null; on
// failure count stays 0 and SlotAt returns nullptr.
bool CreateSlotTable(SlotTable& table, int initialCount, int entrySize, int growth) {
    table = SlotTable{nullptr, 0, entrySize, growth};
    const HANDLE heap = Toolkit().heap;
    if (!heap)
        return false;
    table.entries = HeapAlloc(heap, HEAP_ZERO_MEMORY, SIZE_T(initialCount) * SIZE_T(entrySize));
    if (!table.entries)
        return false;
    table.count = initialCount;
    return true;
}

bool EnsureSlot(SlotTable& table, int index) {
    if (!table.entries || index < 0)
        return false;
    if (index < table.count)
        return true;
    // Index 10 with growth 5 gives 15 entries; growth must be at least 1 for the index to fit.
    const int newCount = index + table.growth;
    // The block may move, so pointers taken earlier from SlotAt are stale after growth.
    void* grown = HeapReAlloc(Toolkit().heap, HEAP_ZERO_MEMORY, table.entries,
                              SIZE_T(newCount) * SIZE_T(table.entrySize));
    if (!grown)
        return false; // HeapReAlloc leaves the old block intact on failure
    table.entries = grown;
    table.count = newCount;
    return true;
}
