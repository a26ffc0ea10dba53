// Whose code a thread runs when it faults or ends the process: the entry
// point it is in, else the plug-in's when the thread started in its code,
// the fault lies in its code, or its code is on the thread's stack (a
// callback of its from a system DLL); anything else is the host's own.
#include "guard_parts.h"
#include "plugin_guard.h"

#include <winternl.h>

#include <algorithm>
#include <atomic>

namespace {

// The plug-in's image and its code as they were mapped, kept after it is
// unloaded: a thread of its that outlives the library is still its own.
struct AddressRange {
    std::atomic<ULONG_PTR> start{0};
    std::atomic<ULONG_PTR> end{0};

    bool Holds(ULONG_PTR address) const { return address >= start && address < end; }
    void Set(ULONG_PTR from, ULONG_PTR to) {
        start = from;
        end = to;
    }
};

struct PluginCode {
    AddressRange image;
    AddressRange code;
};
PluginCode plugin;

ULONG_PTR Address(const void* at) {
    return reinterpret_cast<ULONG_PTR>(at);
}

bool ThreadStartedInPlugin() {
    void* start = nullptr;
    return NT_SUCCESS(NtQueryInformationThread(GetCurrentThread(),
                                               ThreadQuerySetWin32StartAddress, &start,
                                               sizeof start, nullptr)) &&
           plugin.image.Holds(Address(start));
}

// Return addresses are what matter; any word of the live stack that points
// into the plug-in's code counts. The live stack runs from `from` to the end
// of the committed memory around it.
bool PluginCodeOnStack(ULONG_PTR from) {
    MEMORY_BASIC_INFORMATION memory;
    if (!plugin.code.end.load() ||
        !VirtualQuery(reinterpret_cast<const void*>(from), &memory, sizeof memory) ||
        memory.State != MEM_COMMIT || memory.Protect != PAGE_READWRITE)
        return false; // no plug-in yet, or a stack pointer the plug-in broke
    const ULONG_PTR base = Address(memory.BaseAddress) + memory.RegionSize;
    for (ULONG_PTR at = from & ~ULONG_PTR{3}; at + sizeof(ULONG_PTR) <= base;
         at += sizeof(ULONG_PTR))
        if (plugin.code.Holds(*reinterpret_cast<const ULONG_PTR*>(at)))
            return true;
    return false;
}

} // namespace

const char* Culprit(const void* at, ULONG_PTR stack) {
    if (const char* name = EntryOfThisThread())
        return name;
    if (ThreadStartedInPlugin())
        return "a thread of the plug-in's";
    if (plugin.image.Holds(Address(at)) || PluginCodeOnStack(stack))
        return "the plug-in, outside any call into it,";
    return nullptr;
}

ULONG_PTR StackHere() {
    volatile int here = 0;
    return Address(const_cast<int*>(&here));
}

void SetGuardedModule(HMODULE module) {
    if (!module)
        return; // the ranges stay: its threads may outlive it
    const auto base = reinterpret_cast<const BYTE*>(module);
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    plugin.image.Set(Address(base), Address(base + nt->OptionalHeader.SizeOfImage));
    ULONG_PTR codeStart = ~ULONG_PTR{0}, codeEnd = 0;
    auto section = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<const BYTE*>(&nt->OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
        if (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) {
            const ULONG_PTR start = Address(base + section->VirtualAddress);
            codeStart = std::min(codeStart, start);
            codeEnd = std::max(codeEnd, start + section->Misc.VirtualSize);
        }
    plugin.code.Set(codeEnd ? codeStart : 0, codeEnd);
}
