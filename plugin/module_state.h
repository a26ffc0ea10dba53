// The plug-in layer's state, private to the layer: one zero-initialised
// struct shared by start-up and teardown (module.cpp) and the texts handed to
// the host (host_texts.cpp).
#pragma once

#include <windows.h>

struct ModuleState {
    bool started;
    HANDLE moduleHeap;      // all module and toolkit memory comes from here
    HINSTANCE hostInstance; // the host executable's module, not this library's

    // InitQLXDLL may run on several host threads at once: completing start-up
    // and the list of handed-out texts are each done under this lock. Nothing
    // done under it waits for another thread. SRWLOCK_INIT is all zeros.
    SRWLOCK moduleLock;

    // Every text block handed to the host, so that only those are ever released.
    char** handedOut;
    int handedOutCount;
    int handedOutCapacity;
};

ModuleState& Module();

// Start-up and teardown: no heap, no instance, no texts handed out. The lock
// is left alone: no one holds it then, and a reset must never release a lock
// under a holder.
void ResetModuleState();
