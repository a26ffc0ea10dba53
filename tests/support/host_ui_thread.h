// A host's UI thread: it calls ShowDLLQLXWindow when asked, runs its own
// message loop after the call has returned, and runs test code on itself.
// Code sent to it runs even while it is inside the meter's event loop,
// because that loop dispatches the messages of every window of its thread,
// the host's own included.
#pragma once

#include "qlx_plugin.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>

class HostUiThread {
  public:
    HostUiThread();
    // Runs `atStart` first on the new thread, before it makes any window: the
    // thread's own settings (its DPI awareness) that no window procedure may
    // set, since the system puts them back when the procedure returns.
    explicit HostUiThread(std::function<void()> atStart);
    ~HostUiThread(); // quits the thread (ending a running meter loop) and joins it
    HostUiThread(const HostUiThread&) = delete;
    HostUiThread& operator=(const HostUiThread&) = delete;

    // Runs `work` on the UI thread and returns when it has run.
    void Run(const std::function<void()>& work);

    // Asks the UI thread to call show(x, y) and returns once the meter's loop
    // is serving messages (or the call has already returned). A meter this
    // thread showed earlier doesn't count: the call must make a new one.
    void Show(QlxShowDLLQLXWindowProc show, LONG x = 0, LONG y = 0);
    // Waits up to `timeoutMs` for that call to return; true when it has.
    bool WaitShowReturned(DWORD timeoutMs = 5000);
    LONG ShowResult() const { return showResult_; }
    bool Showing() const {
        return WaitForSingleObject(showReturned_, 0) != WAIT_OBJECT_0 && showing_;
    }

    DWORD ThreadId() const { return threadId_; }
    // A host window of this thread (message-only), to aim messages at.
    HWND HostWindow() const { return hostWindow_; }
    // Returns once every message posted to this thread before the call has
    // been retrieved and dispatched, and the loop that retrieved it (the
    // meter's or the thread's own) has answered it. False when that took
    // longer than `timeoutMs`.
    bool Flush(DWORD timeoutMs = 10000);
    // Messages this thread saw in its own loop after the meter's returned.
    int QuitMessagesSeen() const { return quitSeen_; }
    // Exit code of the quit message that ended the thread's own loop.
    WPARAM QuitExitCode() const { return quitCode_; }
    // Ends the thread (its windows go with it).
    void Quit();

  private:
    static LRESULT CALLBACK HostProc(HWND, UINT, WPARAM, LPARAM);
    void Main(const std::function<void()>& atStart);

    std::thread thread_;
    HANDLE ready_;
    HANDLE showReturned_;
    HANDLE flushed_;
    HANDLE ended_;
    DWORD threadId_ = 0;
    HWND hostWindow_ = nullptr;
    // Written by the UI thread, read by the test's.
    std::atomic<LONG> showResult_{-1};
    std::atomic<bool> showing_{false};
    std::atomic<int> quitSeen_{0};
    std::atomic<WPARAM> quitCode_{0};
    QlxShowDLLQLXWindowProc show_ = nullptr;
    LONG showX_ = 0, showY_ = 0;
};
