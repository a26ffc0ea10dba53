#include "plugin_loader.h"

#include "host/text/wide_text.h"

#include <winternl.h>

namespace {

constexpr char kLoadingCall[] = "the plug-in's DllMain (loading)";
constexpr char kUnloadingCall[] = "the plug-in's DllMain (unloading)";

// Binds one entry point; nullptr when bound, else the name the library lacks.
// The slot's argument list must pop what the entry's decorated name says.
template <PluginExportIndex entry, typename... Args>
const char* Bind(HMODULE module, PluginExport<long(QLX_CALL*)(Args...)>& slot) {
    static_assert(sizeof...(Args) * sizeof(LONG) ==
                      static_cast<std::size_t>(kExportTable[entry].argumentBytes),
                  "an entry point's arguments differ from the export table's");
    slot.name = kExportTable[entry].name;
    slot.address = GetProcAddress(module, slot.name);
    return slot.address ? nullptr : slot.name;
}

// The loader's entry point is part of the interface, but the host never calls it.
const char* Present(HMODULE module, PluginExportIndex entry) {
    const char* name = kExportTable[entry].name;
    return GetProcAddress(module, name) ? nullptr : name;
}

// The name of the first entry point the library lacks, or nullptr.
const char* BindEntryPoints(PluginApi& api) {
    const HMODULE m = api.module;
    const char* const missing[] = {
        Present(m, kDLLEntryPoint),
        Bind<kInitQLXDLL>(m, api.InitQLXDLL),
        Bind<kShowDLLQLXWindow>(m, api.ShowDLLQLXWindow),
        Bind<kStartVisualProzess>(m, api.StartVisualProzess),
        Bind<kStopVisualProzess>(m, api.StopVisualProzess),
        Bind<kUpdateSpecValues>(m, api.UpdateSpecValues),
        Bind<kCloseQLXDLL>(m, api.CloseQLXDLL),
    };
    for (const char* name : missing)
        if (name)
            return name;
    api.ShowDLLQLXWindow.runsLoop = true;
    return nullptr;
}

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

LoadResult LoadPlugin(const std::string& path, PluginApi& api, std::string& error) {
    api = PluginApi{};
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
    // No message box for a file the loader cannot make sense of: the host
    // reports it on its own console instead.
    const UINT previousMode =
        SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    DWORD loadError = 0;
    DWORD faultCode = 0;
    std::string fault;
    bool faulted = false;
    {
        GuardedCall call(kLoadingCall);
        api.module = LoadLibraryW(wide.c_str());
        loadError = GetLastError();
        faulted = call.Faulted(faultCode, fault);
    }
    SetErrorMode(previousMode);
    if (!api.module) {
        if (loadError == ERROR_DLL_INIT_FAILED) {
            error = path + ": the plug-in's start-up failed: its DllMain refused to load";
            return LoadResult::StartFailed;
        }
        // The loader catches a fault in DllMain and fails with its code.
        if (faulted && RtlNtStatusToDosError(static_cast<NTSTATUS>(faultCode)) == loadError) {
            error = path + ": the plug-in's start-up failed: its DllMain crashed: " + fault;
            return LoadResult::StartFailed;
        }
        error = path + ": " + LoadFailure(loadError, wide, hasFolder);
        return LoadResult::NotAPlugin;
    }
    SetGuardedModule(api.module);
    if (const char* missing = BindEntryPoints(api)) {
        error = path + ": not a plug-in of this interface: no export named " + missing;
        UnloadPlugin(api);
        return LoadResult::NotAPlugin;
    }
    return LoadResult::Loaded;
}

void UnloadPlugin(PluginApi& api) {
    if (api.module) {
        GuardedCall call(kUnloadingCall);
        FreeLibrary(api.module);
        SetGuardedModule(nullptr);
    }
    api = PluginApi{};
}
