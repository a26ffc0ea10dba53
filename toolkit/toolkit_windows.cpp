// Toolkit windows: the window table, the class template, the one window
// procedure every toolkit window shares, and the blocking event wait.
//
// Threading: a toolkit window belongs to the thread that opened it, and only
// that thread may destroy it. Everything else that must happen to a window
// from another thread travels as a private message that the window procedure
// runs (CallOnWindowThread). The event record is written and read only by the
// thread that runs the event loop, so it needs no lock.
#include "toolkit.h"
#include "toolkit_tables.h"

#include <commctrl.h>

#include <atomic>
#include <cstdio>

namespace {

// Private messages of the toolkit's window procedure.
constexpr UINT kMsgSizeEvent = WM_APP + 1;    // WM_SIZE turned into event 5 on dispatch
constexpr UINT kMsgCallOnThread = WM_APP + 2; // wParam: work routine, lParam: its argument

// Commands of every toolkit window's accelerator table.
constexpr WORD kCmdFocusNext = 0xF100;
constexpr WORD kCmdFocusPrevious = 0xF101;
constexpr WORD kAcceleratorNotification = 1; // HIWORD(wParam) of WM_COMMAND from an accelerator

// How long a window's thread gets to destroy its window at another thread's
// request before the toolkit stops waiting.
constexpr DWORD kForeignDestroyTimeoutMs = 2000;

constexpr char kClassNameFormat[] = "WindowClass_%ld";
constexpr int kClassNameLength = 32;

struct WindowEntry {
    HWND window;
    HACCEL accelerators;
    HBRUSH background; // set by SetWindowBackground, until released or the class goes
};

struct EventRecord {
    bool pending;
    LONG code;
    HWND window;
    WPARAM wParam;
    LPARAM lParam;
};

SlotTable windowTable;
WNDCLASSA classTemplate;
bool templateClassOurs; // "TemplateClass" may be the host's; then it is left alone
LOGBRUSH templateBrush;
HWND currentWindow;
EventRecord recorded;
EventRecord latest;
int latestControlId;

void FormatClassName(int number, char (&name)[kClassNameLength]) {
    std::snprintf(name, sizeof name, kClassNameFormat, static_cast<long>(number));
}

// The routines CallOnWindowThread has been asked to run. Filled lock-free:
// a slot, once set, never changes.
using WorkRoutine = void (*)(LPARAM);
constexpr int kMaxWorkRoutines = 16;
std::atomic<WorkRoutine> knownWork[kMaxWorkRoutines];

bool RememberWork(WorkRoutine work) {
    for (auto& slot : knownWork) {
        WorkRoutine seen = nullptr;
        if (slot.compare_exchange_strong(seen, work) || seen == work)
            return true;
    }
    return false;
}

WorkRoutine KnownWork(WPARAM routine) {
    for (const auto& slot : knownWork) {
        const WorkRoutine work = slot.load();
        if (!work)
            break;
        if (reinterpret_cast<WPARAM>(work) == routine)
            return work;
    }
    return nullptr;
}

void RecordEvent(LONG code, HWND window, WPARAM wParam, LPARAM lParam) {
    recorded = EventRecord{true, code, window, wParam, lParam};
}

// The table entry of a toolkit window, or nullptr for any other window.
WindowEntry* EntryOf(HWND window) {
    if (!window)
        return nullptr;
    for (int i = 0; i < windowTable.count; ++i)
        if (SlotAt<WindowEntry>(windowTable, i)->window == window)
            return SlotAt<WindowEntry>(windowTable, i);
    return nullptr;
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

LRESULT CALLBACK ToolkitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (lParam) { // from a control: the ID in the low word, the notification in the high
            latestControlId = LOWORD(wParam);
            RecordEvent(EventControl, window, wParam, lParam);
            return 0;
        }
        if (HIWORD(wParam) == kAcceleratorNotification &&
            (LOWORD(wParam) == kCmdFocusNext || LOWORD(wParam) == kCmdFocusPrevious)) {
            MoveFocus(window, LOWORD(wParam) == kCmdFocusNext);
            return 0;
        }
        RecordEvent(EventMenu, window, wParam, lParam);
        return 0;
    case WM_CLOSE:
        // Recorded only: the caller decides; the window is not destroyed.
        RecordEvent(EventCloseWindow, window, wParam, lParam);
        return 0;
    case WM_SIZE:
        // Reported later, on the message's own dispatch, so that a resize made
        // inside another call does not surface in the middle of it.
        PostMessageA(window, kMsgSizeEvent, wParam, lParam);
        return 0;
    case kMsgSizeEvent:
        RecordEvent(EventSize, window, wParam, lParam);
        return 0;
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

// The loaded module `code` lies in, or 0.
HMODULE ModuleOfCode(const void* code) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(code), &module))
        return nullptr;
    return module;
}

// Whether `procedure` is live code of a module other than this library. Code
// of this library other than ToolkitWindowProc can only be an earlier load's
// procedure that the new image happens to lie over.
bool IsOthersCode(WNDPROC procedure) {
    const HMODULE module = ModuleOfCode(reinterpret_cast<const void*>(procedure));
    return module && module != ModuleOfCode(reinterpret_cast<const void*>(ToolkitWindowProc));
}

// Who the class `name` that exists already under our instance belongs to.
// Our classes share the host's instance, so a class of one of our names may
// well be the host's own, or another module's.
enum class ClassOwner { Toolkit, CodeGone, Other };

ClassOwner OwnerOfClass(const char* name) {
    WNDCLASSA ansi{};
    if (!GetClassInfoA(toolkitInstance, name, &ansi))
        return ClassOwner::Other; // can't be looked at, so it isn't ours to touch
    if (ansi.lpfnWndProc == ToolkitWindowProc)
        return ClassOwner::Toolkit;
    // A class registered with wide strings shows an ANSI caller a stand-in
    // for its procedure that lies in no module; asked in its own character set
    // it shows the real one. One of the two answers is the real procedure.
    wchar_t wideName[kClassNameLength];
    WNDCLASSW wide{};
    if (IsOthersCode(ansi.lpfnWndProc) ||
        (MultiByteToWideChar(CP_ACP, 0, name, -1, wideName, kClassNameLength) &&
         GetClassInfoW(toolkitInstance, wideName, &wide) && IsOthersCode(wide.lpfnWndProc)))
        return ClassOwner::Other;
    return ClassOwner::CodeGone;
}

// Registers class `name` from the template. True when the class is ours to
// build windows from. A class of that name that exists already is used when
// it carries this procedure (a window of this load that couldn't be destroyed
// left it), replaced when its procedure lies in no loaded module (an earlier
// load of the library left it, and its code has gone since), and otherwise
// never touched: it belongs to the host or to another module.
bool RegisterWindowClass(const char* name) {
    WNDCLASSA windowClass = classTemplate;
    windowClass.lpszClassName = name;
    // Every class gets a brush of its own: the system deletes a class's brush
    // when the class is unregistered, so a shared one would die with the first.
    windowClass.hbrBackground = CreateBrushIndirect(&templateBrush);
    if (RegisterClassA(&windowClass))
        return true;
    bool ours = false;
    if (GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
        switch (OwnerOfClass(name)) {
        case ClassOwner::Toolkit:
            ours = true;
            break;
        case ClassOwner::CodeGone:
            // Fails while a window of the old class still lives.
            if (UnregisterClassA(name, toolkitInstance) && RegisterClassA(&windowClass))
                return true;
            break;
        case ClassOwner::Other:
            break;
        }
    }
    if (windowClass.hbrBackground)
        DeleteObject(windowClass.hbrBackground);
    return ours;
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
    ShowWindowAsync(window, SW_HIDE);
    PostMessageA(window, WM_CLOSE, 0, 0);
}

// Closes window `number`: destroys it (on its own thread), releases its
// accelerators and unregisters its class. True when the window is gone.
bool CloseWindowSlot(int number) {
    WindowEntry* entry = SlotAt<WindowEntry>(windowTable, number);
    if (!entry || !entry->window)
        return true;
    const HWND window = entry->window;
    bool gone = true;
    if (IsWindow(window)) {
        if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
            DestroyWindow(window);
        } else if (!CallOnWindowThread(window, DestroyOwnWindow, reinterpret_cast<LPARAM>(window),
                                       kForeignDestroyTimeoutMs) ||
                   IsWindow(window)) {
            CutLoose(window);
            gone = false;
        }
    }
    ForgetControlsOf(window);
    if (entry->accelerators)
        DestroyAcceleratorTable(entry->accelerators);
    char name[kClassNameLength];
    FormatClassName(number, name);
    UnregisterClassA(name, toolkitInstance); // fails harmlessly while a cut-loose window lives
    *entry = WindowEntry{};
    if (currentWindow == window)
        currentWindow = nullptr;
    return gone;
}

DWORD AdjustStyle(DWORD flags) {
    DWORD style = flags & ~(kCentreOnScreen | kCentreOnActiveWindow);
    if (style == 0 || style == WS_VISIBLE)
        style |= WS_CAPTION;
    // Visible unless the caller passed WS_VISIBLE.
    return style ^ WS_VISIBLE;
}

bool StartWindowTable() {
    if (windowTable.entries)
        return true;
    if (!CreateSlotTable(windowTable, kInitialWindowSlots, sizeof(WindowEntry), kWindowSlotGrowth))
        return false;
    currentWindow = nullptr;
    recorded = latest = EventRecord{};
    latestControlId = 0;
    templateBrush = LOGBRUSH{BS_SOLID, GetSysColor(COLOR_BTNFACE), 0};
    classTemplate = WNDCLASSA{};
    classTemplate.lpfnWndProc = ToolkitWindowProc;
    classTemplate.hInstance = toolkitInstance;
    classTemplate.hIcon = LoadIconA(toolkitInstance, MAKEINTRESOURCEA(1));
    classTemplate.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    templateClassOurs = RegisterWindowClass(kTemplateClassName);
    return true;
}

} // namespace

HWND OpenWindowSlot(int number, int x, int y, int clientWidth, int clientHeight, DWORD flags,
                    const char* title) {
    if (!EnsureSlot(windowTable, number))
        return nullptr;
    CloseWindowSlot(number);
    char name[kClassNameLength];
    FormatClassName(number, name);
    if (!RegisterWindowClass(name))
        return nullptr;

    const DWORD style = AdjustStyle(flags);
    RECT outer{x, y, x + clientWidth, y + clientHeight};
    AdjustWindowRect(&outer, style, FALSE);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT centreOver{};
    bool centre = false;
    if (flags & kCentreOnScreen) {
        centreOver = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        centre = true;
    } else if ((flags & kCentreOnActiveWindow) && GetActiveWindow()) {
        centre = GetWindowRect(GetActiveWindow(), &centreOver) != FALSE;
    }
    if (centre) {
        x = centreOver.left + (centreOver.right - centreOver.left - width) / 2;
        y = centreOver.top + (centreOver.bottom - centreOver.top - height) / 2;
    }

    const HWND window = CreateWindowExA(0, name, title, style, x, y, width, height, nullptr,
                                        nullptr, toolkitInstance, nullptr);
    if (!window) {
        UnregisterClassA(name, toolkitInstance);
        return nullptr;
    }
    ACCEL keys[] = {
        {FVIRTKEY, VK_TAB, kCmdFocusNext},
        {FVIRTKEY | FSHIFT, VK_TAB, kCmdFocusPrevious},
    };
    WindowEntry* entry = SlotAt<WindowEntry>(windowTable, number);
    *entry = WindowEntry{window, CreateAcceleratorTableA(keys, ARRAYSIZE(keys)), nullptr};
    currentWindow = window;
    return window;
}

HWND CurrentWindowHandle() {
    return currentWindow;
}

bool CloseAllWindows() {
    bool allGone = true;
    for (int number = windowTable.count - 1; number >= 0; --number)
        allGone = CloseWindowSlot(number) && allGone;
    return allGone;
}

LONG WaitEvent() {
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
    if (recorded.pending) {
        latest = recorded;
        recorded = EventRecord{};
    } else {
        latest = EventRecord{false, static_cast<LONG>(message.message), message.hwnd,
                             message.wParam, message.lParam};
    }
    return latest.code;
}

int EventControlId() {
    return latestControlId;
}
HWND EventWindow() {
    return latest.window;
}
WPARAM EventWParam() {
    return latest.wParam;
}

void SetWindowBackground(HWND window, COLORREF colour) {
    WindowEntry* entry = EntryOf(window);
    if (!entry)
        return;
    if (const HBRUSH brush = CreateSolidBrush(colour)) {
        // The class came with a brush of its own, made from the template's.
        const auto previous = reinterpret_cast<HGDIOBJ>(
            SetClassLongPtrA(window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush)));
        if (previous)
            DeleteObject(previous);
        entry->background = brush;
    }
    InvalidateRect(window, nullptr, TRUE);
}

void ReleaseWindowBackground(HWND window) {
    WindowEntry* entry = EntryOf(window);
    if (!entry)
        return;
    // Any thread may release, more than one at once: the exchange hands the
    // brush to exactly one of them.
    const auto brush = static_cast<HBRUSH>(
        InterlockedExchangePointer(reinterpret_cast<PVOID*>(&entry->background), nullptr));
    if (!brush || !IsWindow(window))
        return; // still the class's brush: unregistering the class releases it
    // The class keeps a stock brush, which no one can delete, so the window
    // still paints black and unregistering the class later releases nothing twice.
    const auto previous = reinterpret_cast<HGDIOBJ>(SetClassLongPtrA(
        window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(GetStockObject(BLACK_BRUSH))));
    if (previous == brush)
        DeleteObject(brush);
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

bool StartToolkit(HANDLE heap, HINSTANCE instance) {
    toolkitHeap = heap;
    toolkitInstance = instance;
    InitCommonControls();
    // Creates only what is missing, so a start-up that ran out of memory can
    // be completed later without disturbing what already exists.
    const bool controls = CreateControlTable();
    const bool images = CreateImageTable();
    return StartWindowTable() && controls && images;
}

void StopToolkit(bool releaseImages) {
    ForgetImageSlots(releaseImages);
    ForgetAllControls();
    if (templateClassOurs)
        UnregisterClassA(kTemplateClassName, toolkitInstance);
    templateClassOurs = false;
    windowTable = SlotTable{};
    currentWindow = nullptr;
    toolkitHeap = nullptr;
}
