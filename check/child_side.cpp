/*
 * Reports what happens in the checking process as lines of text on standard output, and ends the
 * process with a result line. StartChildSide must run before the rest, because it makes the lock
 * that ReportLine takes and the thread slot that EnterExport fills. EnterExport and LeaveExport
 * stand around each call into the plug-in, and the fault filter reads what they stored to say
 * which export was running in a crash. The filter and a normal result both leave through
 * ReportResultAndEnd.
 */
#include "child_side.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace {

struct ChildSide {
    CRITICAL_SECTION writing;
    DWORD exportSlot = TLS_OUT_OF_INDEXES; // per thread: the export it is inside
    // Any thread's: for a fault on a thread of the plug-in's own.
    std::atomic<const char*> lastEntered{nullptr};
    std::atomic<int> callsRunning{0};
};
ChildSide child;

// Null for a code not listed here; DescribeException then prints the bare number.
const char* ExceptionName(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "integer division by zero";
    case EXCEPTION_BREAKPOINT:
        return "breakpoint";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "misaligned access";
    case EXCEPTION_IN_PAGE_ERROR:
        return "page not readable";
    default:
        return nullptr;
    }
}

// "TarvikVUMeter.dll+0x1a2b", or the bare address outside any module.
std::string PlaceOf(const void* address) {
    char text[MAX_PATH + 32];
    HMODULE module = nullptr;
    // The flag for an unchanged count matters: without it, each lookup would add a reference to
    // the module and keep it loaded.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const char*>(address), &module)) {
        char path[MAX_PATH] = "";
        GetModuleFileNameA(module, path, MAX_PATH);
        const char* name = path;
        for (const char* c = path; *c; ++c)
            if (*c == '\\' || *c == '/')
                name = c + 1;
        // An offset from the module's start stays the same wherever the module is loaded, unlike
        // the address itself.
        std::snprintf(text, sizeof text, "%s+0x%lx", name,
                      static_cast<unsigned long>(static_cast<const char*>(address) -
                                                 reinterpret_cast<const char*>(module)));
    } else {
        std::snprintf(text, sizeof text, "0x%08lx",
                      static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(address)));
    }
    return text;
}

std::string DescribeException(const EXCEPTION_RECORD& record) {
    char text[160];
    const char* name = ExceptionName(record.ExceptionCode);
    // For this exception the first value tells the kind of access (0 read, 1 write, 8 execute) and
    // the second the address. A read through a null pointer gives "access violation reading
    // 0x00000000 at" and the place.
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const ULONG_PTR kind = record.ExceptionInformation[0];
        std::snprintf(text, sizeof text, "%s %s 0x%08lx", name,
                      kind == 0 ? "reading" : kind == 8 ? "executing" : "writing",
                      static_cast<unsigned long>(record.ExceptionInformation[1]));
    } else if (name) {
        std::snprintf(text, sizeof text, "%s", name);
    } else {
        std::snprintf(text, sizeof text, "exception 0x%08lx",
                      static_cast<unsigned long>(record.ExceptionCode));
    }
    return std::string(text) + " at " + PlaceOf(record.ExceptionAddress);
}

LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* fault) {
    const auto* running = static_cast<const char*>(TlsGetValue(child.exportSlot));
    const std::string what = DescribeException(*fault->ExceptionRecord);
    if (running)
        ReportResultAndEnd("CRASH", std::string(running) + " crashed: " + what);
    // This thread is in no export, so the last one entered is named only if some call is still
    // running; otherwise the name would be out of date.
    const char* elsewhere = child.callsRunning > 0 ? child.lastEntered.load() : nullptr;
    ReportResultAndEnd("CRASH", elsewhere ? "a thread of the plug-in's own crashed while " +
                                                std::string(elsewhere) + " ran: " + what
                                          : "crashed outside any call into it (on a thread of "
                                            "its own or in its window procedure): " +
                                                what);
}

// Every exception passes here first: a plug-in that put its own last-chance
// filter in place (or none) gets ours back before the fault reaches it.
LONG WINAPI KeepFaultFilter(EXCEPTION_POINTERS*) {
    SetUnhandledExceptionFilter(OnUnhandledFault);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void StartChildSide() {
    InitializeCriticalSection(&child.writing);
    child.exportSlot = TlsAlloc();
    SetUnhandledExceptionFilter(OnUnhandledFault);
    AddVectoredExceptionHandler(TRUE, KeepFaultFilter);
    // No message box for a fault the plug-in causes: the filter reports it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

// Line and line end go out in one write under the lock, so lines from several threads do not mix.
void ReportLine(const std::string& line) {
    const std::string whole = line + "\n";
    EnterCriticalSection(&child.writing);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), whole.data(), static_cast<DWORD>(whole.size()),
              &written, nullptr);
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
    // Ends the process without running any DLL's detach code, so the plug-in cannot hang or fault
    // after its result. The exit code is 0 for every verdict, which is carried by the line alone.
    TerminateProcess(GetCurrentProcess(), 0);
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
