// What several checks do the same way: load the plug-in for a check, the
// host's records, reading a text the plug-in left in one, and showing the
// meter and closing it again as a host does.
#pragma once

#include "check_bounds.h"
#include "check_table.h"
#include "child_side.h"
#include "meter_host.h"
#include "plugin_calls.h"

#include "hostkit/guarded_bytes.h"
#include "plugin/export_table.h"

#include <initializer_list>
#include <string>

// The records a host owns, zeroed and placed so that each ends where readable
// memory ends: a plug-in that writes past one faults inside that call.
struct HostRecords {
    GuardedBytes infoRecord{kPluginInfoWords * kWordBytes};
    GuardedBytes settingsRecord{kPluginSettingsWords * kWordBytes};
    LONG* info = infoRecord.Words();
    LONG* settings = settingsRecord.Words();
    LONG args[2] = {WordOf(info), WordOf(settings)};
};

// Loads the plug-in with all seven entry points; otherwise `skipped` says
// why and the check is skipped (dllmain and exports name the fault).
bool LoadForCheck(const CheckContext& context, PluginLibrary& plugin, Finding& skipped);

// InitQLXDLL on this thread, as a host does before showing the meter.
CallOutcome InitPlugin(const PluginLibrary& plugin, HostRecords& records);
// LoadForCheck, then InitPlugin.
bool LoadAndInit(const CheckContext& context, PluginLibrary& plugin, HostRecords& records,
                 Finding& skipped);

// Starts ShowDLLQLXWindow on `meter`: its window once the loop serves it,
// nullptr when it showed none or did not stay in its loop.
HWND StartMeter(const PluginLibrary& plugin, MeterThread& meter);
constexpr char kNoMeterLoop[] = "ShowDLLQLXWindow showed no window or did not stay in its loop";
// A close request as a host makes it (WM_CLOSE); true once the call returned.
bool CloseMeter(MeterThread& meter, HWND window);
// The reason when a close request did not end the loop within its bound.
std::string NotClosed();

// The plug-in loaded and initialised, and its meter up on a host thread.
struct ShownMeter {
    PluginLibrary plugin;
    HostRecords records;
    MeterThread meter;
    HWND window = nullptr;
};
// LoadAndInit, then StartMeter; false with `skipped` saying why otherwise.
bool ShowMeter(const CheckContext& context, ShownMeter& shown, Finding& skipped);

// While the meter is up, as a host meters: StartVisualProzess, an update
// with each level, StopVisualProzess. `announce` as for CallEntry.
void MeterLevels(const PluginLibrary& plugin, std::initializer_list<LONG> levels,
                 bool announce = true);

// How a host ends a session once the meter's loop has returned:
// CloseQLXDLL, then its thread ends (and the meter window with it), then
// the unload.
void EndSession(PluginLibrary& plugin, MeterThread& meter);

// A NUL-terminated single-byte text at `address`, read only where memory is
// readable and up to kMaxTextBytes; false if there is none.
bool ReadTextAt(LONG address, std::string& text);

// Starts ShowDLLQLXWindow on `meter`, waits for its window and asks it to
// close as a host does (WM_CLOSE); true once the call has returned. False
// with the reason otherwise.
bool ShowAndClose(const PluginLibrary& plugin, MeterThread& meter, std::string& why,
                  HWND* shown = nullptr);
// The reason a check is skipped when the meter is no tool it can use.
Finding SkipForShow(const std::string& why);

// The level record UpdateSpecValues takes.
struct SpecValues {
    LONG words[2] = {0, 0};
    LONG args[2] = {WordOf(words), 0};
    explicit SpecValues(LONG level) { words[kSpecValuesLevelWord] = level; }
};

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
