#include "meter_host.h"

#include "check_timing.h"

namespace {

BOOL CALLBACK TakeVisible(HWND window, LPARAM found) {
    if (!IsWindowVisible(window))
        return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

BOOL CALLBACK TakeButton(HWND window, LPARAM found) {
    char name[32] = "";
    GetClassNameA(window, name, sizeof name);
    if (lstrcmpiA(name, "Button") != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

} // namespace

HWND VisibleWindowOf(DWORD thread) {
    HWND found = nullptr;
    EnumThreadWindows(thread, TakeVisible, reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND FirstButtonOf(HWND parent) {
    HWND found = nullptr;
    EnumChildWindows(parent, TakeButton, reinterpret_cast<LPARAM>(&found));
    return found;
}

MeterThread::~MeterThread() {
    Finish(kLoopEndsMs);
}

bool MeterThread::Start(const PluginLibrary& plugin, LONG x, LONG y) {
    plugin_ = &plugin;
    args_[0] = x;
    args_[1] = y;
    wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    returnedEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, Run, this, 0, &threadId_);
    return thread_ != nullptr;
}

DWORD WINAPI MeterThread::Run(void* context) {
    auto* self = static_cast<MeterThread*>(context);
    MSG message;
    // A queue of its own before the call, so a message posted to the thread
    // at once is not lost.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    self->outcome_ = CallEntry(*self->plugin_, kShowDLLQLXWindow, self->args_);
    if (PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        self->quitSeen_ = true;
        self->quitCode_ = message.wParam;
    }
    self->returned_ = true;
    SetEvent(self->returnedEvent_);
    self->ServeAfterReturn();
    return 0;
}

void MeterThread::ServeAfterReturn() {
    while (!stopping_) {
        MSG message;
        while (serving_ && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // MWMO_INPUTAVAILABLE: a message that came while this thread looked
        // elsewhere wakes it too, not only one that comes after the wait began.
        if (serving_)
            MsgWaitForMultipleObjectsEx(1, &wake_, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        else
            WaitForSingleObject(wake_, INFINITE);
    }
}

HWND MeterThread::WaitForWindow(DWORD boundMs) const {
    HWND window = nullptr;
    WaitUntil([&] { return (window = VisibleWindowOf(threadId_)) != nullptr || Returned(); },
              boundMs);
    // Once the loop answers, the window is built: its controls come after
    // it may already be visible.
    DWORD_PTR answer = 0;
    if (window && !Returned())
        SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, boundMs, &answer);
    return window;
}

bool MeterThread::WaitForReturn(DWORD boundMs) const {
    return WaitForSingleObject(returnedEvent_, boundMs) == WAIT_OBJECT_0;
}

void MeterThread::Serve(bool serving) {
    serving_ = serving;
    SetEvent(wake_);
}

bool MeterThread::Finish(DWORD boundMs) {
    if (!thread_)
        return true;
    if (!Returned())
        return false; // the plug-in's loop still has it; the child ends with it
    stopping_ = true;
    SetEvent(wake_);
    const bool ended = WaitForSingleObject(thread_, boundMs) == WAIT_OBJECT_0;
    if (!ended)
        return false;
    CloseHandle(thread_);
    CloseHandle(wake_);
    CloseHandle(returnedEvent_);
    thread_ = nullptr;
    return true;
}
