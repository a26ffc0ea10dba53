// Levels. The segment rules run only on the meter window's thread, so an
// update never interleaves with a scheme switch or a build there. Every
// update leaves its level in pendingLevel and the window's thread shows the
// latest one. With no live window (being built, or gone with its thread) the
// level waits there for the next window, which shows it once its controls
// exist. Before the first window of a load there is nothing a level could be
// meant for, and the first window starts dark.
//
// From another thread the hand-over is one synchronous message that waits at
// most kHandOverTimeoutMs. Only one is in flight at a time: a level arriving
// meanwhile is posted instead (one post waits at most), and the sender posts
// a follow-up when a level is still pending afterwards (the window's thread
// didn't answer in time, or another level came in). A thread serves messages
// sent to it before any posted one, so sends racing in from several threads
// would keep a posted close request waiting for as long as they go on.
#include "meter_window.h"
#include "window_state.h"

#include "meter/segment_meter.h"
#include "meter/skin.h"
#include "toolkit/toolkit.h"

namespace {

constexpr DWORD kHandOverTimeoutMs = 2000;
constexpr LPARAM kSentHandOver = 0;
constexpr LPARAM kPostedHandOver = 1;

bool OwnedByThisThread(HWND window) {
    // A window that is gone has no thread: GetWindowThreadProcessId answers 0.
    return window && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

// Shows the latest pending level, on the meter window's thread only; anywhere
// else (or while this thread builds the next window) the level stays pending.
// Host code that this thread's own skin work dispatched leaves it pending too:
// that work shows it once it ends.
void ShowPendingLevel(LPARAM handOver) {
    WindowState& state = Window();
    if (handOver == kPostedHandOver)
        state.handOverPosted = false;
    if (!OwnedByThisThread(state.meterWindow))
        return;
    if (SkinLockedByThisThread()) {
        state.levelPutOff = true;
        return;
    }
    {
        const SkinLock lock;
        const LONG level = state.pendingLevel.exchange(kNoLevel);
        if (level != kNoLevel)
            SetMeterLevel(level);
    }
    RunPutOffSkinWork();
}

void PostHandOver() {
    WindowState& state = Window();
    const HWND window = state.meterWindow;
    if (window && !state.handOverPosted.exchange(true) &&
        !PostToWindowThread(window, ShowPendingLevel, kPostedHandOver))
        state.handOverPosted = false;
}

} // namespace

void PrepareLevelsForNewWindow() {
    WindowState& state = Window();
    if (!state.firstWindowOpened.exchange(true))
        state.pendingLevel = kNoLevel;
}

void ForgetHandOvers() {
    WindowState& state = Window();
    state.handOverSender = 0;
    state.handOverPosted = false;
}

void PostPutOffLevel() {
    if (Window().levelPutOff.exchange(false))
        PostHandOver();
}

void ShowPendingLevelHere() {
    if (Window().pendingLevel != kNoLevel)
        ShowPendingLevel(kSentHandOver);
}

void DeliverMeterLevel(LONG level) {
    WindowState& state = Window();
    state.pendingLevel = level < 0 ? 0 : level;
    const HWND window = state.meterWindow;
    if (!window)
        return; // the window being built shows it
    if (OwnedByThisThread(window)) {
        ShowPendingLevel(kSentHandOver);
        return;
    }
    if (state.handOverPosted)
        return; // the hand-over under way shows it
    // While another sender's hand-over is in flight, its follow-up shows this
    // level. A sender the host ended inside its hand-over leaves it claimed and
    // never follows up, so the level is posted as well: at most one post waits,
    // and every update while it waits returns at the check above.
    DWORD free = 0;
    const DWORD self = GetCurrentThreadId();
    if (!state.handOverSender.compare_exchange_strong(free, self)) {
        PostHandOver();
        return;
    }
    // Messages sent to this thread meanwhile are served, as SendMessage would.
    CallOnWindowThread(window, ShowPendingLevel, kSentHandOver, kHandOverTimeoutMs, SMTO_NORMAL);
    DWORD mine = self;
    state.handOverSender.compare_exchange_strong(mine, 0);
    if (state.pendingLevel != kNoLevel)
        PostHandOver();
}
