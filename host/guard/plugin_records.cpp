#include "plugin_records.h"

#include "hostkit/guarded_bytes.h"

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

} // namespace

LONG* NewPluginRecord(const char* name, int words) {
    const DWORD bytes = static_cast<DWORD>(words) * sizeof(LONG);
    assert(bytes <= PageBytes() && "a record larger than a page");
    // Never freed: the plug-in may keep a record's address for as long as it is loaded.
    const auto* memory = new GuardedBytes(bytes);
    if (!memory->Data())
        return new LONG[static_cast<std::size_t>(words)](); // no barrier, but a record
    const int slot = recordCount++;
    if (slot < kMaxRecords) {
        records[slot].name = name;
        records[slot].barrier = memory->Barrier();
    }
    return memory->Words();
}

const char* RecordOverrunAt(ULONG_PTR address) {
    const DWORD page = PageBytes();
    for (const Record& record : records) {
        const ULONG_PTR barrier = record.barrier.load();
        if (barrier && address >= barrier && address - barrier < page)
            return record.name.load();
    }
    return nullptr;
}
