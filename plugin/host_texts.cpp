// The PluginInfo texts: copies in the module heap handed to the host, and the
// list of them that decides which pointers the host gives back may be freed.
#include "module.h"
#include "module_state.h"

#include "toolkit/scoped_lock.h"

namespace {

constexpr int kHandedOutGrowth = 16;

bool RememberHandedOut(char* block) {
    ModuleState& module = Module();
    const ScopedSrwExclusive held(module.moduleLock);
    // The list grows 16 slots at a time: the first text takes the capacity from 0 to 16, the
    // seventeenth held at once to 32.
    if (module.handedOutCount == module.handedOutCapacity) {
        const int capacity = module.handedOutCapacity + kHandedOutGrowth;
        const SIZE_T bytes = SIZE_T(capacity) * sizeof(char*);
        void* grown = module.handedOut ? HeapReAlloc(module.moduleHeap, 0, module.handedOut, bytes)
                                       : HeapAlloc(module.moduleHeap, 0, bytes);
        // A failed HeapReAlloc leaves the old block valid, so the list and its capacity change
        // only after success.
        if (!grown)
            return false;
        module.handedOut = static_cast<char**>(grown);
        module.handedOutCapacity = capacity;
    }
    module.handedOut[module.handedOutCount++] = block;
    return true;
}

bool RemoveHandedOut(void* block) {
    ModuleState& module = Module();
    const ScopedSrwExclusive held(module.moduleLock);
    for (int i = 0; i < module.handedOutCount; ++i) {
        if (module.handedOut[i] == block) {
            // The last entry fills the gap, so order is not kept: removing index 0 of 3 moves
            // entry 2 there and leaves 2.
            module.handedOut[i] = module.handedOut[--module.handedOutCount];
            return true;
        }
    }
    return false;
}

} // namespace

char* NewHostText(const char* text) {
    ModuleState& module = Module();
    if (!module.moduleHeap)
        return nullptr;
    const auto bytes = SIZE_T(lstrlenA(text)) + 1;
    auto* block = static_cast<char*>(HeapAlloc(module.moduleHeap, 0, bytes));
    if (!block)
        return nullptr;
    CopyMemory(block, text, bytes);
    // An unlisted block could never be released through ReleaseHostText, so it is freed at once.
    if (!RememberHandedOut(block)) {
        HeapFree(module.moduleHeap, 0, block);
        return nullptr;
    }
    return block;
}

void ReleaseHostText(void* block) {
    // Unlisting under the lock comes first, so of two calls with the same pointer only one frees
    // it.
    if (RemoveHandedOut(block))
        HeapFree(Module().moduleHeap, 0, block);
}
