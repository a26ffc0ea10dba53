// A plug-in of the host's interface that is broken in one way, chosen when
// it is built (BROKEN_HANG_UPDATE and the like; see CMakeLists.txt). The
// host's tests load each one to see that the host names what went wrong.
// Apart from its fault it behaves: its meter loop takes messages and ends
// when the host closes its window.
#include <windows.h>

#include <cstring>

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

PLUGIN_EXPORT InitQLXDLL(LONG* info, LONG*) {
#ifdef BROKEN_CRASH_INIT
    return *noWhere;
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
#ifdef BROKEN_CRASH_UPDATE
    *noWhere = 1;
#endif
    return 1;
}

PLUGIN_EXPORT CloseQLXDLL() {
    return 1;
}
