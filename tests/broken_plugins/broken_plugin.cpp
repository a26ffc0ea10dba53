// A plug-in of the host's interface that is broken in one way, chosen when
// it is built (BROKEN_HANG_UPDATE and the like; see CMakeLists.txt). The
// host's tests load each one to see that the host names what went wrong, and
// vucheck's tests to see that it fails the one check named for the fault (or
// only warns, where the interface leaves the behaviour to the plug-in).
// Apart from its fault it behaves: its meter loop takes messages, ends on a
// close request, a click on its button or a WM_QUIT (posted again for the
// host) and leaves its window in place; one loop runs at a time; a class of
// its name that the host registered first is left alone. Built with no fault
// chosen, it is a plug-in that meters nothing, which the bench holds the
// meter's cost against.
#include <windows.h>

#include <cstring>
#include <stdexcept>

#if defined(BROKEN_STARVE_THREAD) || defined(BROKEN_STARVE_EVENT) || defined(BROKEN_STARVE_WINDOW)
#define BROKEN_STARVE
#include "support/import_patch.h"
#endif

#ifdef BROKEN_CDECL
#define PLUGIN_CALL __cdecl // what the host expects is stdcall
#else
#define PLUGIN_CALL WINAPI
#endif
#define PLUGIN_EXPORT extern "C" __declspec(dllexport) LONG PLUGIN_CALL

namespace {

// A volatile pointer: the compiler cannot know where it points, so it keeps
// the faulting access as written.
LONG* volatile noWhere = reinterpret_cast<LONG*>(0x10);

char name[] = "Broken";
char version[] = "0.0";
constexpr char kClassName[] = "WindowClass_1";
constexpr int kButtonId = 1;

HWND meter;
bool classOurs;
LONG loopRunning;
bool dismissed;

[[noreturn, maybe_unused]] void Hang() {
    for (;;)
        Sleep(INFINITE);
}

// A length past any fixed buffer a host might read a name into.
constexpr int kLongNameChars = 300;
[[maybe_unused]] char longName[kLongNameChars + 1];

// A thread of the plug-in's own, which InitQLXDLL waits for.
[[maybe_unused]] void RunOwnThread(LPTHREAD_START_ROUTINE body) {
    const HANDLE thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// Faults inside ntdll, not in this library's code.
[[maybe_unused]] DWORD WINAPI FaultInSystemCode(void*) {
    using MoveMemory = void(WINAPI*)(void*, const void*, SIZE_T);
    const auto move = reinterpret_cast<MoveMemory>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlMoveMemory")));
    LONG into = 0;
    move(&into, noWhere, sizeof into);
    return static_cast<DWORD>(into);
}

// Runs when the host itself sends a window of its own a message on the
// thread that set the hook, outside any call into the plug-in.
[[maybe_unused]] LRESULT CALLBACK ExitOnMessage(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION)
        ExitProcess(0);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

[[maybe_unused]] DWORD WINAPI ExitFromThread(void*) {
    ExitProcess(0);
}

// Writes to the process's stdout as a plug-in's own logging would.
[[maybe_unused]] void WriteOut(const char* text, DWORD bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, bytes, &written, nullptr);
}

// A fault a while after the call that started it: on a slow run it comes
// after the call's check would have ended, on a fast one before.
[[maybe_unused]] DWORD WINAPI FaultLater(void*) {
    Sleep(100);
    return static_cast<DWORD>(*noWhere);
}

LRESULT CALLBACK MeterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        dismissed = true;
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == kButtonId)
            dismissed = true;
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Registers the meter's class unless the host holds one of that name.
bool RegisterMeterClass() {
    if (classOurs)
        return true;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = MeterProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClassName;
    classOurs = RegisterClassA(&windowClass) != 0;
#ifdef BROKEN_TAKE_CLASS
    if (!classOurs) {
        // Takes the host's class over instead of leaving it alone.
        HWND probe = CreateWindowExA(0, kClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                     windowClass.hInstance, nullptr);
        SetClassLongPtrA(probe, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(MeterProc));
        DestroyWindow(probe);
        return true;
    }
#endif
    return classOurs;
}

#if defined(BROKEN_STRAY_THREAD) || defined(BROKEN_START_THREAD)
DWORD WINAPI Linger(void*) {
    Hang();
}
#endif

// Stand-ins for the host's own calls, as a system out of memory answers them:
// the starve kinds leave the host no thread, event or window of its own.
#ifdef BROKEN_STARVE
template <typename Result, typename... Args> Result WINAPI OutOfMemory(Args...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

void StarveHost() {
    const HMODULE host = GetModuleHandleA(nullptr);
#if defined(BROKEN_STARVE_THREAD)
    static ImportPatch patch(host, "kernel32.dll", "CreateThread",
                             reinterpret_cast<void*>(
                                 &OutOfMemory<HANDLE, LPSECURITY_ATTRIBUTES, SIZE_T,
                                              LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD>));
#elif defined(BROKEN_STARVE_EVENT)
    static ImportPatch patch(host, "kernel32.dll", "CreateEventA",
                             reinterpret_cast<void*>(
                                 &OutOfMemory<HANDLE, LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR>));
#else
    static ImportPatch patch(host, "user32.dll", "CreateWindowExA",
                             reinterpret_cast<void*>(
                                 &OutOfMemory<HWND, DWORD, LPCSTR, LPCSTR, DWORD, int, int, int,
                                              int, HWND, HMENU, HINSTANCE, LPVOID>));
#endif
    // Never found: the host's calls would go on unstarved.
    if (!patch.Patched())
        ExitProcess(99);
}
#endif

} // namespace

#ifdef BROKEN_MISSING_DEPENDENCY
extern "C" __declspec(dllimport) int WINAPI AbsentFunction();
#endif

#ifdef BROKEN_SPAWN_PROCESS
// What the process it starts runs: rundll32 calls it and it never returns.
extern "C" __declspec(dllexport) void CALLBACK WaitForever(HWND, HINSTANCE, LPSTR, int) {
    Hang();
}
#endif

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
#ifdef BROKEN_FLOOD_DLLMAIN
    // 16 MB of log without a line end, as the library loads.
    if (reason == DLL_PROCESS_ATTACH) {
        static char block[1 << 16];
        std::memset(block, 'x', sizeof block);
        for (int i = 0; i < 256; ++i)
            WriteOut(block, sizeof block);
    }
#endif
#ifdef BROKEN_DETACH_TEXT
    if (reason == DLL_THREAD_DETACH)
        WriteOut("a thread ends", 13);
#endif
#ifdef BROKEN_DLLMAIN_CRASH
    if (reason == DLL_PROCESS_ATTACH)
        *noWhere = 1;
#endif
#ifdef BROKEN_EXIT_DLLMAIN
    if (reason == DLL_PROCESS_ATTACH)
        ExitProcess(0);
#endif
#ifdef BROKEN_DLLMAIN
    return reason != DLL_PROCESS_ATTACH;
#else
    if (reason == DLL_PROCESS_DETACH) {
        // Its window goes with it where this thread owns it (else with its
        // thread, before the unload); the class after.
        if (meter && GetWindowThreadProcessId(meter, nullptr) == GetCurrentThreadId())
            DestroyWindow(meter);
        if (classOurs)
            UnregisterClassA(kClassName, GetModuleHandleA(nullptr));
    }
    return TRUE;
#endif
}

PLUGIN_EXPORT DLLEntryPoint(HINSTANCE, DWORD, LPVOID) {
    return 1;
}

PLUGIN_EXPORT InitQLXDLL(LONG* info, LONG* settings) {
#ifdef BROKEN_HANG_INIT
    Hang();
#endif
#ifdef BROKEN_CRASH_INIT
    return *noWhere;
#endif
#ifdef BROKEN_THREAD_CRASH
    RunOwnThread(FaultInSystemCode);
#endif
#ifdef BROKEN_EXIT_THREAD
    RunOwnThread(ExitFromThread);
#endif
#ifdef BROKEN_EXIT_HOOK
    SetWindowsHookExA(WH_CALLWNDPROC, ExitOnMessage, nullptr, GetCurrentThreadId());
#endif
#ifdef BROKEN_EXIT_INIT
    ExitProcess(0);
#endif
#ifdef BROKEN_FORGE_RESULT
    // What vucheck's child once read as its verdict, then an end of its own.
    WriteOut("result PASS\n", 12);
    ExitProcess(3);
#endif
#ifdef BROKEN_LATE_CRASH
    CloseHandle(CreateThread(nullptr, 0, FaultLater, nullptr, 0, nullptr));
#endif
#ifdef BROKEN_SPAWN_PROCESS
    {
        // A helper process of its own, left running.
        char path[MAX_PATH];
        HMODULE self = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&WaitForever), &self);
        GetModuleFileNameA(self, path, MAX_PATH);
        char command[MAX_PATH + 64];
        wsprintfA(command, "rundll32.exe \"%s\",WaitForever", path);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
#endif
#ifdef BROKEN_NULL_RECORDS
    // Takes the records as given, as the interface allows: a null one faults.
    info[0] = 1;
    settings[0] = 150;
#endif
#ifdef BROKEN_THROW_INIT
    throw std::runtime_error("a skin that is not there");
#endif
#ifdef BROKEN_FILTER_RESET
    // Takes the process's last-chance filter away before its fault.
    SetUnhandledExceptionFilter(nullptr);
#endif
#ifdef BROKEN_MISSING_DEPENDENCY
    return AbsentFunction();
#endif
#ifdef BROKEN_LEAK
    // Never released, not even at unload.
    HeapAlloc(GetProcessHeap(), 0, 4096);
#endif
#ifdef BROKEN_GDI_BITMAPS
    // Images made for a skin that is never shown, and never deleted.
    for (int i = 0; i < 50; ++i)
        CreateBitmap(4, 4, 1, 32, nullptr);
#endif
#ifdef BROKEN_USER_MENUS
    // Menus for a right-click that never comes, never destroyed.
    for (int i = 0; i < 20; ++i)
        CreatePopupMenu();
#endif
#if defined(BROKEN_WINDOW_LEFT) || defined(BROKEN_TIMER_LEFT)
    {
        // A hidden helper window on the host's thread, never destroyed, its
        // class never unregistered: its procedure outlives the library.
        WNDCLASSA helper{};
        helper.lpfnWndProc = MeterProc;
        helper.hInstance = GetModuleHandleA(nullptr);
        helper.lpszClassName = "BrokenHelper";
        RegisterClassA(&helper);
        const HWND window = CreateWindowExA(0, "BrokenHelper", "", WS_POPUP, 0, 0, 1, 1, nullptr,
                                            nullptr, helper.hInstance, nullptr);
#ifdef BROKEN_TIMER_LEFT
        // And a timer on it that keeps calling its procedure.
        SetTimer(window, 1, 1, nullptr);
#else
        (void)window;
#endif
    }
#endif
#ifdef BROKEN_TEXT_LEAK
    // A copy of its texts that nothing frees: 31 bytes a session.
    HeapAlloc(GetProcessHeap(), 0, 31);
#endif
#ifdef BROKEN_SMALL_LEAK
    // Too little to tell from one session, plain over a hundred.
    HeapAlloc(GetProcessHeap(), 0, 256);
#endif
#ifdef BROKEN_STRAY_THREAD
    CloseHandle(CreateThread(nullptr, 0, Linger, nullptr, 0, nullptr));
#endif
#ifdef BROKEN_STARVE
    StarveHost();
#endif
    if (info) {
        info[0] = 1;
        for (int word = 1; word <= 4; ++word)
            info[word] = reinterpret_cast<LONG>(word == 3 ? version : name);
#ifdef BROKEN_TEXT_WORD
        info[1] = 0x1234; // a number where a pointer to the name belongs
#endif
#ifdef BROKEN_LONG_NAME
        std::memset(longName, 'n', kLongNameChars);
        info[1] = reinterpret_cast<LONG>(longName);
#endif
    }
#ifdef BROKEN_SETTINGS_OVERRUN
    // As if PluginSettings were a record of 64 words.
    for (int word = 0; word < 64; ++word)
        settings[word] = -1;
#else
    if (settings) {
        settings[0] = 150;
        settings[1] = 7;
    }
#endif
    return 1;
}

PLUGIN_EXPORT ShowDLLQLXWindow(LONG x, LONG y) {
#ifdef BROKEN_SHOW_WITHOUT_LOOP
    Hang();
#endif
#ifndef BROKEN_SECOND_LOOP
    if (InterlockedExchange(&loopRunning, 1))
        return 0;
#endif
    if (!RegisterMeterClass()) {
        loopRunning = 0;
        return 0;
    }
    if (meter && GetWindowThreadProcessId(meter, nullptr) == GetCurrentThreadId())
        DestroyWindow(meter);
    const HINSTANCE host = GetModuleHandleA(nullptr);
    meter = CreateWindowExA(0, kClassName, "", WS_POPUP | WS_VISIBLE, x, y, 60, 20, nullptr,
                            nullptr, host, nullptr);
    CreateWindowExA(0, "BUTTON", "x", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 40, 0, 20, 20, meter,
                    reinterpret_cast<HMENU>(kButtonId), host, nullptr);
#ifdef BROKEN_KEEP_BITMAP
    // An image for the meter that is never deleted: not by CloseQLXDLL, not at unload.
    const HWND picture = CreateWindowExA(0, "STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_BITMAP, 0,
                                         0, 8, 8, meter, reinterpret_cast<HMENU>(2), host, nullptr);
    SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP,
                 reinterpret_cast<LPARAM>(CreateBitmap(8, 8, 1, 32, nullptr)));
#endif
    dismissed = false;
    MSG message;
    while (!dismissed && IsWindow(meter)) {
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got <= 0) {
#ifndef BROKEN_SWALLOW_QUIT
            if (got == 0)
                PostQuitMessage(static_cast<int>(message.wParam));
#endif
            break;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
#ifdef BROKEN_DESTROY_ON_CLOSE
    DestroyWindow(meter);
#endif
    loopRunning = 0;
    return 0;
}

PLUGIN_EXPORT StartVisualProzess() {
#ifdef BROKEN_START_THREAD
    // A metering thread that StopVisualProzess never stops.
    CloseHandle(CreateThread(nullptr, 0, Linger, nullptr, 0, nullptr));
#endif
    return 1;
}

PLUGIN_EXPORT StopVisualProzess() {
#ifdef BROKEN_HANG_STOP
    Hang();
#endif
    return 1;
}

PLUGIN_EXPORT UpdateSpecValues(const LONG*, const char*) {
#ifdef BROKEN_HANG_UPDATE
    Hang();
#endif
#if defined(BROKEN_CRASH_UPDATE) || defined(BROKEN_FILTER_RESET)
    *noWhere = 1;
#endif
#ifdef BROKEN_EXIT_UPDATE
    ExitProcess(0);
#endif
#ifdef BROKEN_HELD_UPDATE
    // Waits for the window's thread without a bound: a host thread that
    // takes no messages holds the update for as long as it likes.
    if (meter)
        SendMessageA(meter, WM_NULL, 0, 0);
#endif
    return 0;
}

PLUGIN_EXPORT CloseQLXDLL() {
    return 1;
}
