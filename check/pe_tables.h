// What the file itself says, read without loading it: whether it is a 32-bit
// DLL, the names and ordinals it exports, the DLLs it imports from.
#pragma once

#include <string>
#include <vector>

struct ExportedName {
    std::string name;
    int ordinal;
    bool forwarded; // to another DLL, not code of its own
};

struct PeTables {
    bool isDll = false;
    bool is32Bit = false;
    std::vector<ExportedName> exports;
    std::vector<std::string> imports; // DLL names, as the import table writes them
    std::vector<std::string> delayImports;
};

// False with a reason when the file cannot be read or is no PE image.
bool ReadPeTables(const std::wstring& path, PeTables& tables, std::string& reason);
