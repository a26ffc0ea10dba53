// The guard's mechanisms as they reach one another; each lives in a file of
// its own, and plugin_guard.h is what the rest of the host sees:
// - call_slots.cpp: which entry point each host thread is in, and since when;
// - guarded_calls.cpp: the calls into the entry points, the stack checked;
// - watchdog.cpp: the thread that ends a call over its limit;
// - plugin_code.cpp: whose code a thread runs, the plug-in's or the host's;
// - fault_owner.cpp: the exception filters that end the run for a fault;
// - exit_hook.cpp: the jump that stops the plug-in ending the process;
// - run_end.cpp: ending the run with one line and a status;
// - plugin_guard.cpp: starting them all, once.
// Ending the run is TerminateProcess: a plug-in thread stuck inside the
// loader or a lock it holds would hang an orderly exit.
#pragma once

#include <windows.h>

#include <string>

// --- call_slots.cpp ---
enum CallMode { kPlainCall, kLoopCall, kLoopEnding };
constexpr int kCallSlots = 8; // the host calls in from two threads; plenty to spare
struct CallState {
    const char* name; // nullptr: not inside the plug-in
    DWORD since;
    int mode;
};
// Slot `index` as its thread last wrote it; false while that thread is
// writing it.
bool ReadCallSlot(int index, CallState& state);
// The entry point the calling thread is in, or nullptr; never takes a slot,
// for threads that may never have called in.
const char* EntryOfThisThread();
// An exception raised on this thread: kept, if it is inside a call.
void NoteFault(const EXCEPTION_RECORD& record);

// --- plugin_code.cpp ---
// Who runs the code on this thread, stopped at `at` with its stack at
// `stack`: an entry point's name, a phrase for the plug-in's own code, or
// nullptr for the host's.
const char* Culprit(const void* at, ULONG_PTR stack);
ULONG_PTR StackHere();

// --- fault_owner.cpp ---
void InstallFaultOwner();
// An exception in the host's words, with the record it overran if any.
std::string FaultLine(const EXCEPTION_RECORD& record);

// --- exit_hook.cpp ---
void InstallExitHook();

// --- watchdog.cpp ---
void StartWatchdog();

// --- plugin_guard.cpp ---
bool PluginGuardStarted();

// --- run_end.cpp ---
[[noreturn]] void EndRun(const std::string& line, int status);
