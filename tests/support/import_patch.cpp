#include "import_patch.h"

#include <cstring>

// Writes an import address table entry, which the loader leaves read-only;
// returns what it held.
void* ReplaceImport(void** slot, void* replacement) {
    DWORD protection = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    void* const previous = *slot;
    *slot = replacement;
    // VirtualProtect needs somewhere to write the protection it replaces, so the same variable
    // serves as input and output.
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return previous;
}

// The import address table entry through which `module` calls `function` of
// `library`, or nullptr.
void** ImportSlot(HMODULE module, const char* library, const char* function) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress)
        return nullptr;
    for (auto* descriptor =
             reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         descriptor->Name; ++descriptor) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + descriptor->Name), library) != 0)
            continue;
        // The name table runs beside the address table, entry for entry.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        // Loading filled this table with function addresses, so the names have to come from
        // OriginalFirstThunk.
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++addresses) {
            // An import by ordinal has no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&addresses->u1.Function);
        }
    }
    return nullptr;
}

ImportPatch::ImportPatch(HMODULE plugin, const char* library, const char* function,
                         void* replacement)
    : slot_(ImportSlot(plugin, library, function)) {
    if (slot_)
        real_ = ReplaceImport(slot_, replacement);
}

void ImportPatch::Restore() {
    if (slot_)
        ReplaceImport(slot_, real_);
    // Makes a second call do nothing, which matters once the module is unloaded and its table is
    // gone.
    slot_ = nullptr;
}
