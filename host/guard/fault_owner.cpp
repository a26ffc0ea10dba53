// The fault owner: a fault that neither the plug-in nor anything it called
// handled itself reaches the unhandled-exception filter, which ends the run
// naming whose it was (plugin_code.cpp), so a plug-in that uses exceptions
// internally is left to do so. The filter is process-wide and a plug-in can
// set its own or none (and with none the system's debugger comes up): a
// vectored handler, which sees every exception before anyone else, puts the
// host's back each time, and keeps the last one raised inside a call.
#include "guard_parts.h"
#include "plugin_guard.h"
#include "plugin_records.h"

#include "hostkit/fault_text.h"
#include "hostkit/wide_text.h"

namespace {

LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    if (const char* who = Culprit(record.ExceptionAddress, pointers->ContextRecord->Esp))
        EndForPlugin(std::string(who) + " crashed: " + FaultLine(record));
    // The host's own fault: ended as plainly, never by way of a debugger.
    EndRun("crashed in its own code: " + FaultLine(record), kExitFailed);
}

LONG WINAPI OnAnyException(EXCEPTION_POINTERS* pointers) {
    SetUnhandledExceptionFilter(OnUnhandledFault);
    NoteFault(*pointers->ExceptionRecord);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

// Where an access violation went, and which record it overran; where any
// other fault happened.
std::string FaultLine(const EXCEPTION_RECORD& record) {
    if (const char* access = AccessKind(record)) {
        const std::string violation = FaultText(record);
        if (const char* overrun = RecordOverrunAt(record.ExceptionInformation[1]))
            return std::string(access) + " past the end of the " + overrun +
                   " record it was handed (" + violation + ")";
        return violation;
    }
    return FaultText(record) + " at " +
           HexWord(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record.ExceptionAddress)));
}

void InstallFaultOwner() {
    // No error box for a fault on Windows either, whoever's it is.
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
    SetUnhandledExceptionFilter(OnUnhandledFault);
    AddVectoredExceptionHandler(TRUE, OnAnyException);
}
