// Toolkit windows: the window table, the classes windows are made from (one
// per window number, from one template), opening and closing a window slot,
// and the background brush the toolkit owns for a window.
#include "scoped_gdi.h"
#include "toolkit.h"
#include "toolkit_state.h"

namespace {

// The loaded module `code` lies in, or 0.
HMODULE ModuleOfCode(const void* code) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(code), &module))
        return nullptr;
    return module;
}

constexpr DWORD kExecutablePages =
    PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Whether `procedure` is live code of someone other than this library:
// committed executable memory outside this library's image. That includes a
// thunk a framework built in memory it allocated, which lies in no module.
// Free, reserved or non-executable memory is no one's code any more, and code
// of this library other than ToolkitWindowProc can only be an earlier load's
// procedure that the new image happens to lie over.
bool IsOthersCode(WNDPROC procedure) {
    const auto code = reinterpret_cast<const void*>(procedure);
    MEMORY_BASIC_INFORMATION memory{};
    if (!VirtualQuery(code, &memory, sizeof memory) || memory.State != MEM_COMMIT ||
        !(memory.Protect & kExecutablePages))
        return false;
    return ModuleOfCode(code) != ModuleOfCode(reinterpret_cast<const void*>(ToolkitWindowProc));
}

// Who the class `name` that exists already under our instance belongs to.
// Our classes share the host's instance, so a class of one of our names may
// well be the host's own, or another module's.
enum class ClassOwner { Toolkit, CodeGone, Other };

ClassOwner OwnerOfClass(const char* name) {
    const HINSTANCE instance = Toolkit().instance;
    WNDCLASSA ansi{};
    if (!GetClassInfoA(instance, name, &ansi))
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
         GetClassInfoW(instance, wideName, &wide) && IsOthersCode(wide.lpfnWndProc)))
        return ClassOwner::Other;
    return ClassOwner::CodeGone;
}

// Registers class `name` from the template. True when the class is ours to
// build windows from. A class of that name that exists already is used when
// it carries this procedure (a window of this load that couldn't be destroyed
// left it), replaced when its procedure is no live code (an earlier load of
// the library left it, and its code has gone since), and otherwise
// never touched: it belongs to the host or to another module.
bool RegisterWindowClass(const char* name) {
    ToolkitState& toolkit = Toolkit();
    WNDCLASSA windowClass = toolkit.classTemplate;
    windowClass.lpszClassName = name;
    // Every class gets a brush of its own: the system deletes a class's brush
    // when the class is unregistered, so a shared one would die with the first.
    // A class that registers takes it over; otherwise it is deleted here.
    ScopedGdiObj<HBRUSH> brush(CreateBrushIndirect(&toolkit.templateBrush));
    windowClass.hbrBackground = brush;
    if (RegisterClassA(&windowClass)) {
        brush.Release();
        return true;
    }
    if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    switch (OwnerOfClass(name)) {
    case ClassOwner::Toolkit:
        return true;
    case ClassOwner::CodeGone:
        // Fails while a window of the old class still lives.
        if (UnregisterClassA(name, toolkit.instance) && RegisterClassA(&windowClass)) {
            brush.Release();
            return true;
        }
        return false;
    case ClassOwner::Other:
        break;
    }
    return false;
}

// Teardown left a window alive (its thread doesn't answer), and with it its
// class, which can't be unregistered while the window lives. The class is
// left no part of this library: the system's default procedure, a stock
// brush (its own is deleted), and this library's instance instead of the
// host's, so that the next load finds the host's name free and no one makes a
// window of the host's name from it.
void RetireClassOf(HWND window) {
    SetClassLongPtrA(window, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    const HGDIOBJ stock = GetStockObject(BLACK_BRUSH);
    const auto brush = reinterpret_cast<HGDIOBJ>(
        SetClassLongPtrA(window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(stock)));
    if (brush && brush != stock)
        DeleteObject(brush);
    SetClassLongPtrA(window, GCLP_HMODULE,
                     reinterpret_cast<LONG_PTR>(
                         ModuleOfCode(reinterpret_cast<const void*>(ToolkitWindowProc))));
}

// Closes window `number`: destroys it (on its own thread), releases its
// accelerators and unregisters its class. A window that can't be destroyed is
// cut loose; at teardown (`retiring`) its class is retired too, otherwise it
// serves the next window of this load. True when the window is gone.
bool CloseWindowSlot(int number, bool retiring) {
    ToolkitState& toolkit = Toolkit();
    WindowEntry* entry = SlotAt<WindowEntry>(toolkit.windowTable, number);
    if (!entry || !entry->window)
        return true;
    const HWND window = entry->window;
    const bool gone = !IsWindow(window) || DestroyOnItsThread(window);
    if (!gone && retiring)
        RetireClassOf(window);
    ForgetControlsOf(window);
    if (entry->accelerators)
        DestroyAcceleratorTable(entry->accelerators);
    UnregisterClassA(ClassNameOf(number).text, toolkit.instance); // fails harmlessly while a cut-loose window lives
    *entry = WindowEntry{};
    if (toolkit.currentWindow == window)
        toolkit.currentWindow = nullptr;
    return gone;
}

DWORD AdjustStyle(DWORD flags) {
    DWORD style = flags & ~(kCentreOnScreen | kCentreOnActiveWindow);
    if (style == 0 || style == WS_VISIBLE)
        style |= WS_CAPTION;
    // Visible unless the caller passed WS_VISIBLE.
    return style ^ WS_VISIBLE;
}

} // namespace

WindowEntry* EntryOf(HWND window) {
    if (!window)
        return nullptr;
    const SlotTable& table = Toolkit().windowTable;
    for (int i = 0; i < table.count; ++i)
        if (SlotAt<WindowEntry>(table, i)->window == window)
            return SlotAt<WindowEntry>(table, i);
    return nullptr;
}

void FillClassTemplate() {
    ToolkitState& toolkit = Toolkit();
    toolkit.templateBrush = LOGBRUSH{BS_SOLID, GetSysColor(COLOR_BTNFACE), 0};
    toolkit.classTemplate = WNDCLASSA{};
    toolkit.classTemplate.lpfnWndProc = ToolkitWindowProc;
    toolkit.classTemplate.hInstance = toolkit.instance;
    toolkit.classTemplate.hIcon = LoadIconA(toolkit.instance, MAKEINTRESOURCEA(1));
    toolkit.classTemplate.hCursor = LoadCursorA(nullptr, IDC_ARROW);
}

void EnsureTemplateClass() {
    ToolkitState& toolkit = Toolkit();
    if (!toolkit.templateClassOurs)
        toolkit.templateClassOurs = RegisterWindowClass(kTemplateClassName);
}

HWND OpenWindowSlot(int number, int x, int y, int clientWidth, int clientHeight, DWORD flags,
                    const char* title) {
    ToolkitState& toolkit = Toolkit();
    if (!EnsureSlot(toolkit.windowTable, number))
        return nullptr;
    CloseWindowSlot(number, false);
    const WindowClassName name = ClassNameOf(number);
    if (!RegisterWindowClass(name.text))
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

    const HWND window = CreateWindowExA(0, name.text, title, style, x, y, width, height, nullptr,
                                        nullptr, toolkit.instance, nullptr);
    if (!window) {
        UnregisterClassA(name.text, toolkit.instance);
        return nullptr;
    }
    ACCEL keys[] = {
        {FVIRTKEY, VK_TAB, kCmdFocusNext},
        {FVIRTKEY | FSHIFT, VK_TAB, kCmdFocusPrevious},
    };
    WindowEntry* entry = SlotAt<WindowEntry>(toolkit.windowTable, number);
    *entry = WindowEntry{window, CreateAcceleratorTableA(keys, ARRAYSIZE(keys)), nullptr};
    toolkit.currentWindow = window;
    return window;
}

HWND CurrentWindowHandle() {
    return Toolkit().currentWindow;
}

bool CloseAllWindows() {
    bool allGone = true;
    for (int number = Toolkit().windowTable.count - 1; number >= 0; --number)
        allGone = CloseWindowSlot(number, true) && allGone;
    return allGone;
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
        entry->backgroundBrush = brush;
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
        InterlockedExchangePointer(reinterpret_cast<PVOID*>(&entry->backgroundBrush), nullptr));
    if (!brush || !IsWindow(window))
        return; // still the class's brush: unregistering the class releases it
    // The class keeps a stock brush, which no one can delete, so the window
    // still paints black and unregistering the class later releases nothing twice.
    const auto previous = reinterpret_cast<HGDIOBJ>(SetClassLongPtrA(
        window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(GetStockObject(BLACK_BRUSH))));
    if (previous == brush)
        DeleteObject(brush);
}
