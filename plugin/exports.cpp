// The seven entry points the host calls, as the interface's header declares
// them. Each returns its fixed value: the host reads no failure from any of
// them.
#include "info_texts.h"
#include "module.h"

#include "meter/segment_meter.h"
#include "window/meter_window.h"

// The header lays out the export table (names undecorated, at their
// ordinals) for the linker from this file.
#define QLX_DEFINE_EXPORTS
#include "qlx_plugin.h"

namespace {

// Word 0 is written without being read; every text word gets a fresh copy,
// releasing the copy an earlier call stored there.
void StorePluginInfo(QlxPluginInfo* info) {
    info->kind = QLX_INFO_KIND;
    for (int i = 0; i < QLX_TEXT_COUNT; ++i) {
        if (info->text[i]) {
            ReleaseHostText(info->text[i]);
            info->text[i] = nullptr;
        }
        // Out of memory leaves the word 0, never a pointer to nothing.
        info->text[i] = NewHostText(kPluginInfoTexts[i]);
    }
}

} // namespace

// The host's own call. The library stays mapped whatever it says, so a detach
// while the meter's loop runs is not carried out: that thread is inside the
// library's code and state, and a teardown would pull both out from under it.
// The loader's detach (FreeLibrary) or a later call does it once the loop ended.
long QLX_CALL DLLEntryPoint(void*, unsigned long reason, void* reserved) {
    if (reason == DLL_PROCESS_ATTACH)
        ModuleStartup();
    else if (reason == DLL_PROCESS_DETACH && !MeterLoopRunning())
        ModuleTeardown(reserved != nullptr);
    return 1;
}

// The loader's entry: the C runtime's own start-up calls this once it has run
// the static initialisers, so attach and detach reach the module exactly once.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH)
        ModuleStartup();
    else if (reason == DLL_PROCESS_DETACH)
        ModuleTeardown(reserved != nullptr);
    return TRUE;
}

// A null record is skipped rather than written through; the rest of the call
// still does its work.
long QLX_CALL InitQLXDLL(QlxPluginInfo* info, QlxPluginSettings* settings) {
    CompleteModuleStartup();
    if (info)
        StorePluginInfo(info);
    if (settings) {
        settings->reserved = QLX_SETTINGS_RESERVED;
        settings->segmentCount = kSegmentCount;
        SetSegmentCount(settings->segmentCount);
    } else {
        SetSegmentCount(kSegmentCount);
    }
    ReloadSkin();
    return 1;
}

long QLX_CALL ShowDLLQLXWindow(long x, long y) {
    ShowMeterWindow(x, y);
    return 0;
}

long QLX_CALL StartVisualProzess() {
    return 1;
}

long QLX_CALL UpdateSpecValues(const QlxSpecValues* specValues, const char* /*text: unused*/) {
    if (specValues)
        DeliverMeterLevel(specValues->level);
    return 0;
}

long QLX_CALL StopVisualProzess() {
    DeliverMeterLevel(0);
    return 1;
}

long QLX_CALL CloseQLXDLL() {
    ReleaseBackgroundBrush();
    return 1;
}
