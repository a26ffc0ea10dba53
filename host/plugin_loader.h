// Loading a plug-in of this interface the way a host does: LoadLibraryA by
// path and its seven entry points by their undecorated names.
#pragma once

#include <windows.h>

#include <string>

struct PluginApi {
    HMODULE module = nullptr;
    LONG(WINAPI* DLLEntryPoint)(HINSTANCE, DWORD, LPVOID) = nullptr;
    LONG(WINAPI* InitQLXDLL)(LONG* info, LONG* settings) = nullptr;
    LONG(WINAPI* ShowDLLQLXWindow)(LONG x, LONG y) = nullptr;
    LONG(WINAPI* StartVisualProzess)() = nullptr;
    LONG(WINAPI* StopVisualProzess)() = nullptr;
    LONG(WINAPI* UpdateSpecValues)(const LONG* values, const char* text) = nullptr;
    LONG(WINAPI* CloseQLXDLL)() = nullptr;
};

// The records the host hands to InitQLXDLL, as 32-bit words.
constexpr int kPluginInfoWords = 12;
constexpr int kPluginSettingsWords = 2;
constexpr int kSpecValuesWords = 2;
constexpr int kInfoNameWord = 1;
constexpr int kInfoDisplayNameWord = 2;
constexpr int kInfoVersionWord = 3;
constexpr int kInfoAuthorWord = 4;
constexpr int kSpecLevelWord = 1;

// Loads the library and binds every entry point. On failure nothing stays
// loaded and `error` is one line that starts with the path.
bool LoadPlugin(const std::string& path, PluginApi& api, std::string& error);
void UnloadPlugin(PluginApi& api);

// A text the plug-in stored in a PluginInfo word, or "?" when the word is 0.
const char* PluginText(const LONG* info, int word);
