// Loading a plug-in of this interface the way a host does: LoadLibraryW by
// path and its entry points by the undecorated names of the interface's
// export table. Loading and unloading run the plug-in's own code (its
// DllMain), so the caller's guard watches both as it watches every other call
// into the plug-in: vuhost's ends the run for a fault or a hang there,
// vucheck's names the check that ran.
#pragma once

#include "plugin/export_table.h"

#include <windows.h>

#include <string>
#include <vector>

struct PluginLibrary {
    HMODULE module = nullptr;
    FARPROC entry[kPluginExportCount] = {}; // nullptr: the library lacks it
};

// The caller's watch over LoadLibraryW (`loading`) and FreeLibrary.
class DllMainWatch {
  public:
    virtual void Enter(bool loading) = 0;
    virtual void Leave(bool loading) = 0;
    // Whether the last call watched raised an exception, handled or not, and
    // if so the last one's code and what it was: the system's loader catches
    // a fault in DllMain itself and fails with the fault's code.
    virtual bool Faulted(DWORD& /*code*/, std::string& /*text*/) const { return false; }

  protected:
    ~DllMainWatch() = default;
};

// LoadLibraryW on `path` as given and every entry point looked up; no message
// box for a file the system's loader cannot make sense of. False with
// GetLastError's code in `error`.
bool LoadPluginLibrary(const std::wstring& path, PluginLibrary& library, DWORD& error,
                       DllMainWatch& watch);
// FreeLibrary, if anything is loaded; `library` is empty after it.
void UnloadPluginLibrary(PluginLibrary& library, DllMainWatch& watch);
// The entry points the library lacks, in the export table's order.
std::vector<const char*> MissingEntries(const PluginLibrary& library);

enum class LoadResult { Loaded, NotAPlugin, StartFailed };

// Loads the library a user named (a UTF-8 path, or a bare name left to the
// system's search order) and says why in words when it does not load: on
// failure nothing stays loaded and `error` is one line that starts with the
// path. NotAPlugin when the file is no 32-bit DLL or cannot be loaded,
// StartFailed when the plug-in's own start-up (DllMain) failed. Whether it
// has the interface's entry points is the caller's to judge.
LoadResult LoadPluginFile(const std::string& path, PluginLibrary& library, std::string& error,
                          DllMainWatch& watch);
