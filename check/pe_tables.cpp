/*
 * Parses a DLL from a copy of its bytes in memory. The headers are checked in order, each giving
 * its own reason on failure, and the section table is attached only once it is known to lie inside
 * the file. The export, import and delay-import readers depend on that, as they turn RVAs into
 * file offsets through the sections. A table that is absent or cut short leaves its list empty or
 * short; it does not make the read fail.
 */
#include "pe_tables.h"

#include <windows.h>

#include <cstring>

namespace {

// The file's bytes with bounds-checked reads at RVAs through its sections.
struct Image {
    std::vector<unsigned char> bytes;
    // Points into the buffer above, so the bytes must not be resized once this is set.
    const IMAGE_SECTION_HEADER* sections = nullptr;
    int sectionCount = 0;

    template <typename T> const T* At(size_t offset) const {
        // The subtraction comes after the first test so that it cannot wrap: a huge offset from a
        // damaged header gives nullptr.
        if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
            return nullptr;
        return reinterpret_cast<const T*>(bytes.data() + offset);
    }
    // The file offset of an RVA, or 0 where no section holds it.
    size_t OffsetOf(DWORD rva) const {
        for (int i = 0; i < sectionCount; ++i) {
            const IMAGE_SECTION_HEADER& s = sections[i];
            // A header may leave the virtual size zero; the raw size then stands in for it.
            const DWORD size = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
            // The RVA must lie within the section both in memory and in the file, since a
            // zero-filled tail has no bytes to read. For a section at RVA 0x1000 stored at 0x400,
            // RVA 0x1010 gives 0x410.
            if (rva >= s.VirtualAddress && rva - s.VirtualAddress < size &&
                rva - s.VirtualAddress < s.SizeOfRawData)
                return s.PointerToRawData + (rva - s.VirtualAddress);
        }
        return 0;
    }
    template <typename T> const T* AtRva(DWORD rva) const {
        const size_t offset = OffsetOf(rva);
        return offset ? At<T>(offset) : nullptr;
    }
    std::string TextAt(DWORD rva) const {
        const size_t offset = OffsetOf(rva);
        if (!offset)
            return {};
        std::string text;
        // Stops at the terminator, the end of the file or 512 characters, so a damaged name cannot
        // run on through the file.
        for (size_t i = offset; i < bytes.size() && bytes[i] && text.size() < 512; ++i)
            text += static_cast<char>(bytes[i]);
        return text;
    }
};

bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    // Files of 64 MiB and more are refused, which also keeps the size within the DWORD that
    // ReadFile takes.
    bool read = GetFileSizeEx(file, &size) && size.QuadPart < (64 << 20);
    if (read) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        // An empty file counts as read; the DOS header test in ReadPeTables then turns it away.
        read = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                          &got, nullptr) &&
                                 got == bytes.size());
    }
    CloseHandle(file);
    return read;
}

void ReadExports(const Image& image, const IMAGE_DATA_DIRECTORY& directory, PeTables& tables) {
    const auto* exports = image.AtRva<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
    if (!directory.VirtualAddress || !exports)
        return;
    // Walks the name table, so a function exported by ordinal alone is not listed. The cap bounds
    // the loop when the count is damaged.
    for (DWORD i = 0; i < exports->NumberOfNames && i < 4096; ++i) {
        const auto* nameRva = image.AtRva<DWORD>(exports->AddressOfNames + 4 * i);
        const auto* index = image.AtRva<WORD>(exports->AddressOfNameOrdinals + 2 * i);
        if (!nameRva || !index)
            break;
        // The ordinal table holds indexes into the function table, without the base. With base 1,
        // index 4 reads the function at byte 16 and is reported as ordinal 5.
        const auto* function = image.AtRva<DWORD>(exports->AddressOfFunctions + 4u * *index);
        // An address inside the export directory itself points to the text naming another DLL's
        // function, not to code.
        const bool forwarded = function && *function >= directory.VirtualAddress &&
                               *function - directory.VirtualAddress < directory.Size;
        tables.exports.push_back({image.TextAt(*nameRva), static_cast<int>(exports->Base + *index),
                                  forwarded});
    }
}

void ReadImports(const Image& image, const IMAGE_DATA_DIRECTORY& directory, PeTables& tables) {
    if (!directory.VirtualAddress)
        return;
    for (DWORD at = directory.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* entry = image.AtRva<IMAGE_IMPORT_DESCRIPTOR>(at);
        // The table carries no count: an entry without a name ends it. The size test bounds the
        // walk when that entry is missing.
        if (!entry || !entry->Name || tables.imports.size() > 256)
            break;
        tables.imports.push_back(image.TextAt(entry->Name));
    }
}

void ReadDelayImports(const Image& image, const IMAGE_DATA_DIRECTORY& directory,
                      PeTables& tables) {
    if (!directory.VirtualAddress)
        return;
    // Each entry: attributes, then the DLL name's RVA, then six more words.
    for (DWORD at = directory.VirtualAddress;; at += 32) {
        const auto* name = image.AtRva<DWORD>(at + 4);
        if (!name || !*name || tables.delayImports.size() > 256)
            break;
        tables.delayImports.push_back(image.TextAt(*name));
    }
}

} // namespace

// The lists are appended to, so pass a fresh PeTables. The reason is written only on failure, and
// the two flags may already be set by then.
bool ReadPeTables(const std::wstring& path, PeTables& tables, std::string& reason) {
    Image image;
    if (!ReadWholeFile(path, image.bytes)) {
        reason = "cannot be read";
        return false;
    }
    const auto* dos = image.At<IMAGE_DOS_HEADER>(0);
    if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) {
        reason = "is no DLL (no executable header)";
        return false;
    }
    // A negative e_lfanew becomes a huge offset here, which At refuses.
    const size_t ntAt = static_cast<size_t>(dos->e_lfanew);
    // The 32-bit layout serves for a 64-bit image too, as far as the machine and magic fields,
    // which sit at the same offsets in both.
    const auto* nt = image.At<IMAGE_NT_HEADERS32>(ntAt);
    if (!nt || nt->Signature != IMAGE_NT_SIGNATURE) {
        reason = "is no DLL (no PE header)";
        return false;
    }
    tables.isDll = (nt->FileHeader.Characteristics & IMAGE_FILE_DLL) != 0;
    tables.is32Bit = nt->FileHeader.Machine == IMAGE_FILE_MACHINE_I386 &&
                     nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    if (!tables.isDll) {
        reason = "is a program, not a DLL";
        return false;
    }
    if (!tables.is32Bit) {
        reason = "is no 32-bit x86 DLL; plug-ins of this interface are";
        return false;
    }
    // The section table follows the optional header, whose length the file states itself; sizeof
    // would be wrong for a header of another length.
    const size_t sectionsAt = ntAt + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                              nt->FileHeader.SizeOfOptionalHeader;
    image.sectionCount = nt->FileHeader.NumberOfSections;
    // The whole table is checked once here because OffsetOf indexes it without a test of its own.
    if (sectionsAt + sizeof(IMAGE_SECTION_HEADER) * static_cast<size_t>(image.sectionCount) >
        image.bytes.size()) {
        reason = "is no DLL (its section table is cut off)";
        return false;
    }
    image.sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(image.bytes.data() + sectionsAt);
    const IMAGE_OPTIONAL_HEADER32& optional = nt->OptionalHeader;
    // Delay import has the highest index of the three directories, so this one test covers them
    // all.
    if (optional.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT) {
        ReadExports(image, optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT], tables);
        ReadImports(image, optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT], tables);
        ReadDelayImports(image, optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT], tables);
    }
    return true;
}
