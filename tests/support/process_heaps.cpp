#include "process_heaps.h"

#include <vector>

namespace {

// Walks every block in use of `heap`, locked so that no other thread's
// allocation moves the walk on meanwhile.
template <typename Visit> void ForEachBusyBlock(HANDLE heap, Visit visit) {
    PROCESS_HEAP_ENTRY entry{};
    HeapLock(heap);
    while (HeapWalk(heap, &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            visit(static_cast<const void*>(entry.lpData));
    HeapUnlock(heap);
}

} // namespace

std::set<HANDLE> ProcessHeaps() {
    std::vector<HANDLE> heaps(64);
    for (;;) {
        // A count larger than the buffer leaves the buffer unwritten.
        const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
        if (count <= heaps.size())
            return std::set<HANDLE>(heaps.begin(), heaps.begin() + count);
        heaps.resize(count + 16); // room for heaps made meanwhile
    }
}

std::set<const void*> BusyHeapBlocks() {
    std::set<const void*> busy;
    for (HANDLE heap : ProcessHeaps())
        ForEachBusyBlock(heap, [&](const void* block) { busy.insert(block); });
    return busy;
}

HANDLE HeapHolding(const void* block) {
    for (HANDLE heap : ProcessHeaps()) {
        bool holds = false;
        ForEachBusyBlock(heap, [&](const void* busy) { holds = holds || busy == block; });
        if (holds)
            return heap;
    }
    return nullptr;
}
