#include "plugin_loader.h"

#include <cstdint>

namespace {

// GetProcAddress hands back one generic function type; void(*)() is the type
// a function pointer may pass through on its way to its real signature.
template <typename F> bool Bind(HMODULE module, const char* name, F& slot) {
    slot = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return slot != nullptr;
}

// The name of the first entry point the library lacks, or nullptr.
const char* BindEntryPoints(PluginApi& api) {
    const HMODULE m = api.module;
    if (!Bind(m, "DLLEntryPoint", api.DLLEntryPoint))
        return "DLLEntryPoint";
    if (!Bind(m, "InitQLXDLL", api.InitQLXDLL))
        return "InitQLXDLL";
    if (!Bind(m, "ShowDLLQLXWindow", api.ShowDLLQLXWindow))
        return "ShowDLLQLXWindow";
    if (!Bind(m, "StartVisualProzess", api.StartVisualProzess))
        return "StartVisualProzess";
    if (!Bind(m, "StopVisualProzess", api.StopVisualProzess))
        return "StopVisualProzess";
    if (!Bind(m, "UpdateSpecValues", api.UpdateSpecValues))
        return "UpdateSpecValues";
    if (!Bind(m, "CloseQLXDLL", api.CloseQLXDLL))
        return "CloseQLXDLL";
    return nullptr;
}

} // namespace

bool LoadPlugin(const std::string& path, PluginApi& api, std::string& error) {
    api = PluginApi{};
    // A bare name is left to the loader's search order; a path must exist.
    const bool hasFolder = path.find_first_of("\\/:") != std::string::npos;
    if (hasFolder && GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = path + ": no such file";
        return false;
    }
    // No message box for a file the loader cannot make sense of: the host
    // reports it on its own console instead.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    api.module = LoadLibraryA(path.c_str());
    const DWORD loadError = GetLastError();
    SetErrorMode(previousMode);
    if (!api.module) {
        if (loadError == ERROR_BAD_EXE_FORMAT)
            error = path + ": not a 32-bit Windows DLL";
        else if (loadError == ERROR_MOD_NOT_FOUND && !hasFolder)
            error = path + ": no such DLL beside the host or on its search path";
        else
            error = path + ": does not load as a DLL (error " + std::to_string(loadError) + ")";
        return false;
    }
    if (const char* missing = BindEntryPoints(api)) {
        error = path + ": not a plug-in of this interface: no export named " + missing;
        UnloadPlugin(api);
        return false;
    }
    return true;
}

void UnloadPlugin(PluginApi& api) {
    if (api.module)
        FreeLibrary(api.module);
    api = PluginApi{};
}

const char* PluginText(const LONG* info, int word) {
    const auto text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(info[word]));
    return text ? text : "?";
}
