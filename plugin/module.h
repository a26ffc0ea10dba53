// Module start-up and teardown, and the state every subsystem shares.
#pragma once

#include <windows.h>

extern HANDLE moduleHeap;      // all module and toolkit memory comes from here
extern HINSTANCE hostInstance; // the host executable's module, not this library's

// DLL_PROCESS_ATTACH. Idempotent: a second attach while started does nothing.
void ModuleStartup();
// Creates whatever start-up couldn't for lack of memory. False while the
// module still can't work (no heap, or a table missing).
bool CompleteModuleStartup();
// DLL_PROCESS_DETACH. `processExiting` is the loader's word that the whole
// process is ending, when no window may be touched any more.
void ModuleTeardown(bool processExiting);

// PluginInfo texts: copies in moduleHeap that the module hands to the host.
// A text block is released only if the module handed it out and it hasn't
// been released yet, so a stray pointer from the host never reaches HeapFree.
char* NewHostText(const char* text);
void ReleaseHostText(void* block);
