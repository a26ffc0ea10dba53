// Work on another thread's toolkit window: the calls that run a routine on the
// window's own thread, the registry of routines they may run, and destroying a
// window from a thread that doesn't own it, which cuts the window loose when
// its thread won't do it.
#include "toolkit.h"
#include "toolkit_state.h"

#include <cassert>

namespace {

// How long a window's thread gets to destroy its window at another thread's
// request before the toolkit stops waiting.
constexpr DWORD kForeignDestroyTimeoutMs = 2000;

bool RememberWork(WorkRoutine work) {
    for (auto& slot : Toolkit().knownWork) {
        WorkRoutine seen = nullptr;
        if (slot.compare_exchange_strong(seen, work) || seen == work)
            return true;
    }
    // The caller would then run the work on its own thread or not at all.
    assert(false && "the work registry is full: raise kMaxWorkRoutines");
    return false;
}

// Destroys one of the toolkit's windows on the thread that owns it.
void DestroyOwnWindow(LPARAM window) {
    const auto handle = reinterpret_cast<HWND>(window);
    if (EntryOf(handle))
        DestroyWindow(handle);
}

// Cuts a window that its thread won't destroy loose from the toolkit: from now
// on the system's default procedure serves it, and the posted close makes that
// procedure destroy it whenever its thread next takes messages. Windows allows
// replacing the procedure of another thread's window within one process.
void CutLoose(HWND window) {
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    ReleaseImageControlsOf(window);
    ShowWindowAsync(window, SW_HIDE);
    PostMessageA(window, WM_CLOSE, 0, 0);
}

} // namespace

WorkRoutine KnownWork(WPARAM routine) {
    for (const auto& slot : Toolkit().knownWork) {
        const WorkRoutine work = slot.load();
        if (!work)
            break;
        if (reinterpret_cast<WPARAM>(work) == routine)
            return work;
    }
    return nullptr;
}

bool DestroyOnItsThread(HWND window) {
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        DestroyWindow(window);
        return true;
    }
    if (CallOnWindowThread(window, DestroyOwnWindow, reinterpret_cast<LPARAM>(window),
                           kForeignDestroyTimeoutMs) &&
        !IsWindow(window))
        return true;
    CutLoose(window);
    return false;
}

bool CallOnWindowThread(HWND window, void (*work)(LPARAM), LPARAM argument, DWORD timeoutMs,
                        UINT sendFlags) {
    if (!IsWindow(window))
        return false;
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        work(argument);
        return true;
    }
    if (!RememberWork(work))
        return false;
    // Both parameters travel by value: should the wait time out, the message
    // may still be dispatched later and must not point into this stack frame.
    const WPARAM routine = reinterpret_cast<WPARAM>(work);
    if (timeoutMs == INFINITE)
        return SendMessageA(window, kMsgCallOnThread, routine, argument) == 1;
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(window, kMsgCallOnThread, routine, argument, sendFlags, timeoutMs,
                               &result) &&
           result == 1;
}

bool PostToWindowThread(HWND window, void (*work)(LPARAM), LPARAM argument) {
    if (!IsWindow(window) || !RememberWork(work))
        return false;
    return PostMessageA(window, kMsgCallOnThread, reinterpret_cast<WPARAM>(work), argument) != 0;
}
