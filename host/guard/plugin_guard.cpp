// Starting the guard: each of its mechanisms (guard_parts.h) put in place
// once, before the first call into the plug-in.
#include "guard_parts.h"
#include "plugin_guard.h"

namespace {

bool started = false;

} // namespace

bool PluginGuardStarted() {
    return started;
}

void StartPluginGuard() {
    if (started)
        return;
    started = true;
    InstallFaultOwner();
    InstallExitHook();
    StartWatchdog();
}
