// Skin reload: a fresh decode of the embedded skin, with the window open on
// the window's thread, since the controls hold the images a decode releases.
//
// From another thread the reload is queued for the window's thread as a posted
// message, and the caller waits a bounded time for it to have run. Posted, not
// sent: a thread serves sent messages before posted ones, so a host calling
// InitQLXDLL over and over would otherwise keep a close request waiting behind
// its reloads. Bounded: the window's thread may take no messages for a while
// (suspended, or waiting for the very thread that asks), and the queued reload
// then runs once it serves messages again. One queued reload serves every
// request made before it starts, and no request waits longer for it than the
// one that queued it: while it is still unanswered, a further InitQLXDLL
// adds no wait of its own.
#include "meter_window.h"
#include "window_state.h"

#include "meter/segment_meter.h"
#include "meter/skin.h"
#include "toolkit/toolkit.h"

namespace {

constexpr DWORD kReloadTimeoutMs = 2000;

// Runs on the window's thread: new images for every control, the segments as
// the current level and scheme say. Asked for by host code that this thread's
// own skin work dispatched, it is put off until that work ends.
void ReloadSkinHere() {
    WindowState& state = Window();
    if (SkinLockedByThisThread()) {
        state.reloadPutOff = true;
        return;
    }
    {
        const SkinLock lock;
        RedecodeUnderControls(SkinScale());
    }
    // This decode serves every reload asked for while it ran: the skin is the same.
    state.reloadPutOff = false;
    PostPutOffLevel();
}

} // namespace

void RedecodeUnderControls(int scale) {
    // Decoding releases each old image as its slot takes the new one, and a
    // decode can fail: no control may be left showing a released image.
    for (const Control& control : kControls)
        ClearControlImage(control.id);
    if (!UseSkinScale(scale))
        LoadSkinImages(); // at that scale already: decoded again all the same
    for (const Control& control : kControls)
        if (const HANDLE image = ImageOf(control.piece))
            SetControlImage(control.id, image);
    RewriteAllSegments();
}

namespace {

// The queued reload, on the window's thread.
void ServeQueuedReload(LPARAM) {
    WindowState& state = Window();
    // Cleared before the requests are counted: one made from now on queues a
    // reload of its own, or is counted here.
    state.reloadQueuedAt = 0;
    state.reloadQueued = false;
    const LONG asked = state.reloadsAsked;
    ReloadSkinHere();
    state.reloadsServed = asked;
    if (const HANDLE ran = state.reloadRan)
        SetEvent(ran);
}

HANDLE ReloadRanEvent() {
    std::atomic<HANDLE>& place = Window().reloadRan;
    HANDLE ran = place;
    if (ran)
        return ran;
    const HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!made)
        return nullptr;
    if (place.compare_exchange_strong(ran, made))
        return made;
    CloseHandle(made);
    return ran;
}

// Queues a reload for `window`'s thread and waits for one that serves this
// request to have run, at most until kReloadTimeoutMs after that reload was
// queued; messages sent to this thread meanwhile are served. False only when
// the window is gone.
bool ReloadOnWindowThread(HWND window) {
    WindowState& state = Window();
    const HANDLE ran = ReloadRanEvent();
    const LONG ticket = ++state.reloadsAsked;
    if (!state.reloadQueued.exchange(true)) {
        state.reloadQueuedAt = GetTickCount();
        // Only the one who queues resets the event: every request still
        // waiting is served by the run of what is queued now.
        if (ran)
            ResetEvent(ran);
        if (!PostToWindowThread(window, ServeQueuedReload, 0)) {
            state.reloadQueuedAt = 0;
            state.reloadQueued = false;
            return IsWindow(window) != FALSE; // a full queue: the skin stays as it is
        }
    }
    if (!ran)
        return true;
    // 0 while the one who queues has yet to say when: then from now.
    DWORD start = state.reloadQueuedAt;
    if (!start)
        start = GetTickCount();
    for (;;) {
        if (state.reloadsServed - ticket >= 0)
            return true;
        if (!IsWindow(window))
            return false;
        const DWORD waited = GetTickCount() - start;
        if (waited >= kReloadTimeoutMs)
            return true; // still queued: it runs once the window's thread takes messages
        if (MsgWaitForMultipleObjects(1, &ran, FALSE, kReloadTimeoutMs - waited,
                                      QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
            MSG sent;
            PeekMessageA(&sent, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
    }
}

} // namespace

void ForgetQueuedReloads() {
    Window().reloadQueuedAt = 0;
    Window().reloadQueued = false;
}

void RunPutOffSkinWork() {
    if (Window().reloadPutOff.exchange(false))
        ReloadSkinHere();
    else
        PostPutOffLevel();
}

void ReloadSkin() {
    if (SkinLockedByThisThread()) {
        // Host code that this thread's skin work dispatched: that work runs it.
        Window().reloadPutOff = true;
        return;
    }
    for (;;) {
        HWND window = nullptr;
        {
            const SkinLock lock;
            window = Window().meterWindow;
            if (!window || !IsWindow(window)) {
                LoadSkinImages();
                return;
            }
        }
        // The controls hold the images a decode releases: it runs where they live.
        if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
            ReloadSkinHere();
            return;
        }
        if (ReloadOnWindowThread(window) || IsWindow(window))
            return;
        // The window went before its thread took the reload.
    }
}
