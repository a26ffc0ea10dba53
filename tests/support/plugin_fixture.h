// The plug-in as a host sees it: the DLL loaded by name, its seven exports,
// and records as arrays of 32-bit words.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

constexpr char kPluginDll[] = "TarvikVUMeter.dll";

struct PluginExports {
    LONG(WINAPI* DLLEntryPoint)(HINSTANCE, DWORD, LPVOID);
    LONG(WINAPI* InitQLXDLL)(LONG*, LONG*);
    LONG(WINAPI* ShowDLLQLXWindow)(LONG, LONG);
    LONG(WINAPI* StartVisualProzess)();
    LONG(WINAPI* StopVisualProzess)();
    LONG(WINAPI* UpdateSpecValues)(const LONG*, const char*);
    LONG(WINAPI* CloseQLXDLL)();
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
    LONG info[12] = {};
    LONG settings[2] = {};
    // InitQLXDLL with this fixture's records; returns its result.
    LONG Init() { return exports_.InitQLXDLL(info, settings); }
    // UpdateSpecValues with a record whose level word is `level`.
    LONG Update(LONG level, const char* text = nullptr) const;

  private:
    std::string path_;
    HMODULE module_ = nullptr;
    PluginExports exports_{};
};

// Text of PluginInfo word `word`, or nullptr.
inline const char* InfoText(const LONG* info, int word) {
    return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(info[word]));
}
