#include "plugin_fixture.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// The bytes a stdcall function of this type pops: its arguments' words.
template <typename... Args> constexpr int ArgumentBytes(long(QLX_CALL*)(Args...)) {
    return static_cast<int>((sizeof(LONG) * sizeof...(Args)));
}

template <PluginExportIndex entry, typename F> void Bind(HMODULE module, F& function) {
    // F{} is a null pointer used just for its type, so a mismatch stops the build.
    static_assert(ArgumentBytes(F{}) == kExportTable[entry].argumentBytes,
                  "a fixture export's arguments differ from the export table's");
    function = reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(module, kExportTable[entry].name)));
}

} // namespace

LoadedPlugin::LoadedPlugin(std::string path) : path_(std::move(path)) {
    Reload();
}

LoadedPlugin::~LoadedPlugin() {
    Unload();
}

void LoadedPlugin::Reload() {
    Unload();
    module_ = LoadLibraryA(path_.c_str());
    if (!module_) {
        ADD_FAILURE() << "LoadLibraryA(" << path_ << ") failed: " << GetLastError();
        return;
    }
    Bind<kDLLEntryPoint>(module_, exports_.DLLEntryPoint);
    Bind<kInitQLXDLL>(module_, exports_.InitQLXDLL);
    Bind<kShowDLLQLXWindow>(module_, exports_.ShowDLLQLXWindow);
    Bind<kStartVisualProzess>(module_, exports_.StartVisualProzess);
    Bind<kStopVisualProzess>(module_, exports_.StopVisualProzess);
    Bind<kUpdateSpecValues>(module_, exports_.UpdateSpecValues);
    Bind<kCloseQLXDLL>(module_, exports_.CloseQLXDLL);
    EXPECT_TRUE(exports_.DLLEntryPoint && exports_.InitQLXDLL && exports_.ShowDLLQLXWindow &&
                exports_.StartVisualProzess && exports_.StopVisualProzess &&
                exports_.UpdateSpecValues && exports_.CloseQLXDLL)
        << "an export is missing";
    // Fresh records each load: pointers from an earlier load belong to a heap
    // that no longer exists.
    info = QlxPluginInfo{};
    settings = QlxPluginSettings{};
}

void LoadedPlugin::Unload() {
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
    // Cleared pointers can't lead a late call into code that is no longer mapped.
    exports_ = PluginExports{};
}

LONG LoadedPlugin::Update(LONG level, const char* text) const {
    const QlxSpecValues spec = {0, level};
    return exports_.UpdateSpecValues(&spec, text);
}
