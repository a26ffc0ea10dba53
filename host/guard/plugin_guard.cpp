// How the guard works:
// - Each thread that calls into the plug-in has a slot saying which entry
//   point it is in and since when. A watchdog thread looks at the slots ten
//   times a second and ends the run when a call is over its limit.
// - A fault inside a call reaches the unhandled-exception filter: only what
//   neither the plug-in nor anything it called handled itself ends the run,
//   so a plug-in that uses exceptions internally is left to do so. The filter
//   is process-wide and a plug-in can set its own or none (and with none the
//   system's debugger comes up): a vectored handler, which sees every
//   exception before anyone else, puts the host's back each time.
// - Whose fault it is: the entry point the thread is in, else the plug-in's
//   when the thread started in its code, the fault lies in its code, or its
//   code is on the thread's stack (a callback of its from a system DLL);
//   anything else is the host's own, ended as plainly.
// - ExitProcess ends the process without a word from anyone: the host's jump
//   at the head of the system's exit routine asks the same question, and
//   lets only the host's own exit through. The C runtime's exit and abort
//   end there too, and so does a C++ exception nothing caught (it aborts).
// - The stack check needs the stack pointer around the call itself, which
//   C++ cannot see: a small thunk pushes the arguments, calls, and reports
//   how many bytes the callee popped, then puts the stack right either way.
// - Ending the run is TerminateProcess: a plug-in thread stuck inside the
//   loader or a lock it holds would hang an orderly exit.
#include "plugin_guard.h"
#include "plugin_records.h"

#include "hostkit/fault_text.h"
#include "hostkit/stdcall_call.h"
#include "host/text/wide_text.h"

#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>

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
    // The last exception raised on the thread inside a call, handled or not,
    // and how many were: the loader handles a fault in DllMain itself.
    unsigned faults = 0;
    EXCEPTION_RECORD lastFault{};
};

namespace {

constexpr int kCallSlots = 8; // the host calls in from two threads; plenty to spare
constexpr DWORD kWatchEveryMs = 100;

// The plug-in's image and its code as they were mapped, kept after it is
// unloaded: a thread of its that outlives the library is still its own.
struct AddressRange {
    std::atomic<ULONG_PTR> start{0};
    std::atomic<ULONG_PTR> end{0};

    bool Holds(ULONG_PTR address) const { return address >= start && address < end; }
    void Set(ULONG_PTR from, ULONG_PTR to) {
        start = from;
        end = to;
    }
};

// The system's exit routine and the bytes the host's jump replaced.
constexpr std::size_t kJumpBytes = 5;
using ExitRoutine = void(WINAPI*)(DWORD);

struct Guard {
    CallSlot slots[kCallSlots];
    std::atomic<HMODULE> module{nullptr};
    AddressRange image;
    AddressRange code;
    BYTE* exitRoutine = nullptr;
    BYTE exitRoutineHead[kJumpBytes] = {};
    std::atomic<bool> hostExits{false};
    bool started = false;
};
Guard guard;

// Never takes a slot: for threads that may never have called in.
CallSlot* FoundSlotOfThisThread() {
    const DWORD self = GetCurrentThreadId();
    for (CallSlot& slot : guard.slots)
        if (slot.thread.load() == self)
            return &slot;
    return nullptr;
}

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

// An exception in the host's words: where an access violation went, and
// which record it overran; where any other fault happened.
std::string FaultLine(const EXCEPTION_RECORD& record) {
    if (const char* access = AccessKind(record)) {
        const std::string violation = FaultText(record);
        if (const char* overrun = RecordOverrunAt(record.ExceptionInformation[1]))
            return std::string(access) + " past the end of the " + overrun +
                   " record it was handed (" + violation + ")";
        return violation;
    }
    return FaultText(record) + " at " +
           HexWord(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record.ExceptionAddress)));
}

ULONG_PTR Address(const void* at) {
    return reinterpret_cast<ULONG_PTR>(at);
}

bool ThreadStartedInPlugin() {
    void* start = nullptr;
    return NT_SUCCESS(NtQueryInformationThread(GetCurrentThread(),
                                               ThreadQuerySetWin32StartAddress, &start,
                                               sizeof start, nullptr)) &&
           guard.image.Holds(Address(start));
}

// Return addresses are what matter; any word of the live stack that points
// into the plug-in's code counts. The live stack runs from `from` to the end
// of the committed memory around it.
bool PluginCodeOnStack(ULONG_PTR from) {
    MEMORY_BASIC_INFORMATION memory;
    if (!guard.code.end.load() ||
        !VirtualQuery(reinterpret_cast<const void*>(from), &memory, sizeof memory) ||
        memory.State != MEM_COMMIT || memory.Protect != PAGE_READWRITE)
        return false; // no plug-in yet, or a stack pointer the plug-in broke
    const ULONG_PTR base = Address(memory.BaseAddress) + memory.RegionSize;
    for (ULONG_PTR at = from & ~ULONG_PTR{3}; at + sizeof(ULONG_PTR) <= base;
         at += sizeof(ULONG_PTR))
        if (guard.code.Holds(*reinterpret_cast<const ULONG_PTR*>(at)))
            return true;
    return false;
}

// Who runs the code on this thread, stopped at `at` with its stack at
// `stack`: an entry point's name, a phrase for the plug-in's own code, or
// nullptr for the host's.
const char* Culprit(const void* at, ULONG_PTR stack) {
    if (const CallSlot* slot = FoundSlotOfThisThread())
        if (const char* name = slot->name.load())
            return name;
    if (ThreadStartedInPlugin())
        return "a thread of the plug-in's";
    if (guard.image.Holds(Address(at)) || PluginCodeOnStack(stack))
        return "the plug-in, outside any call into it,";
    return nullptr;
}

ULONG_PTR StackHere() {
    volatile int here = 0;
    return Address(const_cast<int*>(&here));
}

[[noreturn]] void EndRun(const std::string& line, int status) {
    WriteTerminal(STD_ERROR_HANDLE, "vuhost: " + line + "\n");
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status)); // not reached
}

LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    if (const char* who = Culprit(record.ExceptionAddress, pointers->ContextRecord->Esp))
        EndForPlugin(std::string(who) + " crashed: " + FaultLine(record));
    // The host's own fault: ended as plainly, never by way of a debugger.
    EndRun("crashed in its own code: " + FaultLine(record), kExitFailed);
}

LONG WINAPI OnAnyException(EXCEPTION_POINTERS* pointers) {
    SetUnhandledExceptionFilter(OnUnhandledFault);
    if (CallSlot* slot = FoundSlotOfThisThread(); slot && slot->name.load()) {
        slot->lastFault = *pointers->ExceptionRecord;
        ++slot->faults;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void WINAPI OnProcessExit(DWORD status) {
    const char* who = guard.hostExits ? nullptr : Culprit(nullptr, StackHere());
    if (who)
        EndForPlugin(std::string(who) + " ended the process itself (exit status " +
                     std::to_string(status) + ")");
    // The host's own exit takes the system's way out, as if nothing had
    // been put in it.
    DWORD protect = 0;
    VirtualProtect(guard.exitRoutine, kJumpBytes, PAGE_EXECUTE_READWRITE, &protect);
    std::memcpy(guard.exitRoutine, guard.exitRoutineHead, kJumpBytes);
    VirtualProtect(guard.exitRoutine, kJumpBytes, protect, &protect);
    FlushInstructionCache(GetCurrentProcess(), guard.exitRoutine, kJumpBytes);
    reinterpret_cast<ExitRoutine>(reinterpret_cast<void*>(guard.exitRoutine))(status);
}

// ExitProcess and the C runtime's exit both end in this routine; a jump at
// its head brings them here.
void CatchProcessExit() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    BYTE* routine = ntdll ? reinterpret_cast<BYTE*>(reinterpret_cast<void*>(
                                GetProcAddress(ntdll, "RtlExitUserProcess")))
                          : nullptr;
    DWORD protect = 0;
    if (!routine || !VirtualProtect(routine, kJumpBytes, PAGE_EXECUTE_READWRITE, &protect))
        return;
    guard.exitRoutine = routine;
    std::memcpy(guard.exitRoutineHead, routine, kJumpBytes);
    const ULONG_PTR target = reinterpret_cast<ULONG_PTR>(&OnProcessExit);
    const ULONG_PTR next = Address(routine + kJumpBytes);
    const DWORD relative = static_cast<DWORD>(target - next);
    routine[0] = 0xE9; // jmp rel32
    std::memcpy(routine + 1, &relative, sizeof relative);
    VirtualProtect(routine, kJumpBytes, protect, &protect);
    FlushInstructionCache(GetCurrentProcess(), routine, kJumpBytes);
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

DWORD WINAPI Watchdog(void* running) {
    if (running)
        SetEvent(static_cast<HANDLE>(running));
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
    // No error box for a fault on Windows either, whoever's it is.
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
    SetUnhandledExceptionFilter(OnUnhandledFault);
    AddVectoredExceptionHandler(TRUE, OnAnyException);
    CatchProcessExit();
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

void SetGuardedModule(HMODULE module) {
    guard.module = module;
    if (!module)
        return; // the ranges stay: its threads may outlive it
    const auto base = reinterpret_cast<const BYTE*>(module);
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    guard.image.Set(Address(base), Address(base + nt->OptionalHeader.SizeOfImage));
    ULONG_PTR codeStart = ~ULONG_PTR{0}, codeEnd = 0;
    auto section = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<const BYTE*>(&nt->OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
        if (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) {
            const ULONG_PTR start = Address(base + section->VirtualAddress);
            codeStart = std::min(codeStart, start);
            codeEnd = std::max(codeEnd, start + section->Misc.VirtualSize);
        }
    guard.code.Set(codeEnd ? codeStart : 0, codeEnd);
}

void LetHostExit() {
    guard.hostExits = true;
}

void EndForPlugin(const std::string& line) {
    EndRun(line, kExitPluginFailed);
}

GuardedCall::GuardedCall(const char* name, bool runsLoop)
    : slot_(SlotOfThisThread()), faultsBefore_(slot_ ? slot_->faults : 0) {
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

bool GuardedCall::Faulted(DWORD& code, std::string& text) const {
    if (!slot_ || slot_->faults == faultsBefore_)
        return false;
    code = slot_->lastFault.ExceptionCode;
    text = FaultLine(slot_->lastFault);
    return true;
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
