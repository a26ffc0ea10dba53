// The plug-in's entry points as a host binds them: undecorated names at fixed
// ordinals, each stdcall, popping its arguments' bytes on return.
// TarvikVUMeter.def lays the DLL's export table out; the demo host's loader,
// the test fixture and the export check all read it from here, so a name, an
// ordinal or an argument size is written once.
#pragma once

struct PluginExportEntry {
    const char* name;
    int ordinal;
    int argumentBytes; // what the function pops, as in its decorated name
};

// Indexes into kExportTable, in ordinal order.
enum PluginExportIndex : int {
    kCloseQLXDLL,
    kDLLEntryPoint,
    kInitQLXDLL,
    kShowDLLQLXWindow,
    kStartVisualProzess,
    kStopVisualProzess,
    kUpdateSpecValues,
    kPluginExportCount
};

constexpr PluginExportEntry kExportTable[kPluginExportCount] = {
    {"CloseQLXDLL", 1, 0},      {"DLLEntryPoint", 2, 12},     {"InitQLXDLL", 3, 8},
    {"ShowDLLQLXWindow", 4, 8}, {"StartVisualProzess", 5, 0}, {"StopVisualProzess", 6, 0},
    {"UpdateSpecValues", 7, 8},
};

constexpr bool OrdinalsFollowIndexes() {
    for (int i = 0; i < kPluginExportCount; ++i)
        if (kExportTable[i].ordinal != i + 1)
            return false;
    return true;
}
static_assert(OrdinalsFollowIndexes(), "kExportTable's rows must stay in ordinal order, from 1");
