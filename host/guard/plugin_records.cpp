/*
 * Places each record flush against the end of a page whose successor is made inaccessible, and
 * notes that barrier page with the record's name in a fixed table. The lookup scans this table to
 * turn a faulting address into a name.
 */
#include "plugin_records.h"

#include <atomic>
#include <cassert>
#include <cstddef>

namespace {

constexpr int kMaxRecords = 8; // the host hands out three

struct Record {
    std::atomic<ULONG_PTR> barrier{0}; // the unreachable page after it
    std::atomic<const char*> name{nullptr};
};
Record records[kMaxRecords];
std::atomic<int> recordCount{0};

DWORD PageSize() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwPageSize;
}

} // namespace

LONG* NewPluginRecord(const char* name, int words) {
    const DWORD page = PageSize();
    const DWORD bytes = static_cast<DWORD>(words) * sizeof(LONG);
    assert(bytes <= page && "a record larger than a page");
    auto base = static_cast<BYTE*>(
        VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous = 0;
    if (!base || !VirtualProtect(base + page, page, PAGE_NOACCESS, &previous))
        return new LONG[static_cast<std::size_t>(words)](); // no barrier, but a record
    const int slot = recordCount++;
    if (slot < kMaxRecords) {
        // The name goes in before the barrier, since the lookup takes a nonzero barrier to mean
        // that the slot is filled.
        records[slot].name = name;
        records[slot].barrier = reinterpret_cast<ULONG_PTR>(base + page);
    }
    // With 4096-byte pages, a record of 10 words takes 40 bytes and starts at base + 4056.
    return reinterpret_cast<LONG*>(base + page - bytes);
}

const char* RecordOverrunAt(ULONG_PTR address) {
    const DWORD page = PageSize();
    for (const Record& record : records) {
        const ULONG_PTR barrier = record.barrier.load();
        if (barrier && address >= barrier && address - barrier < page)
            return record.name.load();
    }
    return nullptr;
}
