// The toolkit's one state, its start and its stop.
#include "toolkit.h"
#include "toolkit_state.h"

#include <commctrl.h>

#include <cassert>

namespace {

ToolkitState toolkitState; // static storage: zero-initialised before any code runs

} // namespace

ToolkitState& Toolkit() {
    return toolkitState;
}

void ResetToolkitState() {
    ToolkitState& toolkit = Toolkit();
    toolkit.heap = nullptr;
    toolkit.instance = nullptr;
    // The tables' memory is the heap's: it goes when the heap is destroyed.
    toolkit.windowTable = SlotTable{};
    toolkit.controlTable = SlotTable{};
    toolkit.imageTable = SlotTable{};
    toolkit.classTemplate = WNDCLASSA{};
    toolkit.templateBrush = LOGBRUSH{};
    toolkit.templateClassOurs = false;
    toolkit.currentWindow = nullptr;
    toolkit.controlParent = nullptr;
    toolkit.recorded = EventRecord{};
    toolkit.latest = EventRecord{};
    toolkit.latestControlId = 0;
    for (auto& slot : toolkit.knownWork)
        slot = nullptr;
    toolkit.dpiChanged = nullptr;
    toolkit.staticProc = nullptr;
}

bool StartToolkit(HANDLE heap, HINSTANCE instance) {
    ToolkitState& toolkit = Toolkit();
    // A start after a stop (or the first) begins from nothing; a start that
    // completes an earlier one that ran out of memory keeps what that made.
    if (!toolkit.heap)
        ResetToolkitState();
    assert((!toolkit.heap || toolkit.heap == heap) &&
           "a start completed with another heap than it began with: the tables would mix heaps");
    toolkit.heap = heap;
    toolkit.instance = instance;
    InitCommonControls();
    // Creates only what is missing, so a start-up that ran out of memory can
    // be completed later without disturbing what already exists.
    const bool controls = CreateControlTable();
    const bool images = CreateImageTable();
    bool windows = toolkit.windowTable.entries != nullptr;
    if (!windows) {
        windows = CreateSlotTable(toolkit.windowTable, kInitialWindowSlots, sizeof(WindowEntry),
                                  kWindowSlotGrowth);
        if (windows)
            FillClassTemplate();
    }
    // The system may have been out of objects when an earlier start asked.
    if (windows)
        EnsureTemplateClass();
    return windows && controls && images;
}

void StopToolkit() {
    ToolkitState& toolkit = Toolkit();
    ReleaseImageSlots();
    if (toolkit.templateClassOurs)
        UnregisterClassA(kTemplateClassName, toolkit.instance);
    ResetToolkitState();
}
