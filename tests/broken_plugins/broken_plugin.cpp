// A plug-in of the host's interface that is broken in one way, chosen when
// it is built (BROKEN_HANG_UPDATE and the like; see CMakeLists.txt). The
// host's tests load each one to see that the host names what went wrong.
// Apart from its fault it behaves: its meter loop takes messages and ends
// when the host closes its window.
#include <windows.h>

#include <cstring>
#include <stdexcept>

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

[[maybe_unused]] DWORD WINAPI ExitFromThread(void*) {
    ExitProcess(0);
}

LRESULT CALLBACK MeterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

#ifdef BROKEN_MISSING_DEPENDENCY
extern "C" __declspec(dllimport) int WINAPI AbsentFunction();
#endif

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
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
    (void)reason;
    return TRUE;
#endif
}

PLUGIN_EXPORT DLLEntryPoint(HINSTANCE, DWORD, LPVOID) {
    return 1;
}

PLUGIN_EXPORT InitQLXDLL(LONG* info, LONG* settings) {
#ifdef BROKEN_CRASH_INIT
    return *noWhere;
#endif
#ifdef BROKEN_THREAD_CRASH
    RunOwnThread(FaultInSystemCode);
#endif
#ifdef BROKEN_EXIT_THREAD
    RunOwnThread(ExitFromThread);
#endif
#ifdef BROKEN_EXIT_INIT
    ExitProcess(0);
#endif
#ifdef BROKEN_THROW_INIT
    throw std::runtime_error("a skin that is not there");
#endif
#ifdef BROKEN_FILTER_RESET
    // Takes the process's last-chance filter away before its fault.
    SetUnhandledExceptionFilter(nullptr);
#endif
#ifdef BROKEN_SETTINGS_OVERRUN
    // As if PluginSettings were a record of 64 words.
    for (int word = 0; word < 64; ++word)
        settings[word] = -1;
#else
    (void)settings;
#endif
#ifdef BROKEN_MISSING_DEPENDENCY
    return AbsentFunction();
#endif
    for (int word = 1; word <= 4; ++word)
        info[word] = reinterpret_cast<LONG>(word == 3 ? version : name);
#ifdef BROKEN_TEXT_WORD
    info[1] = 0x1234; // a number where a pointer to the name belongs
#endif
#ifdef BROKEN_LONG_NAME
    std::memset(longName, 'n', kLongNameChars);
    info[1] = reinterpret_cast<LONG>(longName);
#endif
    return 1;
}

PLUGIN_EXPORT ShowDLLQLXWindow(LONG x, LONG y) {
#ifdef BROKEN_SHOW_WITHOUT_LOOP
    Hang();
#endif
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = MeterProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "WindowClass_1";
    RegisterClassA(&windowClass);
    CreateWindowExA(0, windowClass.lpszClassName, "", WS_POPUP | WS_VISIBLE, x, y, 40, 20, nullptr,
                    nullptr, windowClass.hInstance, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0)
        DispatchMessageA(&message);
    UnregisterClassA(windowClass.lpszClassName, windowClass.hInstance);
    return 1;
}

PLUGIN_EXPORT StartVisualProzess() {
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
    return 1;
}

PLUGIN_EXPORT CloseQLXDLL() {
    return 1;
}
