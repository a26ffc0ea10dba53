// Loading a plug-in of this interface the way a host does: LoadLibraryW by
// path and its seven entry points by their undecorated names. Every call
// into it goes through the host's guard (plugin_guard.h).
#pragma once

#include "plugin_guard.h"

#include "plugin/export_table.h"

#include <windows.h>

#include <cstdint>
#include <string>

// One entry point of the plug-in, of the interface's function type `Proc`.
// Called like the function it stands for; each argument travels as the
// 32-bit word stdcall passes it in.
template <typename Proc> struct PluginExport;
template <typename... Args> struct PluginExport<long(QLX_CALL*)(Args...)> {
    const char* name = nullptr;
    FARPROC address = nullptr;
    bool runsLoop = false; // it runs a message loop for as long as it likes

    LONG operator()(Args... args) const {
        const LONG words[] = {Word(args)..., 0};
        return runsLoop ? CallPluginLoop(name, address, words, sizeof...(Args))
                        : CallPluginExport(name, address, words, sizeof...(Args));
    }

  private:
    template <typename T> static LONG Word(T* pointer) {
        return static_cast<LONG>(reinterpret_cast<std::uintptr_t>(pointer));
    }
    static LONG Word(LONG value) { return value; }
};

struct PluginApi {
    HMODULE module = nullptr;
    PluginExport<QlxInitQLXDLLProc> InitQLXDLL;
    PluginExport<QlxShowDLLQLXWindowProc> ShowDLLQLXWindow;
    PluginExport<QlxStartVisualProzessProc> StartVisualProzess;
    PluginExport<QlxStopVisualProzessProc> StopVisualProzess;
    PluginExport<QlxUpdateSpecValuesProc> UpdateSpecValues;
    PluginExport<QlxCloseQLXDLLProc> CloseQLXDLL;
};

enum class LoadResult { Loaded, NotAPlugin, StartFailed };

// Loads the library (a UTF-8 path) and binds every entry point. On failure
// nothing stays loaded and `error` is one line that starts with the path:
// NotAPlugin when the file is no plug-in of this interface or cannot be
// loaded, StartFailed when the plug-in's own start-up (DllMain) failed.
LoadResult LoadPlugin(const std::string& path, PluginApi& api, std::string& error);
void UnloadPlugin(PluginApi& api);
