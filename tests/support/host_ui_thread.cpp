#include "host_ui_thread.h"

#include "meter_face.h"
#include "window_probe.h"

#include <gtest/gtest.h>

namespace {

constexpr UINT kMsgRun = WM_APP + 100;
constexpr UINT kMsgShow = WM_APP + 101;
constexpr UINT kMsgFlush = WM_APP + 102;
constexpr char kHostClass[] = "TestHostWindow";

} // namespace

HostUiThread::HostUiThread() : HostUiThread(std::function<void()>()) {}

HostUiThread::HostUiThread(std::function<void()> atStart) {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    showReturned_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    flushed_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ended_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, atStart] { Main(atStart); });
    WaitForSingleObject(ready_, INFINITE);
}

HostUiThread::~HostUiThread() {
    Quit();
    CloseHandle(ready_);
    CloseHandle(showReturned_);
    CloseHandle(flushed_);
    CloseHandle(ended_);
}

void HostUiThread::Quit() {
    if (!thread_.joinable())
        return;
    // A quit request ends a running meter loop, which posts it again for the
    // thread's own loop below. It is asked again a few times, so that a loop
    // that swallowed the request fails its test instead of hanging the suite.
    constexpr int kQuitAttempts = 10;
    constexpr DWORD kQuitWaitMs = 1000;
    for (int attempt = 0; attempt < kQuitAttempts; ++attempt) {
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        if (WaitForSingleObject(ended_, kQuitWaitMs) == WAIT_OBJECT_0)
            break;
    }
    thread_.join();
}

LRESULT CALLBACK HostUiThread::HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<HostUiThread*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case kMsgRun:
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 1;
    case kMsgShow:
        self->showing_ = true;
        self->showResult_ = self->show_(self->showX_, self->showY_);
        self->showing_ = false;
        SetEvent(self->showReturned_);
        return 0;
    case kMsgFlush:
        SetEvent(self->flushed_);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void HostUiThread::Main(const std::function<void()>& atStart) {
    threadId_ = GetCurrentThreadId();
    if (atStart)
        atStart();
    WNDCLASSA hostClass{};
    hostClass.lpfnWndProc = HostProc;
    hostClass.hInstance = GetModuleHandleA(nullptr);
    hostClass.lpszClassName = kHostClass;
    RegisterClassA(&hostClass); // fails harmlessly when another instance registered it
    hostWindow_ = CreateWindowExA(0, kHostClass, "host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    SetWindowLongPtrA(hostWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE); // makes the thread's queue
    SetEvent(ready_);
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    ++quitSeen_;
    quitCode_ = message.wParam;
    DestroyWindow(hostWindow_);
    SetEvent(ended_);
}

void HostUiThread::Run(const std::function<void()>& work) {
    SendMessageA(hostWindow_, kMsgRun, 0, reinterpret_cast<LPARAM>(&work));
}

void HostUiThread::Show(QlxShowDLLQLXWindowProc show, LONG x, LONG y) {
    show_ = show;
    showX_ = x;
    showY_ = y;
    ResetEvent(showReturned_);
    const HWND earlier = FindMeterWindowOf(threadId_);
    PostMessageA(hostWindow_, kMsgShow, 0, 0);
    // Window creation may already take sent messages, so wait for the last
    // control (or the call's end), then make sure the loop is serving.
    for (int tries = 0; tries < 1000 && !WaitShowReturned(0); ++tries) {
        const HWND meter = FindMeterWindowOf(threadId_);
        if (meter && meter != earlier && GetDlgItem(meter, kImageButtonId))
            break;
        Sleep(5);
    }
    Run([] {});
}

bool HostUiThread::Flush(DWORD timeoutMs) {
    // Posted messages of a thread come back in the order they were posted,
    // whichever of its windows they are for.
    PostMessageA(hostWindow_, kMsgFlush, 0, 0);
    if (WaitForSingleObject(flushed_, timeoutMs) != WAIT_OBJECT_0)
        return false;
    // The loop that retrieved the marker has gone back to its wait.
    Run([] {});
    return true;
}

bool HostUiThread::WaitShowReturned(DWORD timeoutMs) {
    return WaitForSingleObject(showReturned_, timeoutMs) == WAIT_OBJECT_0;
}
