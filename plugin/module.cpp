// Module start-up and teardown, over the one instance of the plug-in layer's state.
//
// Teardown has three situations:
// - On the thread that created the meter window (or after that thread has
//   ended): the windows are destroyed, the classes this load registered
//   unregistered (never the host's own of the same names), every decoded
//   image released, the heap destroyed.
// - On another thread while the window's thread still runs, after
//   ShowDLLQLXWindow has returned: the window's thread is asked, with a
//   bounded wait, to destroy its window; if it doesn't answer, the window is
//   cut loose from our code so nothing of the unloaded library can be called
//   through it, and hidden. Its images and brush are released all the same,
//   and its class, which lives as long as it does, is left none of our code
//   and no longer under the host's instance. What stays is that window, until
//   its thread takes messages, and that class.
// - Unloading while the event loop itself runs on another thread can't be
//   made safe by any library: that thread's stack returns into our code.
//   The host must dismiss the meter before it unloads the library.
// When the whole process is ending no window is touched: other threads are
// already gone and the system reclaims everything.
#include "module.h"
#include "module_state.h"

#include "toolkit/scoped_lock.h"
#include "window/meter_window.h"

namespace {

constexpr SIZE_T kInitialHeapBytes = 4000;

ModuleState moduleState; // static storage: zero-initialised before any code runs

void CompleteStartupLocked() {
    ModuleState& module = Module();
    if (!module.started)
        return;
    if (!module.moduleHeap)
        module.moduleHeap = HeapCreate(0, kInitialHeapBytes, 0);
    if (!module.moduleHeap)
        return;
    CompleteMeterWindowStart(module.moduleHeap, module.hostInstance);
}

} // namespace

ModuleState& Module() {
    return moduleState;
}

void ResetModuleState() {
    ModuleState& module = Module();
    module.started = false;
    module.moduleHeap = nullptr;
    module.hostInstance = nullptr;
    module.handedOut = nullptr; // the list goes away with the heap
    module.handedOutCount = 0;
    module.handedOutCapacity = 0;
}

void ModuleStartup() {
    ModuleState& module = Module();
    if (module.started)
        return;
    ResetModuleState();
    module.started = true;
    module.hostInstance = GetModuleHandleA(nullptr);
    module.moduleHeap = HeapCreate(0, kInitialHeapBytes, 0);
    // The layers below allocate from moduleHeap and register under
    // hostInstance, so both are set first. Without a heap everything is
    // completed later.
    StartMeterWindow(module.moduleHeap, module.hostInstance);
}

void CompleteModuleStartup() {
    const ScopedSrwExclusive held(Module().moduleLock);
    CompleteStartupLocked();
}

void ModuleTeardown(bool processExiting) {
    ModuleState& module = Module();
    if (!module.started)
        return;
    module.started = false;
    StopMeterWindow(processExiting);
    const HANDLE heap = module.moduleHeap;
    ResetModuleState();
    if (heap)
        HeapDestroy(heap); // every table and every text handed out goes with it
}
