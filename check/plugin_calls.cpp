#include "plugin_calls.h"

#include "child_side.h"
#include "import_watch.h"

#include <cassert>

// LONG CountedStdcall(FARPROC function, const LONG* args, int count, DWORD* popped)
// Pushes args[count - 1] .. args[0], calls, stores how far the stack pointer
// came back up in *popped; ebx (callee-saved) holds it from before the call,
// and the frame pointer restores the stack whatever the callee did with it.
extern "C" LONG __cdecl CountedStdcall(FARPROC, const LONG*, int, DWORD*);
asm(R"(
    .text
    .globl _CountedStdcall
_CountedStdcall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
0:  jecxz 1f
    pushl -4(%esi,%ecx,4)
    loop 0b
1:  movl %esp, %ebx
    call *8(%ebp)
    movl %esp, %ecx
    subl %ebx, %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    leal -8(%ebp), %esp
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

double NowMs() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

LONG WordOf(const void* pointer) {
    return static_cast<LONG>(reinterpret_cast<ULONG_PTR>(pointer));
}

bool LoadPlugin(const std::wstring& path, LoadedPlugin& plugin, DWORD& error) {
    EnterExport("DllMain (DLL_PROCESS_ATTACH)", true);
    plugin.module = LoadLibraryW(path.c_str());
    error = plugin.module ? 0 : GetLastError();
    LeaveExport("DllMain (DLL_PROCESS_ATTACH)", true);
    if (!plugin.module)
        return false;
    NotePluginImage(plugin.module);
    WatchPluginImports(plugin.module);
    for (int i = 0; i < kPluginExportCount; ++i)
        plugin.entry[i] = GetProcAddress(plugin.module, kExportTable[i].name);
    return true;
}

void UnloadPlugin(LoadedPlugin& plugin) {
    if (!plugin.module)
        return;
    // A thread of the plug-in's that has not yet begun, or faults soon,
    // does so while the library is there, on every run alike.
    SettlePluginThreads();
    EnterExport("DllMain (DLL_PROCESS_DETACH)", false);
    FreeLibrary(plugin.module);
    LeaveExport("DllMain (DLL_PROCESS_DETACH)", false);
    plugin = LoadedPlugin{};
}

std::string MissingEntries(const LoadedPlugin& plugin) {
    std::string missing;
    for (int i = 0; i < kPluginExportCount; ++i)
        if (!plugin.entry[i])
            missing += (missing.empty() ? "" : ", ") + std::string(kExportTable[i].name);
    return missing;
}

CallOutcome CallEntry(const LoadedPlugin& plugin, int index, const LONG* args, bool announce) {
    assert(plugin.entry[index] && "a check calls only entry points the library has");
    const PluginExportEntry& entry = kExportTable[index];
    CallOutcome outcome;
    const double start = NowMs();
    EnterExport(entry.name, announce);
    outcome.value = CountedStdcall(plugin.entry[index], args, entry.argumentBytes / 4,
                                   &outcome.popped);
    LeaveExport(entry.name, announce);
    outcome.milliseconds = NowMs() - start;
    outcome.returned = true;
    return outcome;
}

namespace {

// Lives as long as the longer of the caller's wait and the call.
struct BoundedCall {
    const LoadedPlugin* plugin;
    int index;
    LONG args[4];
    CallOutcome outcome;
};

DWORD WINAPI RunBoundedCall(void* context) {
    auto* call = static_cast<BoundedCall*>(context);
    call->outcome = CallEntry(*call->plugin, call->index, call->args);
    return 0;
}

} // namespace

CallOutcome CallEntryWithin(const LoadedPlugin& plugin, int index, const LONG* args,
                            DWORD boundMs) {
    // Leaked when the call never returns: the hung thread still writes into it.
    auto* call = new BoundedCall{&plugin, index, {}, {}};
    for (int i = 0; i < kExportTable[index].argumentBytes / 4; ++i)
        call->args[i] = args[i];
    HANDLE thread = CreateThread(nullptr, 0, RunBoundedCall, call, 0, nullptr);
    if (!thread) {
        delete call;
        return {};
    }
    const bool ended = WaitForSingleObject(thread, boundMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (!ended)
        return {};
    const CallOutcome outcome = call->outcome;
    delete call;
    return outcome;
}
