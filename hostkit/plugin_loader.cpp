#include "plugin_loader.h"

#include "wide_text.h"

#include <winternl.h>

namespace {

bool Findable(const std::wstring& dll, const std::wstring& folder) {
    wchar_t found[MAX_PATH];
    return GetModuleHandleW(dll.c_str()) ||
           SearchPathW(folder.c_str(), dll.c_str(), nullptr, MAX_PATH, found, nullptr) ||
           SearchPathW(nullptr, dll.c_str(), nullptr, MAX_PATH, found, nullptr);
}

// The first DLL in the file's import table that is nowhere to be found, or
// "" when each of them is (it is then one of theirs that is missing). The
// image is mapped without its imports resolved and without running its code.
std::string MissingDependency(const std::wstring& path) {
    const HMODULE image = LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!image)
        return {};
    const auto base = reinterpret_cast<const BYTE*>(image);
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const std::wstring folder = path.substr(0, path.find_last_of(L"\\/") + 1);
    std::string missing;
    if (imports.VirtualAddress && imports.Size) {
        for (auto entry =
                 reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             entry->Name && missing.empty(); ++entry) {
            const std::string name = reinterpret_cast<const char*>(base + entry->Name);
            if (!Findable(WideText(name), folder))
                missing = name;
        }
    }
    FreeLibrary(image);
    return missing;
}

std::string LoadFailure(DWORD code, const std::wstring& path, bool hasFolder) {
    switch (code) {
    case ERROR_BAD_EXE_FORMAT:
        return "not a 32-bit Windows DLL";
    case ERROR_MOD_NOT_FOUND: {
        if (!hasFolder)
            return "no such DLL beside the host or on its search path";
        const std::string missing = MissingDependency(path);
        return missing.empty() ? "a DLL it depends on cannot be found"
                               : "it needs " + missing + ", which cannot be found";
    }
    case ERROR_PROC_NOT_FOUND:
        return "a DLL it depends on lacks a function it imports";
    default:
        return "does not load as a DLL: " + SystemMessage(code);
    }
}

} // namespace

bool LoadPluginLibrary(const std::wstring& path, PluginLibrary& library, DWORD& error,
                       DllMainWatch& watch) {
    library = PluginLibrary{};
    const UINT previousMode =
        SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    watch.Enter(true);
    library.module = LoadLibraryW(path.c_str());
    error = library.module ? 0 : GetLastError();
    watch.Leave(true);
    SetErrorMode(previousMode);
    if (!library.module)
        return false;
    for (int i = 0; i < kPluginExportCount; ++i)
        library.entry[i] = GetProcAddress(library.module, kExportTable[i].name);
    return true;
}

void UnloadPluginLibrary(PluginLibrary& library, DllMainWatch& watch) {
    if (library.module) {
        watch.Enter(false);
        FreeLibrary(library.module);
        watch.Leave(false);
    }
    library = PluginLibrary{};
}

std::vector<const char*> MissingEntries(const PluginLibrary& library) {
    std::vector<const char*> missing;
    for (int i = 0; i < kPluginExportCount; ++i)
        if (!library.entry[i])
            missing.push_back(kExportTable[i].name);
    return missing;
}

LoadResult LoadPluginFile(const std::string& path, PluginLibrary& library, std::string& error,
                          DllMainWatch& watch) {
    library = PluginLibrary{};
    std::wstring wide = WidePath(path);
    // A bare name is left to the loader's search order; a path must exist.
    const std::size_t slash = wide.find_last_of(L"\\/:");
    const bool hasFolder = slash != std::wstring::npos;
    if (hasFolder) {
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD code = GetLastError();
            error = path + (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                                ? ": no such file"
                                : ": cannot be read: " + SystemMessage(code));
            return LoadResult::NotAPlugin;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            error = path + ": is a folder, not a DLL";
            return LoadResult::NotAPlugin;
        }
    }
    // The loader adds ".dll" to a name without an extension; a trailing dot
    // tells it the name is whole.
    if (wide.find(L'.', hasFolder ? slash + 1 : 0) == std::wstring::npos)
        wide += L'.';
    DWORD loadError = 0;
    if (LoadPluginLibrary(wide, library, loadError, watch))
        return LoadResult::Loaded;
    if (loadError == ERROR_DLL_INIT_FAILED) {
        error = path + ": the plug-in's start-up failed: its DllMain refused to load";
        return LoadResult::StartFailed;
    }
    // The loader catches a fault in DllMain and fails with its code.
    DWORD faultCode = 0;
    std::string fault;
    if (watch.Faulted(faultCode, fault) &&
        RtlNtStatusToDosError(static_cast<NTSTATUS>(faultCode)) == loadError) {
        error = path + ": the plug-in's start-up failed: its DllMain crashed: " + fault;
        return LoadResult::StartFailed;
    }
    error = path + ": " + LoadFailure(loadError, wide, hasFolder);
    return LoadResult::NotAPlugin;
}
