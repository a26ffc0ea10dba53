/*
 * Reads the system's UTC clock in 100 ns units, then shifts and scales it to seconds since 1970.
 */
#include "unix_time.h"

#include <windows.h>

namespace {

using PreciseTimeFunction = void(WINAPI*)(LPFILETIME);

} // namespace

double UnixSecondsNow() {
    // Looked up once, at run time, so the program still loads where kernel32 lacks the export.
    static const auto precise = reinterpret_cast<PreciseTimeFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    FILETIME now;
    if (precise)
        precise(&now);
    else
        GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER units;
    units.LowPart = now.dwLowDateTime;
    units.HighPart = now.dwHighDateTime;
    constexpr ULONGLONG kUnixEpochUnits = 116444736000000000ULL; // 1970 in 100 ns since 1601
    return static_cast<double>(units.QuadPart - kUnixEpochUnits) / 1e7;
}
