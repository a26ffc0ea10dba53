/*
 * Gives the checks their shared steps for taking a plug-in through a session: load, initialise,
 * show the meter, send levels, close and unload. The steps build on each other, and each of the
 * loading and showing helpers stops at the first that fails, leaving the reason in `skipped` or
 * `why`. Waits are bounded by the figures in check_bounds.h, so a hanging loop becomes a reason
 * and not a hang here.
 */
#include "check_support.h"

#include <cstdarg>
#include <cstdio>

bool LoadForCheck(const CheckContext& context, PluginLibrary& plugin, Finding& skipped) {
    DWORD error = 0;
    if (!LoadPlugin(context.plugin, plugin, error)) {
        skipped = Skip(Printf("the plug-in does not load (error %lu; see dllmain)",
                              static_cast<unsigned long>(error)));
        return false;
    }
    std::string missing;
    // Joins the names with commas, the first without one, so the reason lists every missing entry
    // at once.
    for (const char* name : MissingEntries(plugin))
        missing += (missing.empty() ? "" : ", ") + std::string(name);
    if (!missing.empty()) {
        skipped = Skip("the plug-in lacks " + missing + " (see exports)");
        return false;
    }
    return true;
}

CallOutcome InitPlugin(const PluginLibrary& plugin, HostRecords& records) {
    return CallEntry(plugin, kInitQLXDLL, records.args);
}

bool LoadAndInit(const CheckContext& context, PluginLibrary& plugin, HostRecords& records,
                 Finding& skipped) {
    if (!LoadForCheck(context, plugin, skipped))
        return false;
    // The outcome is not looked at: true from here means loaded with all entries, not that
    // InitQLXDLL succeeded.
    InitPlugin(plugin, records);
    return true;
}

HWND StartMeter(const PluginLibrary& plugin, MeterThread& meter) {
    if (!meter.Start(plugin, 100, 100))
        return nullptr;
    const HWND window = meter.WaitForWindow(kWindowAppearsMs);
    // A window alone is not enough: if the call has already returned, no loop serves it, so the
    // caller gets nullptr.
    return meter.Returned() ? nullptr : window;
}

bool CloseMeter(MeterThread& meter, HWND window) {
    PostMessageA(window, WM_CLOSE, 0, 0);
    return meter.WaitForReturn(kLoopEndsMs);
}

std::string NotClosed() {
    return Printf("ShowDLLQLXWindow did not return within %lu ms of a close request",
                  static_cast<unsigned long>(kLoopEndsMs));
}

bool ShowMeter(const CheckContext& context, ShownMeter& shown, Finding& skipped) {
    if (!LoadAndInit(context, shown.plugin, shown.records, skipped))
        return false;
    shown.window = StartMeter(shown.plugin, shown.meter);
    if (!shown.window)
        skipped = SkipForShow(kNoMeterLoop);
    return shown.window != nullptr;
}

void MeterLevels(const PluginLibrary& plugin, std::initializer_list<LONG> levels, bool announce) {
    CallEntry(plugin, kStartVisualProzess, nullptr, announce);
    for (const LONG level : levels) {
        // args holds the address of this object's own words, so each level gets a fresh record
        // that lives until its call is back.
        const SpecValues spec(level);
        CallEntry(plugin, kUpdateSpecValues, spec.args, announce);
    }
    CallEntry(plugin, kStopVisualProzess, nullptr, announce);
}

// The order matters: the meter's thread may run plug-in code, so it is finished before the library
// is unloaded.
void EndSession(PluginLibrary& plugin, MeterThread& meter) {
    CallEntry(plugin, kCloseQLXDLL, nullptr);
    meter.Finish(kLoopEndsMs);
    UnloadPlugin(plugin);
}

bool ReadTextAt(LONG address, std::string& text) {
    text.clear();
    // An address from 0x80000000 up is a negative LONG; going through DWORD keeps it from being
    // sign-extended where pointers are wider.
    auto* at = reinterpret_cast<const char*>(static_cast<ULONG_PTR>(static_cast<DWORD>(address)));
    // Goes region by region, asking before each whether it can be read. The bound is inclusive
    // because a text of exactly kMaxTextBytes may have its NUL at the start of the next region;
    // one more byte of text gives false.
    while (text.size() <= kMaxTextBytes) {
        MEMORY_BASIC_INFORMATION region{};
        if (!VirtualQuery(at, &region, sizeof region) || region.State != MEM_COMMIT ||
            (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) ||
            !(region.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE)))
            return false;
        const char* end = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        for (; at < end; ++at) {
            if (!*at)
                return true;
            if (text.size() == kMaxTextBytes)
                return false;
            text += *at;
        }
    }
    return false;
}

bool ShowAndClose(const PluginLibrary& plugin, MeterThread& meter, std::string& why, HWND* shown) {
    if (!meter.Start(plugin, 100, 100)) {
        why = "no thread could be started for it";
        return false;
    }
    const HWND window = meter.WaitForWindow(kWindowAppearsMs);
    if (shown)
        *shown = window;
    if (!window) {
        why = meter.Returned() ? "ShowDLLQLXWindow returned without showing a window"
                               : Printf("ShowDLLQLXWindow showed no window within %lu ms",
                                        static_cast<unsigned long>(kWindowAppearsMs));
        return false;
    }
    // A loop that ended by itself after showing its window passes here without a close request,
    // whereas StartMeter treats it as no meter.
    if (meter.Returned())
        return true;
    if (!CloseMeter(meter, window)) {
        why = NotClosed();
        return false;
    }
    return true;
}

Finding SkipForShow(const std::string& why) {
    return Skip("the meter cannot be shown and closed: " + why + " (see show_loop)");
}

std::string Printf(const char* format, ...) {
    // Longer results are cut to 511 characters and the NUL.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
