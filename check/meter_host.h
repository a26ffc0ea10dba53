// A host's UI thread as a check drives it: it calls ShowDLLQLXWindow and
// stays there while the plug-in's loop runs. Once the call has returned the
// thread lives on, since the meter window must outlive the call: it serves
// messages like a host's own loop or, when a check asks, holds still without
// taking any, as a host busy elsewhere does.
#pragma once

#include "check_bounds.h"
#include "plugin_calls.h"

#include <windows.h>

#include <atomic>


class MeterThread {
  public:
    MeterThread() = default;
    MeterThread(const MeterThread&) = delete;
    MeterThread& operator=(const MeterThread&) = delete;
    ~MeterThread(); // ends the thread, if its call has returned

    bool Start(const PluginLibrary& plugin, LONG x, LONG y);
    // The first visible top-level window of the thread, once the plug-in
    // has shown one; nullptr when none came within `boundMs`.
    HWND WaitForWindow(DWORD boundMs) const;
    bool WaitForReturn(DWORD boundMs) const;
    bool Returned() const { return returned_.load(); }
    const CallOutcome& Outcome() const { return outcome_; }
    // Whether the host's queue held a WM_QUIT when the call returned, and its code.
    bool QuitSeen() const { return quitSeen_; }
    WPARAM QuitCode() const { return quitCode_; }
    // After the return: serve messages (the default) or hold still.
    void Serve(bool serving);
    DWORD ThreadId() const { return threadId_; }
    // Ends the thread once its call has returned; its windows go with it.
    bool Finish(DWORD boundMs);

  private:
    static DWORD WINAPI Run(void* self);
    void ServeAfterReturn();

    const PluginLibrary* plugin_ = nullptr;
    LONG args_[2] = {};
    HANDLE thread_ = nullptr;
    HANDLE wake_ = nullptr;
    HANDLE returnedEvent_ = nullptr;
    DWORD threadId_ = 0;
    std::atomic<bool> returned_{false};
    std::atomic<bool> serving_{true};
    std::atomic<bool> stopping_{false};
    CallOutcome outcome_;
    bool quitSeen_ = false;
    WPARAM quitCode_ = 0;
};

// A visible top-level window of `thread`, or nullptr.
HWND VisibleWindowOf(DWORD thread);
// Child windows of `parent` whose class is a button (the system's class).
HWND FirstButtonOf(HWND parent);
