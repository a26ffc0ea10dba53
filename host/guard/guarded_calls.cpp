// The calls into the plug-in's entry points: each made in the calling
// thread's slot, and its stack checked, since an entry point built with the
// wrong calling convention leaves the host's stack wrong (hostkit's thunk
// measures what it popped and puts the stack right).
#include "guard_parts.h"
#include "plugin_guard.h"

#include "hostkit/stdcall_call.h"

namespace {

LONG CallGuarded(const char* name, int mode, FARPROC function, const LONG* args, int count) {
    DWORD popped = 0;
    LONG result = 0;
    {
        GuardedCall call(name, mode == kLoopCall);
        result = CallStdcallCounted(function, args, count, &popped);
    }
    const DWORD expected = static_cast<DWORD>(count) * sizeof(LONG);
    if (popped != expected)
        EndForPlugin(std::string(name) + " left the stack unbalanced: it took " +
                     std::to_string(static_cast<LONG>(popped)) + " of its " +
                     std::to_string(expected) + " argument bytes off the stack" +
                     (popped == 0 ? " (built as cdecl, not stdcall)" : ""));
    return result;
}

} // namespace

LONG CallPluginExport(const char* name, FARPROC function, const LONG* args, int count) {
    return CallGuarded(name, kPlainCall, function, args, count);
}

LONG CallPluginLoop(const char* name, FARPROC function, const LONG* args, int count) {
    return CallGuarded(name, kLoopCall, function, args, count);
}
