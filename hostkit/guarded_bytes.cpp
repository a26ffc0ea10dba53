#include "guarded_bytes.h"

DWORD PageBytes() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return system.dwPageSize;
}

GuardedBytes::GuardedBytes(DWORD size) : size_(size) {
    const DWORD page = PageBytes();
    // At least one readable page, so even no bytes sit just before the barrier.
    const DWORD readable = (size + page - 1) / page * page + (size == 0 ? page : 0);
    base_ = static_cast<BYTE*>(
        VirtualAlloc(nullptr, readable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous = 0;
    if (base_ && !VirtualProtect(base_ + readable, page, PAGE_NOACCESS, &previous)) {
        VirtualFree(base_, 0, MEM_RELEASE);
        base_ = nullptr;
    }
    // VirtualAlloc's pages come zeroed.
    if (base_)
        data_ = base_ + readable - size;
}

GuardedBytes::~GuardedBytes() {
    if (base_)
        VirtualFree(base_, 0, MEM_RELEASE);
}
