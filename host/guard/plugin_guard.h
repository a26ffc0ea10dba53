// The host's guard around every call into the plug-in. A plug-in is code the
// host does not trust: a call that never returns, a fault inside one, or an
// entry point built with the wrong calling convention ends the run at once
// with one line naming the entry point and what happened, and exit status 3,
// instead of a host that hangs or dies without a word. How: guard_parts.h.
#pragma once

#include "hostkit/exit_status.h"

#include <windows.h>

#include <string>

// How long a call into the plug-in may take, and how long the meter's loop
// may go without taking a message.
constexpr DWORD kPluginCallLimitMs = 5000;

// Installs the fault filter and the exit catcher, and starts the watchdog
// thread.
void StartPluginGuard();
// From here on an exit is the host's own (its main returns).
void LetHostExit();
// The plug-in's module: a fault in its code outside any call into it (on a
// thread of its own, or in its window procedure after its loop ended) is
// laid at its door too.
void SetGuardedModule(HMODULE module);

// Ends the run: one line on stderr, exit status 3, and no debugger. Used by the guard itself
// and by the host when the plug-in hands back something unusable.
[[noreturn]] void EndForPlugin(const std::string& line);

// Marks the calling thread as inside the plug-in for its lifetime, for any
// call that runs plug-in code (LoadLibrary runs its DllMain, for one).
// `runsLoop`: the call runs a message loop; see CallPluginLoop.
class GuardedCall {
  public:
    explicit GuardedCall(const char* name, bool runsLoop = false);
    ~GuardedCall();
    GuardedCall(const GuardedCall&) = delete;
    GuardedCall& operator=(const GuardedCall&) = delete;

    // Whether an exception was raised on this thread during the call,
    // handled or not, and if so the last one: its code and what it was.
    bool Faulted(DWORD& code, std::string& text) const;

  private:
    struct CallSlot* slot_;
    unsigned faultsBefore_;
    const char* previousName_;
    DWORD previousSince_;
    int previousMode_;
};

// Calls a stdcall entry point with `count` 32-bit arguments under the guard
// and checks that it popped them, as stdcall does.
LONG CallPluginExport(const char* name, FARPROC function, const LONG* args, int count);

// Calls an entry point that runs a message loop of its own for as long as
// it likes (the meter's loop): the guard watches that the loop keeps taking
// this thread's messages, which PluginLoopAlive tells it.
LONG CallPluginLoop(const char* name, FARPROC function, const LONG* args, int count);
// From a timer of the host's on the loop's thread: the loop takes messages.
void PluginLoopAlive();
// The host has asked the loop to end: from now on it must return within the
// call limit, whether it keeps taking messages or not.
void PluginLoopMustEnd();
