#include "plugin_fixture.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

template <typename F> void Bind(HMODULE module, const char* name, F& function) {
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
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
    Bind(module_, "DLLEntryPoint", exports_.DLLEntryPoint);
    Bind(module_, "InitQLXDLL", exports_.InitQLXDLL);
    Bind(module_, "ShowDLLQLXWindow", exports_.ShowDLLQLXWindow);
    Bind(module_, "StartVisualProzess", exports_.StartVisualProzess);
    Bind(module_, "StopVisualProzess", exports_.StopVisualProzess);
    Bind(module_, "UpdateSpecValues", exports_.UpdateSpecValues);
    Bind(module_, "CloseQLXDLL", exports_.CloseQLXDLL);
    EXPECT_TRUE(exports_.DLLEntryPoint && exports_.InitQLXDLL && exports_.ShowDLLQLXWindow &&
                exports_.StartVisualProzess && exports_.StopVisualProzess &&
                exports_.UpdateSpecValues && exports_.CloseQLXDLL)
        << "an export is missing";
    // Fresh records each load: pointers from an earlier load belong to a heap
    // that no longer exists.
    ZeroMemory(info, sizeof info);
    ZeroMemory(settings, sizeof settings);
}

void LoadedPlugin::Unload() {
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
    exports_ = PluginExports{};
}

LONG LoadedPlugin::Update(LONG level, const char* text) const {
    const LONG spec[2] = {0, level};
    return exports_.UpdateSpecValues(spec, text);
}
