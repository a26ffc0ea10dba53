// Whose code a thread runs when it faults or ends the process: the entry
// point it is in, else the plug-in's when the thread started in its code,
// the fault lies in its code, or its code is on the thread's stack (a
// callback of its from a system DLL); anything else is the host's own.
#include "guard_parts.h"
#include "plugin_guard.h"

#include "hostkit/plugin_image.h"

namespace {

// The plug-in's image and its code as they were mapped, kept after it is
// unloaded: a thread of its that outlives the library is still its own.
struct PluginCode {
    AddressRange image;
    AddressRange code;
};
PluginCode plugin;

bool ThreadStartedInPlugin() {
    return plugin.image.Holds(ThreadStartAddress(GetCurrentThread()));
}

} // namespace

const char* Culprit(const void* at, ULONG_PTR stack) {
    if (const char* name = EntryOfThisThread())
        return name;
    if (ThreadStartedInPlugin())
        return "a thread of the plug-in's";
    if (plugin.image.Holds(at) || StackWordIn(stack, plugin.code))
        return "the plug-in, outside any call into it,";
    return nullptr;
}

ULONG_PTR StackHere() {
    // This frame's base: the callers' frames, and what they called, lie above it.
    return reinterpret_cast<ULONG_PTR>(__builtin_frame_address(0));
}

void SetGuardedModule(HMODULE module) {
    if (!module)
        return; // the ranges stay: its threads may outlive it
    SetToImage(plugin.image, module);
    SetToCode(plugin.code, module);
}
