// Ending the run: one line on stderr and an exit status, by TerminateProcess,
// since a plug-in thread stuck inside the loader or a lock it holds would
// hang an orderly exit, and without a debugger.
#include "guard_parts.h"
#include "plugin_guard.h"

#include "hostkit/wide_text.h"

void EndRun(const std::string& line, int status) {
    WriteTerminal(STD_ERROR_HANDLE, "vuhost: " + line + "\n");
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status)); // not reached
}

void EndForPlugin(const std::string& line) {
    EndRun(line, kExitPluginFailed);
}
