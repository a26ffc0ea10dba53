// Module start-up and teardown, and the PluginInfo texts handed to the host.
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
//   through it, and its images are left alive rather than shown released.
// - Unloading while the event loop itself runs on another thread can't be
//   made safe by any library: that thread's stack returns into our code.
//   The host must dismiss the meter before it unloads the library.
// When the whole process is ending no window is touched: other threads are
// already gone and the system reclaims everything.
#include "module.h"

#include "meter/segment_meter.h"
#include "meter/skin.h"
#include "toolkit/toolkit.h"
#include "window/meter_window.h"

HANDLE moduleHeap;
HINSTANCE hostInstance;

namespace {

constexpr SIZE_T kInitialHeapBytes = 4000;
constexpr int kHandedOutGrowth = 16;

bool started;

// InitQLXDLL may run on several host threads at once: completing start-up and
// the list of handed-out texts are each done under this lock. Nothing done
// under it waits for another thread.
SRWLOCK moduleLock = SRWLOCK_INIT;

// Every text block handed to the host, so that only those are ever released.
char** handedOut;
int handedOutCount;
int handedOutCapacity;

bool RememberHandedOut(char* block) {
    if (handedOutCount == handedOutCapacity) {
        const int capacity = handedOutCapacity + kHandedOutGrowth;
        const SIZE_T bytes = SIZE_T(capacity) * sizeof(char*);
        void* grown = handedOut ? HeapReAlloc(moduleHeap, 0, handedOut, bytes)
                                : HeapAlloc(moduleHeap, 0, bytes);
        if (!grown)
            return false;
        handedOut = static_cast<char**>(grown);
        handedOutCapacity = capacity;
    }
    handedOut[handedOutCount++] = block;
    return true;
}

} // namespace

void ModuleStartup() {
    if (started)
        return;
    started = true;
    hostInstance = GetModuleHandleA(nullptr);
    moduleHeap = HeapCreate(0, kInitialHeapBytes, 0);
    handedOut = nullptr;
    handedOutCount = handedOutCapacity = 0;
    ResetMeterWindowState();
    // The toolkit allocates from moduleHeap and registers under hostInstance,
    // so both are set first. Without a heap everything is completed later.
    StartToolkit(moduleHeap, hostInstance);
    StartSegmentMeter(moduleHeap);
}

namespace {

bool CompleteStartupLocked() {
    if (!started)
        return false;
    if (!moduleHeap)
        moduleHeap = HeapCreate(0, kInitialHeapBytes, 0);
    if (!moduleHeap)
        return false;
    const bool toolkit = StartToolkit(moduleHeap, hostInstance);
    return EnsureSegmentTables(moduleHeap) && toolkit;
}

bool RemoveHandedOut(void* block) {
    for (int i = 0; i < handedOutCount; ++i) {
        if (handedOut[i] == block) {
            handedOut[i] = handedOut[--handedOutCount];
            return true;
        }
    }
    return false;
}

} // namespace

bool CompleteModuleStartup() {
    AcquireSRWLockExclusive(&moduleLock);
    const bool complete = CompleteStartupLocked();
    ReleaseSRWLockExclusive(&moduleLock);
    return complete;
}

void ModuleTeardown(bool processExiting) {
    if (!started)
        return;
    started = false;
    if (!processExiting) {
        // Windows first: no control may be left showing a released image.
        const bool windowsGone = CloseAllWindows();
        StopToolkit(windowsGone);
    }
    ForgetSkinImages();
    StopSegmentMeter();
    ResetMeterWindowState();
    handedOut = nullptr;
    handedOutCount = handedOutCapacity = 0;
    if (moduleHeap)
        HeapDestroy(moduleHeap); // every table and every text handed out goes with it
    moduleHeap = nullptr;
}

char* NewHostText(const char* text) {
    if (!moduleHeap)
        return nullptr;
    const auto bytes = SIZE_T(lstrlenA(text)) + 1;
    auto* block = static_cast<char*>(HeapAlloc(moduleHeap, 0, bytes));
    if (!block)
        return nullptr;
    CopyMemory(block, text, bytes);
    AcquireSRWLockExclusive(&moduleLock);
    const bool remembered = RememberHandedOut(block);
    ReleaseSRWLockExclusive(&moduleLock);
    if (!remembered) {
        HeapFree(moduleHeap, 0, block);
        return nullptr;
    }
    return block;
}

void ReleaseHostText(void* block) {
    AcquireSRWLockExclusive(&moduleLock);
    const bool ours = RemoveHandedOut(block);
    ReleaseSRWLockExclusive(&moduleLock);
    if (ours)
        HeapFree(moduleHeap, 0, block);
}
