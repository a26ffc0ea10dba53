#include "plugin_api.h"

#include <optional>

namespace {

// LoadLibrary and FreeLibrary run the plug-in's DllMain: guarded calls like
// any other, named for what they run.
class GuardedDllMain : public DllMainWatch {
  public:
    void Enter(bool loading) override {
        call_.emplace(loading ? "the plug-in's DllMain (loading)"
                              : "the plug-in's DllMain (unloading)");
    }
    void Leave(bool) override {
        faulted_ = call_->Faulted(faultCode_, fault_);
        call_.reset();
    }
    bool Faulted(DWORD& code, std::string& text) const override {
        code = faultCode_;
        text = fault_;
        return faulted_;
    }

  private:
    std::optional<GuardedCall> call_;
    bool faulted_ = false;
    DWORD faultCode_ = 0;
    std::string fault_;
};

// Binds one entry point; nullptr when bound, else the name the library lacks.
// The slot's argument list must pop what the entry's decorated name says.
template <PluginExportIndex entry, typename... Args>
const char* Bind(const PluginLibrary& library, PluginExport<long(QLX_CALL*)(Args...)>& slot) {
    static_assert(sizeof...(Args) * sizeof(LONG) ==
                      static_cast<std::size_t>(kExportTable[entry].argumentBytes),
                  "an entry point's arguments differ from the export table's");
    slot.name = kExportTable[entry].name;
    slot.address = library.entry[entry];
    return slot.address ? nullptr : slot.name;
}

// The loader's entry point is part of the interface, but the host never calls it.
const char* Present(const PluginLibrary& library, PluginExportIndex entry) {
    return library.entry[entry] ? nullptr : kExportTable[entry].name;
}

// The name of the first entry point the library lacks, or nullptr.
const char* BindEntryPoints(PluginApi& api) {
    const PluginLibrary& l = api.library;
    const char* const missing[] = {
        Present(l, kDLLEntryPoint),
        Bind<kInitQLXDLL>(l, api.InitQLXDLL),
        Bind<kShowDLLQLXWindow>(l, api.ShowDLLQLXWindow),
        Bind<kStartVisualProzess>(l, api.StartVisualProzess),
        Bind<kStopVisualProzess>(l, api.StopVisualProzess),
        Bind<kUpdateSpecValues>(l, api.UpdateSpecValues),
        Bind<kCloseQLXDLL>(l, api.CloseQLXDLL),
    };
    for (const char* name : missing)
        if (name)
            return name;
    api.ShowDLLQLXWindow.runsLoop = true;
    return nullptr;
}

} // namespace

LoadResult LoadPlugin(const std::string& path, PluginApi& api, std::string& error) {
    api = PluginApi{};
    GuardedDllMain dllMain;
    const LoadResult loaded = LoadPluginFile(path, api.library, error, dllMain);
    if (loaded != LoadResult::Loaded)
        return loaded;
    SetGuardedModule(api.library.module);
    if (const char* missing = BindEntryPoints(api)) {
        error = path + ": not a plug-in of this interface: no export named " + missing;
        UnloadPlugin(api);
        return LoadResult::NotAPlugin;
    }
    return LoadResult::Loaded;
}

void UnloadPlugin(PluginApi& api) {
    if (api.library.module) {
        GuardedDllMain dllMain;
        UnloadPluginLibrary(api.library, dllMain);
        SetGuardedModule(nullptr);
    }
    api = PluginApi{};
}
