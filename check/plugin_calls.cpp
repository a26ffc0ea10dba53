#include "plugin_calls.h"

#include "child_side.h"
#include "import_watch.h"

#include "hostkit/stdcall_call.h"

#include <cassert>

double NowMs() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

LONG WordOf(const void* pointer) {
    return static_cast<LONG>(reinterpret_cast<ULONG_PTR>(pointer));
}

namespace {

// LoadLibrary and FreeLibrary run the plug-in's DllMain: named as the export
// running while they do, the load announced to the parent.
class DllMainAsExport : public DllMainWatch {
  public:
    void Enter(bool loading) override { EnterExport(Name(loading), loading); }
    void Leave(bool loading) override { LeaveExport(Name(loading), loading); }

  private:
    static const char* Name(bool loading) {
        return loading ? "DllMain (DLL_PROCESS_ATTACH)" : "DllMain (DLL_PROCESS_DETACH)";
    }
};

} // namespace

bool LoadPlugin(const std::wstring& path, PluginLibrary& plugin, DWORD& error) {
    DllMainAsExport dllMain;
    if (!LoadPluginLibrary(path, plugin, error, dllMain))
        return false;
    NotePluginImage(plugin.module);
    WatchPluginImports(plugin.module);
    return true;
}

void UnloadPlugin(PluginLibrary& plugin) {
    if (!plugin.module)
        return;
    // A thread of the plug-in's that has not yet begun, or faults soon,
    // does so while the library is there, on every run alike.
    SettlePluginThreads();
    DllMainAsExport dllMain;
    UnloadPluginLibrary(plugin, dllMain);
}

CallOutcome CallEntry(const PluginLibrary& plugin, int index, const LONG* args, bool announce) {
    assert(plugin.entry[index] && "a check calls only entry points the library has");
    const PluginExportEntry& entry = kExportTable[index];
    CallOutcome outcome;
    const double start = NowMs();
    EnterExport(entry.name, announce);
    outcome.value = CallStdcallCounted(plugin.entry[index], args, entry.argumentBytes / 4,
                                   &outcome.popped);
    LeaveExport(entry.name, announce);
    outcome.milliseconds = NowMs() - start;
    outcome.returned = true;
    return outcome;
}

namespace {

// Lives as long as the longer of the caller's wait and the call.
struct BoundedCall {
    const PluginLibrary* plugin;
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

CallOutcome CallEntryWithin(const PluginLibrary& plugin, int index, const LONG* args,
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
