// Module start-up and teardown, and the texts the module hands to the host.
#pragma once

#include <windows.h>

// DLL_PROCESS_ATTACH. Idempotent: a second attach while started does nothing.
void ModuleStartup();
// Creates whatever start-up couldn't for lack of memory; what still can't be
// had stays missing, and the module then does without it.
void CompleteModuleStartup();
// DLL_PROCESS_DETACH. `processExiting` is the loader's word that the whole
// process is ending, when no window may be touched any more.
void ModuleTeardown(bool processExiting);

// PluginInfo texts: copies in the module heap that the module hands to the host.
// A text block is released only if the module handed it out and it hasn't
// been released yet, so a stray pointer from the host never reaches HeapFree.
char* NewHostText(const char* text);
void ReleaseHostText(void* block);
