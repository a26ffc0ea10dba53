#include "run_window.h"

#include "console.h"
#include "host/guard/plugin_guard.h"

#include <string>

namespace {

constexpr char kMeterClass[] = "WindowClass_1";
constexpr char kHostClass[] = "VuHostMessages";

constexpr UINT_PTR kFindMeterTimer = 1;
constexpr UINT_PTR kSnapshotTimer = 2;
constexpr UINT_PTR kForceCloseTimer = 3;
constexpr UINT_PTR kLoopAliveTimer = 4;
constexpr UINT kLoopAliveEveryMs = 250;
constexpr UINT kFindMeterEveryMs = 20;
// A plug-in whose window never shows up is metered anyway after this long.
constexpr DWORD kMeterWindowWaitMs = 3000;
// A meter that ignores the close request is destroyed after this long.
constexpr UINT kCloseGraceMs = 3000;

// The meter window is the plug-in's window of its class on this thread: other
// hosts running at the same time may show meters of their own.
BOOL CALLBACK FindMeterOnThread(HWND window, LPARAM found) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    if (lstrcmpA(name, kMeterClass) != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

HWND MeterWindowOfThisThread() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindMeterOnThread, reinterpret_cast<LPARAM>(&found));
    return found;
}

void OnFindMeterTimer(RunWindow& state) {
    state.meter = MeterWindowOfThisThread();
    if (!state.meter && GetTickCount() - state.findStartTick < kMeterWindowWaitMs)
        return;
    KillTimer(state.window, kFindMeterTimer);
    if (!state.meter)
        Say("the plug-in showed no meter window: metering without one");
    else if (state.shots)
        SetTimer(state.window, kSnapshotTimer, state.snapshotEveryMs, nullptr);
    SetEvent(state.run->goEvent);
}

void OnSnapshotTimer(RunWindow& state) {
    std::string error;
    if (TakeSnapshot(*state.shots, state.meter, error))
        return;
    if (!state.snapshotFailed)
        SayError(error); // once: the next frames would fail the same way
    state.snapshotFailed = true;
}

// The signal or the time has run out: dismiss the meter as its user would.
void OnRunEnded(RunWindow& state) {
    KillTimer(state.window, kSnapshotTimer);
    if (state.meter && IsWindow(state.meter))
        PostMessageA(state.meter, WM_CLOSE, 0, 0);
    else
        PostQuitMessage(0); // ends a meter loop we could not find a window of
    SetTimer(state.window, kForceCloseTimer, kCloseGraceMs, nullptr);
}

// Ctrl-C: the metering stops where it is, and the meter goes as at the end.
void OnInterrupted(RunWindow& state) {
    SetEvent(state.run->stopEvent);
    OnRunEnded(state);
}

// The meter ignored the close request: this thread owns its window and may
// destroy it, and a quit request ends any loop that still runs.
void OnForceCloseTimer(RunWindow& state) {
    KillTimer(state.window, kForceCloseTimer);
    Say("the meter did not close when asked: destroying its window");
    PluginLoopMustEnd();
    if (state.meter && IsWindow(state.meter))
        DestroyWindow(state.meter);
    PostQuitMessage(0);
}

LRESULT CALLBACK RunWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until CreateRunWindow has hung the state on the window.
    auto* state = reinterpret_cast<RunWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!state)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_TIMER:
        if (wParam == kLoopAliveTimer)
            PluginLoopAlive();
        else if (wParam == kFindMeterTimer)
            OnFindMeterTimer(*state);
        else if (wParam == kSnapshotTimer)
            OnSnapshotTimer(*state);
        else if (wParam == kForceCloseTimer)
            OnForceCloseTimer(*state);
        return 0;
    case kMsgRunEnded:
        OnRunEnded(*state);
        return 0;
    case kMsgInterrupted:
        OnInterrupted(*state);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace

bool CreateRunWindow(RunWindow& state) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = RunWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kHostClass;
    RegisterClassA(&windowClass);
    // Message-only: it carries the host's timers and messages and is never seen.
    state.window = CreateWindowExA(0, kHostClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   windowClass.hInstance, nullptr);
    if (!state.window)
        return false;
    SetWindowLongPtrA(state.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    return true;
}

void StartRunTimers(RunWindow& state) {
    state.findStartTick = GetTickCount();
    SetTimer(state.window, kFindMeterTimer, kFindMeterEveryMs, nullptr);
    SetTimer(state.window, kLoopAliveTimer, kLoopAliveEveryMs, nullptr);
}

void StopRunTimers(RunWindow& state) {
    for (UINT_PTR timer : {kFindMeterTimer, kSnapshotTimer, kForceCloseTimer, kLoopAliveTimer})
        KillTimer(state.window, timer);
}

void DestroyRunWindow(RunWindow& state) {
    if (state.window)
        DestroyWindow(state.window);
    state.window = nullptr;
}

void WaitServingMessages(HANDLE handle) {
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT);
        if (woke != WAIT_OBJECT_0 + 1)
            return;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            // A quit request was for the meter's loop, which has ended already.
            if (message.message == WM_QUIT)
                continue;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}
