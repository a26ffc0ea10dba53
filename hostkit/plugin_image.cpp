#include "plugin_image.h"

#include <winternl.h>

#include <algorithm>

namespace {

const IMAGE_NT_HEADERS32& Headers(HMODULE module) {
    const auto base = reinterpret_cast<const BYTE*>(module);
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return *reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
}

} // namespace

void SetToImage(AddressRange& range, HMODULE module) {
    const auto base = reinterpret_cast<ULONG_PTR>(module);
    range.Set(base, base + Headers(module).OptionalHeader.SizeOfImage);
}

void SetToCode(AddressRange& range, HMODULE module) {
    const auto base = reinterpret_cast<ULONG_PTR>(module);
    const IMAGE_NT_HEADERS32& nt = Headers(module);
    ULONG_PTR codeStart = ~ULONG_PTR{0}, codeEnd = 0;
    auto section = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<const BYTE*>(&nt.OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader);
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i, ++section)
        if (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) {
            const ULONG_PTR start = base + section->VirtualAddress;
            codeStart = std::min(codeStart, start);
            codeEnd = std::max(codeEnd, start + section->Misc.VirtualSize);
        }
    range.Set(codeEnd ? codeStart : 0, codeEnd);
}

const void* ThreadStartAddress(HANDLE thread) {
    void* start = nullptr;
    if (!NT_SUCCESS(NtQueryInformationThread(thread, ThreadQuerySetWin32StartAddress, &start,
                                             sizeof start, nullptr)))
        return nullptr;
    return start;
}

ULONG_PTR StackWordIn(ULONG_PTR stackPointer, const AddressRange& range) {
    MEMORY_BASIC_INFORMATION memory;
    if (!range.end.load() ||
        !VirtualQuery(reinterpret_cast<const void*>(stackPointer), &memory, sizeof memory) ||
        memory.State != MEM_COMMIT || memory.Protect != PAGE_READWRITE)
        return 0;
    const ULONG_PTR top = reinterpret_cast<ULONG_PTR>(memory.BaseAddress) + memory.RegionSize;
    for (ULONG_PTR at = stackPointer & ~ULONG_PTR{3}; at + sizeof(ULONG_PTR) <= top;
         at += sizeof(ULONG_PTR)) {
        const ULONG_PTR word = *reinterpret_cast<const ULONG_PTR*>(at);
        if (range.Holds(word))
            return word;
    }
    return 0;
}
