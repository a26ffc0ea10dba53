// The seven entry points the host calls. Each returns its fixed value: the
// host reads no failure from any of them.
#include "host_records.h"
#include "module.h"

#include "meter/segment_meter.h"
#include "window/meter_window.h"

// Exported undecorated and by ordinal through TarvikVUMeter.def.
#define PLUGIN_EXPORT extern "C"

namespace {

// Word 0 is written without being read; every text word gets a fresh copy,
// releasing the copy an earlier call stored there.
void StorePluginInfo(LONG* info) {
    info[0] = kPluginInfoWord0;
    for (int word = kFirstTextWord; word <= kLastTextWord; ++word) {
        if (info[word]) {
            ReleaseHostText(reinterpret_cast<void*>(info[word]));
            info[word] = 0;
        }
        // Out of memory leaves the word 0, never a pointer to nothing.
        info[word] = reinterpret_cast<LONG>(NewHostText(kPluginInfoTexts[word - kFirstTextWord]));
    }
}

} // namespace

// The host's own call. The library stays mapped whatever it says, so a detach
// while the meter's loop runs is not carried out: that thread is inside the
// library's code and state, and a teardown would pull both out from under it.
// The loader's detach (FreeLibrary) or a later call does it once the loop ended.
PLUGIN_EXPORT LONG WINAPI DLLEntryPoint(HINSTANCE, DWORD reason, LPVOID reserved) {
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
PLUGIN_EXPORT LONG WINAPI InitQLXDLL(LONG* info, LONG* settings) {
    CompleteModuleStartup();
    if (info)
        StorePluginInfo(info);
    if (settings) {
        settings[0] = kSettingsWord0;
        settings[kSettingsSegmentCountWord] = kSegmentCount;
        SetSegmentCount(settings[kSettingsSegmentCountWord]);
    } else {
        SetSegmentCount(kSegmentCount);
    }
    ReloadSkin();
    return 1;
}

PLUGIN_EXPORT LONG WINAPI ShowDLLQLXWindow(LONG x, LONG y) {
    ShowMeterWindow(x, y);
    return 0;
}

PLUGIN_EXPORT LONG WINAPI StartVisualProzess() {
    return 1;
}

PLUGIN_EXPORT LONG WINAPI UpdateSpecValues(const LONG* specValues, const char* /*text: unused*/) {
    if (specValues)
        DeliverMeterLevel(specValues[kSpecValuesLevelWord]);
    return 0;
}

PLUGIN_EXPORT LONG WINAPI StopVisualProzess() {
    DeliverMeterLevel(0);
    return 1;
}

PLUGIN_EXPORT LONG WINAPI CloseQLXDLL() {
    ReleaseBackgroundBrush();
    return 1;
}
