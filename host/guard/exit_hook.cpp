// The exit hook: ExitProcess ends the process without a word from anyone, and
// the C runtime's exit and abort end there too (so does a C++ exception
// nothing caught: it aborts). A jump at the head of the system's exit routine
// asks whose code is exiting (plugin_code.cpp) and lets only the host's own
// exit through.
#include "guard_parts.h"
#include "plugin_guard.h"

#include <atomic>
#include <cstring>

namespace {

// The system's exit routine and the bytes the host's jump replaced.
constexpr std::size_t kJumpBytes = 5;
using ExitRoutine = void(WINAPI*)(DWORD);

struct ExitHook {
    BYTE* routine = nullptr;
    BYTE head[kJumpBytes] = {};
    std::atomic<bool> hostExits{false};
};
ExitHook hook;

void WINAPI OnProcessExit(DWORD status) {
    const char* who = hook.hostExits ? nullptr : Culprit(nullptr, StackHere());
    if (who)
        EndForPlugin(std::string(who) + " ended the process itself (exit status " +
                     std::to_string(status) + ")");
    // The host's own exit takes the system's way out, as if nothing had
    // been put in it.
    DWORD protect = 0;
    VirtualProtect(hook.routine, kJumpBytes, PAGE_EXECUTE_READWRITE, &protect);
    std::memcpy(hook.routine, hook.head, kJumpBytes);
    VirtualProtect(hook.routine, kJumpBytes, protect, &protect);
    FlushInstructionCache(GetCurrentProcess(), hook.routine, kJumpBytes);
    reinterpret_cast<ExitRoutine>(reinterpret_cast<void*>(hook.routine))(status);
}

} // namespace

// ExitProcess and the C runtime's exit both end in this routine; a jump at
// its head brings them here.
void InstallExitHook() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    BYTE* routine = ntdll ? reinterpret_cast<BYTE*>(reinterpret_cast<void*>(
                                GetProcAddress(ntdll, "RtlExitUserProcess")))
                          : nullptr;
    DWORD protect = 0;
    if (!routine || !VirtualProtect(routine, kJumpBytes, PAGE_EXECUTE_READWRITE, &protect))
        return;
    hook.routine = routine;
    std::memcpy(hook.head, routine, kJumpBytes);
    const ULONG_PTR target = reinterpret_cast<ULONG_PTR>(&OnProcessExit);
    const ULONG_PTR next = reinterpret_cast<ULONG_PTR>(routine + kJumpBytes);
    const DWORD relative = static_cast<DWORD>(target - next);
    routine[0] = 0xE9; // jmp rel32
    std::memcpy(routine + 1, &relative, sizeof relative);
    VirtualProtect(routine, kJumpBytes, protect, &protect);
    FlushInstructionCache(GetCurrentProcess(), routine, kJumpBytes);
}

void LetHostExit() {
    hook.hostExits = true;
}
