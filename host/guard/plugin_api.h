// The plug-in as the host calls it: loaded by path (hostkit's loader), each
// of its entry points typed as the interface declares it, and every call into
// it, DllMain's included, made under the host's guard (plugin_guard.h).
#pragma once

#include "plugin_guard.h"

#include "hostkit/plugin_loader.h"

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
    PluginLibrary library;
    PluginExport<QlxInitQLXDLLProc> InitQLXDLL;
    PluginExport<QlxShowDLLQLXWindowProc> ShowDLLQLXWindow;
    PluginExport<QlxStartVisualProzessProc> StartVisualProzess;
    PluginExport<QlxStopVisualProzessProc> StopVisualProzess;
    PluginExport<QlxUpdateSpecValuesProc> UpdateSpecValues;
    PluginExport<QlxCloseQLXDLLProc> CloseQLXDLL;
};

// Loads the library (a UTF-8 path) and binds every entry point. On failure
// nothing stays loaded and `error` is one line that starts with the path
// (see LoadPluginFile); a library without all of the interface's entry
// points is NotAPlugin.
LoadResult LoadPlugin(const std::string& path, PluginApi& api, std::string& error);
void UnloadPlugin(PluginApi& api);
