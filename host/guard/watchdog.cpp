// The watchdog: a thread that looks at every call slot ten times a second
// and ends the run when a call is over its limit (a loop call when its loop
// has taken no messages for that long).
#include "guard_parts.h"
#include "plugin_guard.h"

namespace {

constexpr DWORD kWatchEveryMs = 100;

std::string OverdueText(const char* name, int mode) {
    const std::string limit = std::to_string(kPluginCallLimitMs / 1000) + " s";
    switch (mode) {
    case kLoopCall:
        return std::string(name) + " took no messages for " + limit +
               ": its loop is stuck, or it blocks without one";
    case kLoopEnding:
        return std::string(name) + " did not return within " + limit + " of being asked to end";
    default:
        return std::string(name) + " did not return within " + limit;
    }
}

DWORD WINAPI Watchdog(void* running) {
    if (running)
        SetEvent(static_cast<HANDLE>(running));
    for (;;) {
        Sleep(kWatchEveryMs);
        for (int i = 0; i < kCallSlots; ++i) {
            CallState call;
            if (!ReadCallSlot(i, call) || !call.name)
                continue;
            // Signed: a call may have started after `now` was taken.
            const LONG elapsed = static_cast<LONG>(GetTickCount() - call.since);
            if (elapsed > static_cast<LONG>(kPluginCallLimitMs))
                EndForPlugin(OverdueText(call.name, call.mode));
        }
    }
}

} // namespace

void StartWatchdog() {
    // Under Wine a new thread sets up its own channels to the server before
    // it runs; a process that ends meanwhile (--help, a refused option) can
    // fault or print "wine client error" at its exit. Once the thread runs,
    // ending the process ends it cleanly.
    const HANDLE running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (const HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, running, 0, nullptr)) {
        if (running)
            WaitForSingleObject(running, INFINITE);
        CloseHandle(watchdog);
    }
    if (running)
        CloseHandle(running);
}
