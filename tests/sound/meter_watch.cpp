// meter_watch LOG VUHOST [ARGS...]
//
// Starts VUHOST with ARGS, finds the meter window it shows and reads, from
// the screen, the middle pixel of the first segment of its top row every
// couple of milliseconds until the host ends. LOG gets a line per change:
// the time on the system clock (seconds since 1970, which the sound probe's
// times are on too) and 1 for lit, 0 for unlit; the first line is the state
// found. The screen is read, not the window's images: only its pixels show
// when a user sees a change. Exits with the host's status, 99 when it could
// not be watched.
#include "support/meter_face.h"

#include "hostkit/unix_time.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kFindTimeoutMs = 30000;
constexpr DWORD kPollSleepMs = 1;
constexpr int kWatchFailed = 99;
constexpr char kMeterClass[] = "WindowClass_1";

struct Search {
    DWORD process;
    HWND found;
};

BOOL CALLBACK MatchMeter(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char name[32] = {};
    GetClassNameA(window, name, sizeof name);
    if (process != search->process || lstrcmpA(name, kMeterClass) != 0 || !IsWindowVisible(window))
        return TRUE;
    search->found = window;
    return FALSE;
}

std::wstring Quoted(const wchar_t* arg) {
    return std::wstring(L"\"") + arg + L"\"";
}

bool Lit(COLORREF colour) {
    return colour == SegmentColour(Scheme::Green, 1, true) ||
           colour == SegmentColour(Scheme::Yellow, 1, true);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputs("usage: meter_watch LOG VUHOST [ARGS...]\n", stderr);
        return kWatchFailed;
    }
    FILE* log = _wfopen(argv[1], L"w");
    if (!log) {
        std::fputs("meter_watch: cannot write the log\n", stderr);
        return kWatchFailed;
    }
    std::wstring command = Quoted(argv[2]);
    for (int i = 3; i < argc; ++i)
        command += L" " + Quoted(argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION host{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &host)) {
        std::fprintf(stderr, "meter_watch: cannot start the host (error %lu)\n", GetLastError());
        return kWatchFailed;
    }
    // The window shows before its controls are made.
    Search search{host.dwProcessId, nullptr};
    HWND control = nullptr;
    const DWORD findStart = GetTickCount();
    while (!control && WaitForSingleObject(host.hProcess, 10) == WAIT_TIMEOUT &&
           GetTickCount() - findStart < kFindTimeoutMs) {
        search.found = nullptr;
        EnumWindows(MatchMeter, reinterpret_cast<LPARAM>(&search));
        control = search.found ? GetDlgItem(search.found, TopRowControl(1)) : nullptr;
    }
    RECT segment{};
    if (!control || !GetWindowRect(control, &segment)) {
        std::fputs("meter_watch: the host showed no meter\n", stderr);
        TerminateProcess(host.hProcess, kWatchFailed);
        return kWatchFailed;
    }
    const int x = (segment.left + segment.right) / 2;
    const int y = (segment.top + segment.bottom) / 2;
    const HDC screen = GetDC(nullptr);
    int shown = -1;
    while (WaitForSingleObject(host.hProcess, kPollSleepMs) == WAIT_TIMEOUT) {
        const int lit = Lit(GetPixel(screen, x, y)) ? 1 : 0;
        if (lit == shown)
            continue;
        shown = lit;
        std::fprintf(log, "%.6f %d\n", UnixSecondsNow(), lit);
        std::fflush(log);
    }
    ReleaseDC(nullptr, screen);
    std::fclose(log);
    DWORD status = kWatchFailed;
    GetExitCodeProcess(host.hProcess, &status);
    CloseHandle(host.hThread);
    CloseHandle(host.hProcess);
    return static_cast<int>(status);
}
