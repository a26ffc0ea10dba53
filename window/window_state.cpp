// The one instance of the window layer's state, and its reset.
#include "meter_window.h"
#include "window_state.h"

namespace {

WindowState windowState; // static storage: zero-initialised before any code runs

} // namespace

WindowState& Window() {
    return windowState;
}

HANDLE CurrentThreadHandle() {
    HANDLE thread = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                    SYNCHRONIZE, FALSE, 0);
    return thread;
}

bool ClaimForThisThread(std::atomic<HANDLE>& place, HANDLE self) {
    HANDLE held = place;
    for (;;) {
        if (held && WaitForSingleObject(held, 0) != WAIT_OBJECT_0)
            return false;
        // Free, or its thread is gone: take the place unless another caller did first.
        if (place.compare_exchange_strong(held, self)) {
            if (held)
                CloseHandle(held);
            return true;
        }
    }
}

void EndClaim(std::atomic<HANDLE>& place, HANDLE self) {
    HANDLE held = self;
    if (place.compare_exchange_strong(held, nullptr))
        CloseHandle(self);
}

void DropClaim(std::atomic<HANDLE>& place) {
    if (const HANDLE held = place.exchange(nullptr))
        CloseHandle(held);
}

void ResetMeterWindowState() {
    WindowState& window = Window();
    window.meterWindow = nullptr;
    window.pendingLevel = kNoLevel;
    window.handOverSender = 0;
    // Only a loop whose thread died can still be recorded here at start-up or
    // teardown; its handle is all that is left of it.
    window.handOverPosted = false;
    window.firstWindowOpened = false;
    DropClaim(window.loopThread);
    window.reloadsAsked = 0;
    window.reloadsServed = 0;
    window.reloadQueued = false;
    window.reloadQueuedAt = 0;
    window.reloadPutOff = false;
    window.levelPutOff = false;
    if (const HANDLE ran = window.reloadRan.exchange(nullptr))
        CloseHandle(ran);
}
