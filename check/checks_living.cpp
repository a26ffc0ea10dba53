// Level 3, living in a host's process for a while: many loads and unloads,
// threads racing with updates, window classes the host registered itself,
// and nothing of the plug-in's left running once it is unloaded.
#include "check_support.h"
#include "check_timing.h"
#include "checks.h"

#include "hostkit/process_counts.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// One host session: load, InitQLXDLL, the meter shown and closed, a few
// updates, CloseQLXDLL, unload. The reason when it could not be made.
std::string OneSession(const CheckContext& context, bool announce) {
    PluginLibrary plugin;
    DWORD error = 0;
    if (!LoadPlugin(context.plugin, plugin, error) || !MissingEntries(plugin).empty())
        return "the plug-in did not load";
    HostRecords records;
    CallEntry(plugin, kInitQLXDLL, records.args, announce);
    MeterThread meter;
    const HWND window = StartMeter(plugin, meter);
    if (!window)
        return kNoMeterLoop;
    MeterLevels(plugin, {0, 1, 2}, announce);
    if (!CloseMeter(meter, window))
        return NotClosed();
    CallEntry(plugin, kCloseQLXDLL, nullptr, announce);
    // The host's thread ends before the unload, and its windows with it.
    if (!meter.Finish(kLoopEndsMs))
        return "the meter's thread did not end once it left the plug-in";
    UnloadPlugin(plugin);
    return {};
}

struct UpdateSoak {
    const PluginLibrary* plugin;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::atomic<long> inside{0}; // calls under way, for a hang's report
    double totalMs[kUpdateThreads] = {};
    double worstMs[kUpdateThreads] = {};
    unsigned seed;
};

struct SoakThread {
    UpdateSoak* soak;
    int index;
};

// Updates without a pause until stop is set. The flag is read only between calls, so a thread that
// hangs in UpdateSpecValues never sees it. Seed plus index gives each thread its own run of
// values, and the same seed gives the same runs again.
DWORD WINAPI RunUpdates(void* context) {
    auto* self = static_cast<SoakThread*>(context);
    UpdateSoak& soak = *self->soak;
    std::minstd_rand random(soak.seed + static_cast<unsigned>(self->index));
    while (!soak.stop) {
        const SpecValues spec(static_cast<LONG>(random() % 8));
        // Raised just before the call and lowered just after it, so a call that hangs keeps it
        // raised. When the wait for the threads times out, it tells how many are still in an
        // update.
        ++soak.inside;
        const CallOutcome call = CallEntry(*soak.plugin, kUpdateSpecValues, spec.args, false);
        --soak.inside;
        ++soak.calls;
        soak.totalMs[self->index] += call.milliseconds;
        soak.worstMs[self->index] = std::max(soak.worstMs[self->index], call.milliseconds);
    }
    return 0;
}

// The answer to WM_APP is a mark: DefWindowProcA returns 0 for that message, so getting 0x5150
// back shows that the window still runs this procedure.
LRESULT CALLBACK HostClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP)
        return 0x5150;
    return DefWindowProcA(window, message, wParam, lParam);
}

// Called directly for the meter window and by EnumChildWindows for its children, with the list
// passed through the LPARAM. Names are kept once only, because a second RegisterClassA of the same
// name would fail and be taken for a class the plug-in left behind. TRUE keeps the enumeration
// going.
BOOL CALLBACK CollectClass(HWND window, LPARAM names) {
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    WNDCLASSEXA system{};
    system.cbSize = sizeof system;
    // The system's own classes (buttons, statics) are no one's to take.
    if (name[0] && !GetClassInfoExA(nullptr, name, &system)) {
        auto* list = reinterpret_cast<std::vector<std::string>*>(names);
        if (std::find(list->begin(), list->end(), name) == list->end())
            list->push_back(name);
    }
    return TRUE;
}

} // namespace

Finding CheckLoadCycles(CheckContext& context) {
    ProcessCounts warm{};
    for (int cycle = 1; cycle <= kLoadCycles; ++cycle) {
        const std::string why = OneSession(context, false);
        if (!why.empty())
            return Fail(Printf("cycle %d: ", cycle) + why);
        if (cycle == kWarmCycles)
            warm = MeasureProcessCounts();
        if (cycle % 10 == 0)
            ReportProgress(Printf("%d of %d load cycles", cycle, kLoadCycles));
    }
    const ProcessCounts after = MeasureProcessCounts();
    const int counted = kLoadCycles - kWarmCycles;
    // Noise the system makes comes and goes; a leak grows with every cycle.
    const std::string grown = DescribeGrowth(warm, after, counted / 2, kCycleHeapLeak * counted);
    if (!grown.empty())
        return Fail(Printf("over %d load/unload cycles the process grew by ", counted) + grown +
                    Printf(" (%ld heap bytes per session)",
                           (after.heapBytes - warm.heapBytes) / counted));
    const std::string some = DescribeGrowth(warm, after, 1, kCycleHeapWarn * counted);
    if (!some.empty())
        ReportWarning(Printf("over %d cycles the process grew by ", counted) + some +
                      Printf(": %ld heap bytes per session, less than the %ld that fail",
                             (after.heapBytes - warm.heapBytes) / counted, kCycleHeapLeak));
    if (warm.gdiObjects < 0 || warm.handles < 0)
        ReportWarning("this system does not count a process's GDI objects or handles (Wine does "
                      "not): a leak of those goes unseen here (-1 below)");
    ReportInfo(Printf("%d cycles: %ld GDI objects, %ld USER objects, %ld handles, %ld heap bytes "
                      "after, against %ld, %ld, %ld, %ld after cycle %d",
                      kLoadCycles, after.gdiObjects, after.userObjects, after.handles,
                      after.heapBytes, warm.gdiObjects, warm.userObjects, warm.handles,
                      warm.heapBytes, kWarmCycles));
    return Pass();
}

Finding CheckUpdateThreads(CheckContext& context) {
    ShownMeter shown;
    Finding skipped;
    if (!ShowMeter(context, shown, skipped))
        return skipped;
    UpdateSoak soak;
    soak.plugin = &shown.plugin;
    soak.seed = context.seed;
    SoakThread threads[kUpdateThreads];
    HANDLE handles[kUpdateThreads];
    for (int i = 0; i < kUpdateThreads; ++i) {
        threads[i] = {&soak, i};
        handles[i] = CreateThread(nullptr, 0, RunUpdates, &threads[i], 0, nullptr);
    }
    const double start = NowMs();
    for (DWORD second = 1; second <= kUpdateSoakMs / 1000; ++second) {
        WaitUntil([&] { return NowMs() - start >= second * 1000.0; }, 2000);
        ReportProgress(Printf("%lu of %lu s, %ld updates", static_cast<unsigned long>(second),
                              static_cast<unsigned long>(kUpdateSoakMs / 1000), soak.calls.load()));
    }
    soak.stop = true;
    if (WaitForMultipleObjects(kUpdateThreads, handles, TRUE, kUpdateBoundMs) != WAIT_OBJECT_0)
        return Fail(Printf("%ld of %d threads updating for %lu s were still inside "
                           "UpdateSpecValues %lu ms after they were told to stop",
                           soak.inside.load(), kUpdateThreads,
                           static_cast<unsigned long>(kUpdateSoakMs / 1000),
                           static_cast<unsigned long>(kUpdateBoundMs)));
    double total = 0, worst = 0;
    for (int i = 0; i < kUpdateThreads; ++i) {
        CloseHandle(handles[i]);
        total += soak.totalMs[i];
        worst = std::max(worst, soak.worstMs[i]);
    }
    const long calls = soak.calls.load();
    ReportInfo(Printf("%ld updates from %d threads in %lu s: mean %.3f ms, worst %.1f ms", calls,
                      kUpdateThreads, static_cast<unsigned long>(kUpdateSoakMs / 1000),
                      calls ? total / static_cast<double>(calls) : 0.0, worst));
    if (worst > kUpdateBoundMs)
        ReportWarning(Printf("the worst update took %.0f ms", worst));
    if (!CloseMeter(shown.meter, shown.window))
        return Fail(Printf("after %d threads had updated it, the meter's loop did not end on a "
                           "close request",
                           kUpdateThreads));
    EndSession(shown.plugin, shown.meter);
    return Pass();
}

Finding CheckHostClasses(CheckContext& context) {
    // Which classes the plug-in's windows have: learnt from one session.
    std::vector<std::string> names;
    {
        ShownMeter shown;
        Finding skipped;
        if (!ShowMeter(context, shown, skipped))
            return skipped;
        CollectClass(shown.window, reinterpret_cast<LPARAM>(&names));
        EnumChildWindows(shown.window, CollectClass, reinterpret_cast<LPARAM>(&names));
        if (!CloseMeter(shown.meter, shown.window))
            return SkipForShow("ShowDLLQLXWindow did not end on a close request");
        EndSession(shown.plugin, shown.meter);
    }
    if (names.empty())
        return Skip("the meter window's classes are all the system's");
    // The host's own classes of those names, with a window of each.
    const HINSTANCE host = GetModuleHandleA(nullptr);
    const HBRUSH hostBrush = CreateSolidBrush(RGB(10, 20, 30));
    std::vector<HWND> hostWindows;
    for (const std::string& name : names) {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = HostClassProc;
        windowClass.hInstance = host;
        windowClass.hbrBackground = hostBrush;
        windowClass.lpszClassName = name.c_str();
        if (!RegisterClassA(&windowClass))
            return Fail("the plug-in's class \"" + name + "\" was still registered after "
                        "FreeLibrary (a host could not register its own)");
        hostWindows.push_back(CreateWindowExA(0, name.c_str(), "host", WS_POPUP, 0, 0, 10, 10,
                                              nullptr, nullptr, host, nullptr));
    }
    PluginLibrary plugin;
    HostRecords records;
    Finding skipped;
    if (!LoadAndInit(context, plugin, records, skipped))
        return skipped;
    {
        MeterThread meter;
        meter.Start(plugin, 100, 100);
        // It may refuse at once or show a window of other classes.
        WaitUntil([&] { return meter.Returned() || VisibleWindowOf(meter.ThreadId()); },
                  kWindowAppearsMs);
        if (const HWND window = VisibleWindowOf(meter.ThreadId()); window && !meter.Returned())
            PostMessageA(window, WM_CLOSE, 0, 0);
        if (!meter.WaitForReturn(kLoopEndsMs))
            return Fail("with the host's classes of its names registered, ShowDLLQLXWindow "
                        "neither returned nor ended on a close request");
        EndSession(plugin, meter);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        WNDCLASSA now{};
        if (!GetClassInfoA(host, name.c_str(), &now))
            return Fail("the host's class \"" + name + "\" was unregistered by the plug-in");
        if (now.lpfnWndProc != HostClassProc || now.hbrBackground != hostBrush)
            return Fail("the host's class \"" + name + "\" was changed by the plug-in");
        if (!IsWindow(hostWindows[i]) ||
            SendMessageA(hostWindows[i], WM_APP, 0, 0) != 0x5150)
            return Fail("the host's window of class \"" + name + "\" was destroyed or taken "
                        "over by the plug-in");
        DestroyWindow(hostWindows[i]);
        UnregisterClassA(name.c_str(), host);
    }
    DeleteObject(hostBrush);
    return Pass();
}

Finding CheckNoThreadsLeft(CheckContext& context) {
    // The first session lets the system start whatever threads it keeps.
    std::string why = OneSession(context, true);
    if (!why.empty())
        return SkipForShow(why);
    const std::vector<DWORD> before = ThreadsOfProcess();
    why = OneSession(context, true);
    if (!why.empty())
        return SkipForShow(why);
    std::vector<DWORD> extra;
    const bool ended = WaitUntil(
        [&] {
            const std::vector<DWORD> now = ThreadsOfProcess();
            extra.clear();
            std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                                std::back_inserter(extra));
            return extra.empty();
        },
        kThreadsEndMs);
    if (!ended) {
        const std::string birth = BirthOf(extra[0]);
        return Fail(Printf("%u thread(s) started while it was loaded still ran %lu ms after "
                           "FreeLibrary (thread id %lu",
                           static_cast<unsigned>(extra.size()),
                           static_cast<unsigned long>(kThreadsEndMs),
                           static_cast<unsigned long>(extra[0])) +
                    (birth.empty() ? "" : ", " + birth) + ")");
    }
    return Pass();
}
