#include "child_side.h"

#include "check_bounds.h"

#include "hostkit/fault_text.h"
#include "hostkit/plugin_image.h"
#include "hostkit/process_counts.h"
#include "hostkit/wide_text.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>

namespace {

struct ChildSide {
    CRITICAL_SECTION writing;
    HANDLE report = INVALID_HANDLE_VALUE; // the pipe to the parent
    ReportSink sink = nullptr;            // in vucheck's own process instead
    void* sinkContext = nullptr;
    DWORD exportSlot = TLS_OUT_OF_INDEXES; // per thread: the export it is inside
    // Any thread's: for a fault on a thread of the plug-in's own.
    std::atomic<const char*> lastEntered{nullptr};
    std::atomic<int> callsRunning{0};
    // The plug-in's image as last loaded, kept past FreeLibrary.
    AddressRange image;
    char imageName[MAX_PATH * 3] = "";
    std::vector<BornThread> born; // under `writing`
    std::atomic<bool> started{false};
};
ChildSide child;

// Whether `address` lies in this program's own image: a thread that starts
// there is vucheck's, not the plug-in's.
bool InOwnImage(const void* address) {
    const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const auto* at = static_cast<const BYTE*>(address);
    return at >= base && at < base + headers->OptionalHeader.SizeOfImage;
}

// Every new thread of the process passes here before its start routine runs.
void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH || !child.started)
        return;
    const void* start = ThreadStartAddress(GetCurrentThread());
    // A thread may first run after the call that started it has returned.
    if (InOwnImage(start) || (child.callsRunning <= 0 && !InPluginImage(start)))
        return;
    EnterCriticalSection(&child.writing);
    bool known = false;
    for (const BornThread& born : child.born)
        known = known || born.id == GetCurrentThreadId();
    if (!known)
        child.born.push_back({GetCurrentThreadId(), child.lastEntered.load(), start});
    LeaveCriticalSection(&child.writing);
}

std::string DescribeException(const EXCEPTION_RECORD& record) {
    return FaultText(record) + " at " + PlaceOf(record.ExceptionAddress);
}

// Where a fault outside the plug-in's code (in a system DLL it called) came
// from: the nearest word on the faulting thread's stack that points into the
// plug-in's image, most likely the return address of its call.
std::string PluginCallerOnStack(const CONTEXT& context) {
    const ULONG_PTR caller = StackWordIn(context.Esp, child.image);
    return caller ? ", called from " + PlaceOf(reinterpret_cast<const void*>(caller)) : "";
}

LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* fault) {
    const auto* running = static_cast<const char*>(TlsGetValue(child.exportSlot));
    std::string what = DescribeException(*fault->ExceptionRecord);
    if (!InPluginImage(fault->ExceptionRecord->ExceptionAddress))
        what += PluginCallerOnStack(*fault->ContextRecord);
    if (running)
        ReportResultAndEnd("CRASH", std::string(running) + " crashed: " + what);
    const std::string birth = BirthOf(GetCurrentThreadId());
    const char* elsewhere = child.callsRunning > 0 ? child.lastEntered.load() : nullptr;
    const std::string thread = birth.empty() ? "a thread of the plug-in's own"
                                             : "a thread of the plug-in's own (" + birth + ")";
    if (elsewhere)
        ReportResultAndEnd("CRASH", thread + " crashed while " + std::string(elsewhere) +
                                        " ran: " + what);
    if (!birth.empty())
        ReportResultAndEnd("CRASH", thread + " crashed: " + what);
    ReportResultAndEnd("CRASH", "crashed outside any call into it (on a thread of its own or in "
                                "its window procedure): " + what);
}

// Every exception passes here first: a plug-in that put its own last-chance
// filter in place (or none) gets ours back before the fault reaches it. Code
// of the plug-in's run after FreeLibrary (a window procedure, a timer) is a
// fault whoever would catch it: the system swallows some faults in window
// procedures.
LONG WINAPI KeepFaultFilter(EXCEPTION_POINTERS* fault) {
    SetUnhandledExceptionFilter(OnUnhandledFault);
    const EXCEPTION_RECORD& record = *fault->ExceptionRecord;
    HMODULE module = nullptr;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && InPluginImage(record.ExceptionAddress) &&
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(record.ExceptionAddress), &module))
    {
        const std::string birth = BirthOf(GetCurrentThreadId());
        ReportResultAndEnd("CRASH", (birth.empty() ? std::string("the plug-in's code")
                                                   : "a thread of the plug-in's own (" + birth +
                                                         ") ran the plug-in's code") +
                                        " after FreeLibrary (a window procedure, hook or thread "
                                        "left behind): " +
                                        DescribeException(record));
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void StartSide() {
    InitializeCriticalSection(&child.writing);
    child.exportSlot = TlsAlloc();
    child.started = true;
}

} // namespace

bool InPluginImage(const void* address) {
    return child.image.Holds(address);
}

void SettlePluginThreads() {
    // Every thread of the process is looked at, not only those born so far:
    // one just created may not have run its first instruction yet.
    std::vector<HANDLE> running;
    for (DWORD id : ThreadsOfProcess()) {
        HANDLE thread = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, id);
        if (!thread)
            continue;
        if (InPluginImage(ThreadStartAddress(thread)) && running.size() < MAXIMUM_WAIT_OBJECTS)
            running.push_back(thread);
        else
            CloseHandle(thread);
    }
    if (!running.empty())
        WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE,
                               kSettleMs);
    for (HANDLE thread : running)
        CloseHandle(thread);
}

namespace {

// A module's file name without its folder, in UTF-8 (names in any script).
std::string ModuleFileName(HMODULE module) {
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(module, path, MAX_PATH);
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c; ++c)
        if (*c == L'\\' || *c == L'/')
            name = c + 1;
    return Utf8Text(name);
}

} // namespace

std::string PlaceOf(const void* address) {
    char text[MAX_PATH * 3 + 48];
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module)) {
        std::snprintf(text, sizeof text, "%s+0x%lx", ModuleFileName(module).c_str(),
                      static_cast<unsigned long>(static_cast<const char*>(address) -
                                                 reinterpret_cast<const char*>(module)));
    } else if (InPluginImage(address)) {
        std::snprintf(text, sizeof text, "%s+0x%lx (after FreeLibrary)", child.imageName,
                      static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(address) -
                                                 child.image.start));
    } else {
        std::snprintf(text, sizeof text, "0x%08lx",
                      static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(address)));
    }
    return text;
}

void NotePluginImage(HMODULE module) {
    child.image.end = 0; // no reader takes the new name for the old image
    lstrcpynA(child.imageName, ModuleFileName(module).c_str(), sizeof child.imageName);
    SetToImage(child.image, module);
}

const char* CurrentExport() {
    if (!child.started)
        return nullptr;
    const auto* running = static_cast<const char*>(TlsGetValue(child.exportSlot));
    return running ? running : child.lastEntered.load();
}

void NoteThreadBirth(DWORD id, const void* start) {
    if (!child.started)
        return;
    const char* during = CurrentExport();
    EnterCriticalSection(&child.writing);
    bool known = false;
    for (BornThread& born : child.born)
        if (born.id == id) {
            born = {id, during, start};
            known = true;
        }
    if (!known)
        child.born.push_back({id, during, start});
    LeaveCriticalSection(&child.writing);
}

std::vector<BornThread> ThreadsBornInExports() {
    EnterCriticalSection(&child.writing);
    std::vector<BornThread> born = child.born;
    LeaveCriticalSection(&child.writing);
    return born;
}

std::string BirthOf(DWORD thread) {
    if (!child.started)
        return {};
    for (const BornThread& born : ThreadsBornInExports())
        if (born.id == thread)
            return "started in " + std::string(born.bornIn ? born.bornIn : "an export") +
                   ", at " + PlaceOf(born.start);
    return {};
}

void StartChildSide() {
    StartSide();
    // The report pipe: taken, then hidden from the plug-in and from any
    // process it starts.
    wchar_t value[32] = L"";
    if (GetEnvironmentVariableW(kReportHandleVariable, value, 32))
        child.report = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(wcstoul(value, nullptr, 16)));
    SetEnvironmentVariableW(kReportHandleVariable, nullptr);
    SetHandleInformation(child.report, HANDLE_FLAG_INHERIT, 0);
    SetUnhandledExceptionFilter(OnUnhandledFault);
    AddVectoredExceptionHandler(TRUE, KeepFaultFilter);
    // No message box for a fault the plug-in causes: the filter reports it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

void StartInProcessSide(ReportSink sink, void* context) {
    StartSide();
    child.sink = sink;
    child.sinkContext = context;
}

void ReportLine(const std::string& line) {
    EnterCriticalSection(&child.writing);
    if (child.sink) {
        child.sink(child.sinkContext, line);
    } else {
        const std::string whole = line + "\n";
        DWORD written = 0;
        WriteFile(child.report, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
    }
    LeaveCriticalSection(&child.writing);
}

void ReportWarning(const std::string& text) {
    ReportLine("warn " + text);
}

void ReportInfo(const std::string& text) {
    ReportLine("info " + text);
}

void ReportProgress(const std::string& text) {
    ReportLine("progress " + text);
}

void ReportResultAndEnd(const char* verdict, const std::string& reason) {
    ReportLine(std::string("result ") + verdict + (reason.empty() ? "" : " " + reason));
    TerminateProcess(GetCurrentProcess(), kChildReportedExit);
    for (;;)
        Sleep(INFINITE);
}

// Only the pointer is stored, so the name must outlive the call. It is stored before the line is
// written, and so is already known if the call faults.
void EnterExport(const char* name, bool announce) {
    TlsSetValue(child.exportSlot, const_cast<char*>(name));
    child.lastEntered = name;
    ++child.callsRunning;
    if (announce)
        ReportLine(std::string("call ") + name);
}

void LeaveExport(const char* name, bool announce) {
    // Set to null, not back to an earlier name, so a thread must not nest these pairs.
    TlsSetValue(child.exportSlot, nullptr);
    --child.callsRunning;
    if (announce)
        ReportLine(std::string("back ") + name);
}

// The program's TLS callbacks run on every thread's start, before its routine.
extern "C" {
extern const PIMAGE_TLS_CALLBACK vucheckThreadCallback;
__attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK vucheckThreadCallback =
    OnThreadEvent;
}
