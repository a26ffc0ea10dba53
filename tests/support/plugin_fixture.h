// The plug-in as a host sees it: the DLL loaded by name, its seven exports
// and the records, as the interface's header declares them.
#pragma once

#include "plugin/export_table.h"

#include <windows.h>

#include <string>

constexpr char kPluginDll[] = "TarvikVUMeter.dll";

struct PluginExports {
    QlxDLLEntryPointProc DLLEntryPoint;
    QlxInitQLXDLLProc InitQLXDLL;
    QlxShowDLLQLXWindowProc ShowDLLQLXWindow;
    QlxStartVisualProzessProc StartVisualProzess;
    QlxStopVisualProzessProc StopVisualProzess;
    QlxUpdateSpecValuesProc UpdateSpecValues;
    QlxCloseQLXDLLProc CloseQLXDLL;
};

// Loads the plug-in on construction and unloads it on destruction (or Unload).
// Unload on the thread that showed the meter, or after that thread ended.
class LoadedPlugin {
  public:
    // `path`: another copy of the plug-in than the one beside the test program.
    explicit LoadedPlugin(std::string path = kPluginDll);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    HMODULE Module() const { return module_; }
    const PluginExports& Call() const { return exports_; }
    void Unload();
    void Reload();

    // Host records as the host would hold them.
    QlxPluginInfo info = {};
    QlxPluginSettings settings = {};
    // InitQLXDLL with this fixture's records; returns its result.
    LONG Init() { return exports_.InitQLXDLL(&info, &settings); }
    // UpdateSpecValues with a record whose level word is `level`.
    LONG Update(LONG level, const char* text = nullptr) const;

  private:
    std::string path_;
    HMODULE module_ = nullptr;
    PluginExports exports_{};
};

// Text of PluginInfo word `word` (1 to 11, as hosts number them), or nullptr.
inline const char* InfoText(const QlxPluginInfo& info, int word) {
    return info.text[word - kFirstTextWord];
}
