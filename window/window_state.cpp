// The one instance of the window layer's state, and its reset.
#include "meter_window.h"
#include "window_state.h"

namespace {

WindowState windowState; // static storage: zero-initialised before any code runs

} // namespace

WindowState& Window() {
    return windowState;
}

void ResetMeterWindowState() {
    WindowState& window = Window();
    window.meterWindow = nullptr;
    window.pendingLevel = kNoLevel;
    window.handOverInFlight = false;
    window.handOverPosted = false;
    window.firstWindowOpened = false;
    // Only a loop whose thread died can still be recorded here at start-up or
    // teardown; its handle is all that is left of it.
    if (const HANDLE thread = window.loopThread.exchange(nullptr))
        CloseHandle(thread);
}
