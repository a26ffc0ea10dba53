// Toolkit events: the one window procedure every toolkit window shares, which
// turns messages into event records, the blocking event wait that hands them
// out, and Tab focus between a window's controls.
#include "toolkit.h"
#include "toolkit_state.h"

namespace {

constexpr WORD kAcceleratorNotification = 1; // HIWORD(wParam) of WM_COMMAND from an accelerator

void RecordEvent(LONG code, HWND window, WPARAM wParam) {
    Toolkit().recorded = EventRecord{true, code, window, wParam};
}

// Tab order is the order in which EnumChildWindows lists the children.
constexpr int kMaxTabStops = 64;
struct TabStops {
    HWND stops[kMaxTabStops];
    int count;
};

BOOL CALLBACK CollectTabStop(HWND child, LPARAM context) {
    auto* list = reinterpret_cast<TabStops*>(context);
    const LONG style = GetWindowLongA(child, GWL_STYLE);
    if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED) &&
        list->count < kMaxTabStops)
        list->stops[list->count++] = child;
    return TRUE;
}

void MoveFocus(HWND window, bool forward) {
    TabStops list{};
    EnumChildWindows(window, CollectTabStop, reinterpret_cast<LPARAM>(&list));
    if (list.count == 0)
        return;
    const HWND focus = GetFocus();
    int at = -1;
    for (int i = 0; i < list.count; ++i)
        if (list.stops[i] == focus)
            at = i;
    int next;
    if (at < 0)
        next = forward ? 0 : list.count - 1;
    else
        next = (at + (forward ? 1 : list.count - 1)) % list.count;
    SetFocus(list.stops[next]);
}

} // namespace

LRESULT CALLBACK ToolkitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (lParam) { // from a control: the ID in the low word, the notification in the high
            Toolkit().latestControlId = LOWORD(wParam);
            RecordEvent(EventControl, window, wParam);
            return 0;
        }
        if (HIWORD(wParam) == kAcceleratorNotification &&
            (LOWORD(wParam) == kCmdFocusNext || LOWORD(wParam) == kCmdFocusPrevious)) {
            MoveFocus(window, LOWORD(wParam) == kCmdFocusNext);
            return 0;
        }
        RecordEvent(EventMenu, window, wParam);
        return 0;
    case WM_CLOSE:
        // Recorded only: the caller decides; the window is not destroyed.
        RecordEvent(EventCloseWindow, window, wParam);
        return 0;
    case WM_SIZE:
        // Reported later, on the message's own dispatch, so that a resize made
        // inside another call does not surface in the middle of it.
        PostMessageA(window, kMsgSizeEvent, wParam, lParam);
        return 0;
    case kMsgSizeEvent:
        RecordEvent(EventSize, window, wParam);
        return 0;
    case WM_DPICHANGED:
        if (ReportDpiChanged(window, wParam, lParam))
            return 0;
        break;
    case WM_NCDESTROY:
        // Wakes a wait on this thread: its loop may be serving this window.
        PostMessageA(nullptr, WM_NULL, 0, 0);
        break;
    case kMsgCallOnThread:
        // Any process can send any message to a window, so the routine is run
        // only if this module's own code asked for it before.
        if (const WorkRoutine work = KnownWork(wParam)) {
            work(lParam);
            return 1;
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LONG WaitEvent() {
    ToolkitState& toolkit = Toolkit();
    MSG message{};
    // A WM_QUIT comes back as its own number, 18; its exit code is the event's wParam.
    GetMessageA(&message, nullptr, 0, 0);
    const HWND active = GetActiveWindow();
    bool translated = false;
    if (message.message != WM_QUIT) {
        const WindowEntry* entry = EntryOf(active);
        translated = entry && entry->accelerators &&
                     TranslateAcceleratorA(active, entry->accelerators, &message);
    }
    if (!translated) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (toolkit.recorded.pending) {
        toolkit.latest = toolkit.recorded;
        toolkit.recorded = EventRecord{};
    } else {
        toolkit.latest =
            EventRecord{false, static_cast<LONG>(message.message), message.hwnd, message.wParam};
    }
    return toolkit.latest.code;
}

int EventControlId() {
    return Toolkit().latestControlId;
}
HWND EventWindow() {
    return Toolkit().latest.window;
}
WPARAM EventWParam() {
    return Toolkit().latest.wParam;
}
