// Calling into a plug-in as a host does: the library loaded by path, its
// seven entry points bound by their undecorated names, each call made with
// the argument words the interface gives it. Every call measures how many
// bytes the callee took off the stack (stdcall takes its arguments, cdecl
// none) and then puts the stack right, so only the check that judges the
// calling convention sees a wrong one.
#pragma once

#include "hostkit/plugin_loader.h"

#include <windows.h>

#include <string>

struct CallOutcome {
    bool returned = false; // within the bound it was given
    LONG value = 0;
    DWORD popped = 0; // argument bytes the callee removed
    double milliseconds = 0;
};

// LoadLibraryW (hostkit's loader, DllMain named as the export running);
// false with GetLastError's code in `error`.
bool LoadPlugin(const std::wstring& path, PluginLibrary& plugin, DWORD& error);
void UnloadPlugin(PluginLibrary& plugin);

// Calls entry `index` on this thread with the table's number of argument words.
// `announce` tells the parent which export runs (off inside a soak).
CallOutcome CallEntry(const PluginLibrary& plugin, int index, const LONG* args,
                      bool announce = true);
// The same on a thread of its own, waiting at most `boundMs`; a call that
// does not return is left running (the child ends with it).
CallOutcome CallEntryWithin(const PluginLibrary& plugin, int index, const LONG* args,
                            DWORD boundMs);

// Seconds since some fixed moment, from the performance counter.
double NowMs();

// The argument words of the calls a check makes, as the host passes them.
LONG WordOf(const void* pointer);
