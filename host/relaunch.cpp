#include "relaunch.h"

#include "console.h"

#include "hostkit/exit_status.h"
#include "hostkit/wide_text.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kLatencyVariable[] = L"PULSE_LATENCY_MSEC";
constexpr char kLatencySetting[] = "PULSE_LATENCY_MSEC=200";
// Names the first host's process id, in the second host's environment only.
constexpr wchar_t kFirstHostVariable[] = L"VUHOST_FIRST_HOST";
// What /usr/bin/env exits with when the program it was to run is missing (127)
// or cannot be run (126): the second host never started.
constexpr int kEnvNotFound = 127;
constexpr int kEnvCannotRun = 126;

// Wine's own: runs a Unix program in the process's Unix environment; with
// `wait` it returns the program's exit status (255 for one a signal ended),
// or a negative NTSTATUS when it could not be run.
using UnixSpawn = int(__cdecl*)(char* const argv[], int wait);

UnixSpawn WineUnixSpawn() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
        return nullptr;
    // Through void*: FARPROC's type is no function's.
    return reinterpret_cast<UnixSpawn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "__wine_unix_spawnvp")));
}

// Set, even to nothing.
bool HasVariable(const wchar_t* name) {
    SetLastError(ERROR_SUCCESS);
    return GetEnvironmentVariableW(name, nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

std::string Variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return std::string();
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, &value[0], size));
    return Utf8Text(value);
}

std::string ExePath() {
    std::wstring exe(MAX_PATH, L'\0');
    DWORD length;
    while ((length = GetModuleFileNameW(nullptr, &exe[0], static_cast<DWORD>(exe.size()))) >=
           exe.size())
        exe.resize(exe.size() * 2);
    exe.resize(length);
    return Utf8Text(exe);
}

std::wstring InterruptEventName(DWORD firstHost) {
    return L"Local\\vuhost-interrupt-" + std::to_wstring(firstHost);
}

// The first host's: set when it passed an interrupt on.
HANDLE passedOn = nullptr;
std::atomic<bool> interruptPassed{false};

BOOL WINAPI PassInterruptOn(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // Asked twice: the default handler ends this host, and the second sees it go.
    if (interruptPassed.exchange(true))
        return FALSE;
    SetEvent(passedOn);
    return TRUE;
}

struct FirstHost {
    HANDLE process = nullptr;
    HANDLE interrupt = nullptr;
};

DWORD WINAPI FollowFirst(void* parameter) {
    const FirstHost first = *static_cast<FirstHost*>(parameter);
    delete static_cast<FirstHost*>(parameter);
    HANDLE waits[] = {first.interrupt, first.process};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
        TakePassedInterrupt();
        WaitForSingleObject(first.process, INFINITE);
    }
    // Whoever started the first host waits for it alone: nothing reads this one's status.
    TerminateProcess(GetCurrentProcess(), kExitInterrupted);
    return 0;
}

// Started from a Unix shell, not by a Windows program: then the process's
// Windows environment is the Unix one, and nothing watches it as its process.
bool StartedFromUnix() {
    PROCESS_BASIC_INFORMATION process{};
    ULONG size = 0;
    return NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &process,
                                     sizeof process, &size) == 0 &&
           process.InheritedFromUniqueProcessId == 0;
}

} // namespace

bool RunAgainWithLargerBuffer(int argc, const char* const* argv, int& status) {
    const UnixSpawn spawn = WineUnixSpawn();
    // A host started so already has the setting.
    if (!spawn || !StartedFromUnix() || HasVariable(kLatencyVariable) ||
        HasVariable(kFirstHostVariable))
        return false;
    passedOn = CreateEventW(nullptr, TRUE, FALSE, InterruptEventName(GetCurrentProcessId()).c_str());
    if (!passedOn)
        return false;
    // Wine's loader names itself in WINELOADER; else the one on the Unix PATH.
    std::string loader = Variable(L"WINELOADER");
    if (loader.empty())
        loader = "wine";
    const std::string firstHost =
        Utf8Text(kFirstHostVariable) + "=" + std::to_string(GetCurrentProcessId());
    std::vector<std::string> args = {"/usr/bin/env", kLatencySetting, firstHost, loader, ExePath()};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    std::vector<char*> pointers;
    for (std::string& arg : args)
        pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);

    SetConsoleCtrlHandler(PassInterruptOn, TRUE);
    const int spawned = spawn(pointers.data(), 1);
    if (spawned < 0 || spawned == kEnvNotFound || spawned == kEnvCannotRun) {
        // Never started: this host runs as it is, and takes its interrupts again.
        SetConsoleCtrlHandler(PassInterruptOn, FALSE);
        if (interruptPassed)
            TakePassedInterrupt();
        CloseHandle(passedOn);
        passedOn = nullptr;
        return false;
    }
    status = spawned;
    return true;
}

bool FollowFirstHost() {
    const std::string named = Variable(kFirstHostVariable);
    if (named.empty())
        return false;
    SetEnvironmentVariableW(kFirstHostVariable, nullptr); // not the plug-in's business
    const DWORD id = std::strtoul(named.c_str(), nullptr, 10);
    auto* first = new FirstHost;
    first->process = OpenProcess(SYNCHRONIZE, FALSE, id);
    first->interrupt = OpenEventW(SYNCHRONIZE, FALSE, InterruptEventName(id).c_str());
    if (!first->process || !first->interrupt)
        TerminateProcess(GetCurrentProcess(), kExitInterrupted); // the first host is gone
    const HANDLE thread = CreateThread(nullptr, 0, FollowFirst, first, 0, nullptr);
    if (!thread)
        TerminateProcess(GetCurrentProcess(), kExitFailed);
    CloseHandle(thread);
    return true;
}
