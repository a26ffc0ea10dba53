// How the guard works:
// - Each thread that calls into the plug-in has a slot saying which entry
//   point it is in and since when. A watchdog thread looks at the slots ten
//   times a second and ends the run when a call is over its limit.
// - A fault inside a call reaches the unhandled-exception filter: only what
//   neither the plug-in nor anything it called handled itself ends the run,
//   so a plug-in that uses exceptions internally is left to do so.
// - The stack check needs the stack pointer around the call itself, which
//   C++ cannot see: a small thunk pushes the arguments, calls, and reports
//   how many bytes the callee popped, then puts the stack right either way.
// - Ending the run is TerminateProcess: a plug-in thread stuck inside the
//   loader or a lock it holds would hang an orderly exit.
#include "plugin_guard.h"

#include "wide_text.h"

#include <atomic>
#include <cassert>
#include <cstdio>

// LONG CallStdcallCounted(FARPROC function, const LONG* args, int count, DWORD* popped)
// Pushes args[count - 1] .. args[0], calls, and stores how far the stack
// pointer moved back (edi, callee-saved, holds it from before the call);
// the frame pointer then restores the stack whatever the callee did to it.
extern "C" LONG __cdecl CallStdcallCounted(FARPROC, const LONG*, int, DWORD*);
asm(R"(
    .text
    .globl _CallStdcallCounted
_CallStdcallCounted:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl %esp, %edi
    call *8(%ebp)
    movl %esp, %ecx
    subl %edi, %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    leal -8(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

enum CallMode { kPlainCall, kLoopCall, kLoopEnding };

// Written only by its own thread; the watchdog reads it. `version` is odd
// while a write is under way, so a reader never takes one call's name with
// another's start time.
struct CallSlot {
    std::atomic<DWORD> thread{0};
    std::atomic<unsigned> version{0};
    std::atomic<const char*> name{nullptr}; // nullptr: not inside the plug-in
    std::atomic<DWORD> since{0};
    std::atomic<int> mode{kPlainCall};
};

namespace {

constexpr int kCallSlots = 8; // the host calls in from two threads; plenty to spare
constexpr DWORD kWatchEveryMs = 100;

struct Guard {
    CallSlot slots[kCallSlots];
    std::atomic<HMODULE> module{nullptr};
    bool started = false;
};
Guard guard;

CallSlot* SlotOfThisThread() {
    const DWORD self = GetCurrentThreadId();
    for (CallSlot& slot : guard.slots)
        if (slot.thread.load() == self)
            return &slot;
    for (CallSlot& slot : guard.slots) {
        DWORD none = 0;
        if (slot.thread.compare_exchange_strong(none, self))
            return &slot;
    }
    return nullptr; // more threads than slots: their calls go unwatched
}

void WriteSlot(CallSlot& slot, const char* name, DWORD since, int mode) {
    ++slot.version;
    slot.name = name;
    slot.since = since;
    slot.mode = mode;
    ++slot.version;
}

struct CallState {
    const char* name;
    DWORD since;
    int mode;
};

// False while the slot's thread is writing it.
bool ReadSlot(const CallSlot& slot, CallState& state) {
    const unsigned before = slot.version.load();
    state = CallState{slot.name.load(), slot.since.load(), slot.mode.load()};
    return before % 2 == 0 && slot.version.load() == before;
}

struct FaultName {
    DWORD code;
    const char* words;
};
constexpr FaultName kFaultNames[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
    {EXCEPTION_INT_OVERFLOW, "integer overflow"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
    {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
    {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
    {EXCEPTION_IN_PAGE_ERROR, "page of a file that could not be read"},
    {EXCEPTION_BREAKPOINT, "breakpoint"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "misaligned data"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "floating-point division by zero"},
    {EXCEPTION_FLT_INVALID_OPERATION, "invalid floating-point operation"},
};

std::string FaultText(const EXCEPTION_RECORD& record) {
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const ULONG_PTR kind = record.ExceptionInformation[0];
        const char* access = kind == 0 ? "reading" : kind == 1 ? "writing" : "executing";
        return std::string("access violation ") + access + " " +
               HexWord(static_cast<DWORD>(record.ExceptionInformation[1]));
    }
    for (const FaultName& fault : kFaultNames)
        if (fault.code == record.ExceptionCode)
            return std::string(fault.words) + " at " +
                   HexWord(
                       static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record.ExceptionAddress)));
    return "exception " + HexWord(record.ExceptionCode);
}

bool InPluginModule(const void* address) {
    HMODULE owner = nullptr;
    return guard.module.load() &&
           GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &owner) &&
           owner == guard.module.load();
}

LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    CallSlot* slot = SlotOfThisThread();
    const char* name = slot ? slot->name.load() : nullptr;
    if (name)
        EndForPlugin(std::string(name) + " crashed: " + FaultText(record));
    if (InPluginModule(record.ExceptionAddress))
        EndForPlugin("the plug-in crashed outside any call into it: " + FaultText(record));
    return EXCEPTION_CONTINUE_SEARCH; // the host's own fault: no plug-in to name
}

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

DWORD WINAPI Watchdog(void*) {
    for (;;) {
        Sleep(kWatchEveryMs);
        for (const CallSlot& slot : guard.slots) {
            CallState call;
            if (!ReadSlot(slot, call) || !call.name)
                continue;
            // Signed: a call may have started after `now` was taken.
            const LONG elapsed = static_cast<LONG>(GetTickCount() - call.since);
            if (elapsed > static_cast<LONG>(kPluginCallLimitMs))
                EndForPlugin(OverdueText(call.name, call.mode));
        }
    }
}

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

void StartPluginGuard() {
    if (guard.started)
        return;
    guard.started = true;
    SetUnhandledExceptionFilter(OnUnhandledFault);
    if (const HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr))
        CloseHandle(watchdog);
}

void SetGuardedModule(HMODULE module) {
    guard.module = module;
}

void EndForPlugin(const std::string& line) {
    WriteTerminal(STD_ERROR_HANDLE, "vuhost: " + line + "\n");
    TerminateProcess(GetCurrentProcess(), kExitPluginFailed);
    ExitProcess(kExitPluginFailed); // not reached
}

GuardedCall::GuardedCall(const char* name, bool runsLoop) : slot_(SlotOfThisThread()) {
    assert(guard.started && "a call into the plug-in before StartPluginGuard: no watchdog runs");
    assert(slot_ && "more host threads call into the plug-in than the guard has slots");
    if (!slot_)
        return;
    previousName_ = slot_->name.load();
    previousSince_ = slot_->since.load();
    previousMode_ = slot_->mode.load();
    WriteSlot(*slot_, name, GetTickCount(), runsLoop ? kLoopCall : kPlainCall);
}

GuardedCall::~GuardedCall() {
    if (!slot_)
        return;
    // The call it interrupted, if any, goes on with its clock as it was.
    WriteSlot(*slot_, previousName_, previousSince_, previousMode_);
}

LONG CallPluginExport(const char* name, FARPROC function, const LONG* args, int count) {
    return CallGuarded(name, kPlainCall, function, args, count);
}

LONG CallPluginLoop(const char* name, FARPROC function, const LONG* args, int count) {
    return CallGuarded(name, kLoopCall, function, args, count);
}

void PluginLoopAlive() {
    CallSlot* slot = SlotOfThisThread();
    if (slot && slot->name.load() && slot->mode.load() == kLoopCall)
        WriteSlot(*slot, slot->name.load(), GetTickCount(), kLoopCall);
}

void PluginLoopMustEnd() {
    CallSlot* slot = SlotOfThisThread();
    if (!slot || !slot->name.load() || slot->mode.load() != kLoopCall)
        return;
    WriteSlot(*slot, slot->name.load(), GetTickCount(), kLoopEnding);
}
