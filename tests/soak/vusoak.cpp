// The soak: loads and unloads the plug-in for as long as it is asked to, the
// way hosts drive it, and then says whether anything was lost or leaked.
//
//   vusoak [--seconds N] [--threads N]      (default: 60 seconds, 3 host threads)
//
// Every cycle is one load of the library. Host threads deliver levels (and
// now and then StopVisualProzess and StartVisualProzess) as fast as the meter
// takes them, while the window's thread switches schemes (posted right
// presses), is dragged (posted left presses, whose release ends the system's
// move at once, and once a cycle a real drag through the input queue) and
// the window is dismissed and shown anew. Each cycle follows one of the call
// orders the module's contract allows, from a table below, and unloads from
// the window's thread, from another thread while the window's thread pumps,
// or after the window's thread has ended.
//
// Lost: after every switch, drag and reopening the racing threads are paused,
// every posted event is handled and one more level is delivered; that level
// is lost when the face then doesn't show exactly it in the scheme in force.
// An update torn by a switch or applied to a window being rebuilt leaves the
// level memory and the face apart, and the checked level shows it.
//
// Leaked: any bitmap, icon or brush the meter showed that is still alive once
// its library has been unloaded; a meter window or window class that survives
// the unload; and, between the end of the warm-up cycles and the end of the run,
// any growth of the process's windows or heaps, of its GDI or USER objects
// beyond kGuiObjectTolerance (where the system counts them: Wine doesn't), or
// of its private bytes beyond kPrivateBytesTolerance (plus what Wine is
// known to keep, see there).
#include "support/host_ui_thread.h"
#include "support/meter_face.h"
#include "support/meter_on_host.h"
#include "support/plugin_fixture.h"
#include "support/process_usage.h"
#include "support/real_input.h"
#include "support/window_probe.h"

#include "hostkit/exit_status.h"
#include "hostkit/option_table.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultSeconds = 60;
constexpr int kDefaultThreads = 3;
constexpr int kMaxThreads = 16;
constexpr LONG kMeterX = 360;
constexpr LONG kMeterY = 240;
constexpr int kEventsPerCycle = 30;
constexpr DWORD kHangBoundMs = 30000;
// Private bytes wander by some hundred KB as the heaps grow in steps. And
// Wine keeps about 10 KB for every top-level window that goes with its
// thread's end instead of DestroyWindow (measured with a plain window, no
// plug-in involved), so each cycle that unloads after the window's thread
// ended is allowed that much more.
constexpr SIZE_T kPrivateBytesTolerance = 1536 * 1024;
constexpr SIZE_T kThreadEndAllowance = 16 * 1024;
constexpr long kGuiObjectTolerance = 16;
// Host threads deliver at the pace of audio blocks, a few milliseconds
// apart. Back to back they would keep the window's thread busy with their
// synchronous deliveries, and Wine serves a thread's sent messages before
// any posted one as long as there are some: the meter's own input would
// starve.
constexpr DWORD kMinPauseMs = 2;
constexpr DWORD kPauseSpreadMs = 8;
constexpr int kStopEvery = 64;          // every 64th delivery of a host thread is StopVisualProzess
constexpr int kStartEvery = 97;         // and every 97th also calls StartVisualProzess
constexpr POINT kFacePoint = {300, 60}; // on the dB scale, away from the image button

// --- what a host may do, and in which order --------------------------------------

enum class UnloadFrom { WindowThread, OtherThreadWhilePumping, AfterWindowThreadEnded };

struct CallOrder {
    const char* name;
    bool startFirst;         // StartVisualProzess before anything else
    bool closeBeforeShow;    // CloseQLXDLL before the first ShowDLLQLXWindow
    int initsBeforeShow;     // InitQLXDLL calls with the same records before showing
    bool zeroedSecondRecord; // one more InitQLXDLL with a fresh, zeroed record
    bool initWhileShowing;   // InitQLXDLL again while the meter runs
    bool closeBeforeReopen;  // CloseQLXDLL after a dismissal, before showing anew
    bool updatesAfterReturn; // levels delivered after the last dismissal
    int closesAtEnd;
    UnloadFrom unload;
};

constexpr CallOrder kCallOrders[] = {
    {"plain", true, false, 1, false, false, false, false, 1, UnloadFrom::WindowThread},
    {"init twice, close twice", false, true, 2, false, false, false, true, 2,
     UnloadFrom::OtherThreadWhilePumping},
    {"zeroed second record", true, false, 1, true, false, true, false, 1,
     UnloadFrom::AfterWindowThreadEnded},
    {"init while showing", false, false, 1, false, true, false, true, 0, UnloadFrom::WindowThread},
    {"close before every show", false, true, 1, false, true, true, true, 2,
     UnloadFrom::OtherThreadWhilePumping},
    {"no close", true, false, 2, true, false, false, false, 0, UnloadFrom::AfterWindowThreadEnded},
};
constexpr int kCallOrderCount = sizeof kCallOrders / sizeof kCallOrders[0];
constexpr int kWarmUpCycles = kCallOrderCount;

enum class Event { Switch, PostedDrag, Reopen, InitWhileShowing, RealDrag };

// --- tallies --------------------------------------------------------------------

struct Tally {
    std::atomic<long> updates{0};
    std::atomic<long long> slowestUpdateUs{0};
    long cycles = 0; // the warm-up cycles included
    long switches = 0;
    long postedDrags = 0;
    long realDrags = 0;
    long reopenings = 0;
    long checks = 0;
    long lost = 0;
    long leakedObjects = 0;    // shown objects alive after their library was unloaded
    long survivors = 0;        // windows or classes alive after the unload
    long threadEndUnloads = 0; // unloads after the window's thread had ended
    long orders[kCallOrderCount] = {};
    std::string firstProblem; // what went wrong first, for the last line
};

Tally tally;
LARGE_INTEGER ticksPerSecond;

void Problem(const std::string& what) {
    if (tally.firstProblem.empty())
        tally.firstProblem = what;
    std::printf("soak: %s\n", what.c_str());
    std::fflush(stdout);
}

[[noreturn]] void Hung(const char* what) {
    std::printf("soak: %s after %ld cycles and %ld updates\n", what, tally.cycles,
                tally.updates.load());
    std::printf("soak: %ld cycles, HUNG: %s\n", tally.cycles, what);
    std::fflush(stdout);
    // A thread is stuck inside the library; nothing can be unloaded safely.
    TerminateProcess(GetCurrentProcess(), 2);
    for (;;) {
    }
}

// One delivery, timed.
void TimedUpdate(const LoadedPlugin& plugin, LONG level) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    plugin.Update(level);
    QueryPerformanceCounter(&end);
    ++tally.updates;
    const long long us = (end.QuadPart - start.QuadPart) * 1000000 / ticksPerSecond.QuadPart;
    long long slowest = tally.slowestUpdateUs;
    while (us > slowest && !tally.slowestUpdateUs.compare_exchange_weak(slowest, us)) {
    }
}

UINT32 NextRandom(UINT32& seed) {
    seed = seed * 1664525 + 1013904223;
    return seed >> 8;
}

// --- host threads delivering levels -------------------------------------------------

// Host threads that deliver pseudo-random levels (some out of range) until
// paused; a pause returns once no delivery is in flight.
class LevelThreads {
  public:
    LevelThreads(const LoadedPlugin& plugin, int count) : plugin_(plugin) {
        for (int i = 0; i < count; ++i) {
            paused_[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            resume_[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        }
        pauseRequested_ = true;
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, i] { Main(i); });
        count_ = count;
        Pause();
    }
    ~LevelThreads() {
        stop_ = true;
        Resume();
        for (std::thread& thread : threads_)
            thread.join();
        for (int i = 0; i < count_; ++i) {
            CloseHandle(paused_[i]);
            CloseHandle(resume_[i]);
        }
    }

    void Pause() {
        pauseRequested_ = true;
        for (int i = 0; i < count_; ++i)
            if (WaitForSingleObject(paused_[i], kHangBoundMs) != WAIT_OBJECT_0)
                Hung("a level delivery never returned");
    }
    void Resume() {
        pauseRequested_ = false;
        for (int i = 0; i < count_; ++i)
            SetEvent(resume_[i]);
    }
    // Waits, with a generous bound, until `count` more deliveries have returned.
    void LetThrough(long count) const {
        const long target = tally.updates + count;
        for (const DWORD start = GetTickCount();
             tally.updates < target && GetTickCount() - start < kHangBoundMs;)
            Sleep(1);
    }

  private:
    void Main(int index) {
        UINT32 seed = 0x9E3779B9u * (index + 1);
        long delivered = 0;
        for (;;) {
            if (pauseRequested_) {
                SetEvent(paused_[index]);
                WaitForSingleObject(resume_[index], INFINITE);
                if (stop_)
                    return;
                continue;
            }
            ++delivered;
            if (delivered % kStopEvery == 0) {
                plugin_.Call().StopVisualProzess();
                ++tally.updates;
                continue;
            }
            if (delivered % kStartEvery == 0)
                plugin_.Call().StartVisualProzess();
            TimedUpdate(plugin_, static_cast<LONG>(NextRandom(seed) % 10) - 1); // -1 .. 8
            Sleep(kMinPauseMs + NextRandom(seed) % kPauseSpreadMs);
        }
    }

    const LoadedPlugin& plugin_;
    std::vector<std::thread> threads_;
    HANDLE paused_[kMaxThreads] = {};
    HANDLE resume_[kMaxThreads] = {};
    int count_ = 0;
    std::atomic<bool> pauseRequested_{false};
    std::atomic<bool> stop_{false};
};

// --- the window's thread and the window ----------------------------------------------

HWND ShowOrReport(HostUiThread& ui, const LoadedPlugin& plugin) {
    const HWND meter = ShowMeter(ui, plugin, kMeterX, kMeterY);
    if (!meter)
        Problem("ShowDLLQLXWindow made no window");
    return meter;
}

// A loop that doesn't end can't be left behind: unloading under it would
// pull the code from under its thread.
void DismissOrHang(HostUiThread& ui, HWND meter) {
    if (!DismissMeter(ui, meter, kHangBoundMs, StuckLoop::Leave))
        Hung("a close request didn't end the meter's loop");
}

// A drag through the system's input queue, as the user's mouse makes it; the
// window must end up moved by the drag's distance.
void RealDragOrReport(HostUiThread& ui, HWND meter, int dx, int dy) {
    BringToFront(ui, meter);
    POINT from = kFacePoint;
    ClientToScreen(meter, &from);
    const testing::AssertionResult dragged = RealDrag(ui, meter, from, dx, dy, kHangBoundMs);
    if (!dragged)
        Problem(std::string("a real drag: ") + dragged.message());
    ++tally.realDrags;
}

// A press on the face, and its release right behind it: with the release
// already waiting, the loop serves both without starting a move.
void PostedDrag(HWND meter) {
    PostMessageA(meter, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(kFacePoint.x, kFacePoint.y));
    PostMessageA(meter, WM_LBUTTONUP, 0, MAKELPARAM(kFacePoint.x, kFacePoint.y));
    ++tally.postedDrags;
}

// --- one cycle ---------------------------------------------------------------------

struct Cycle {
    const CallOrder& order;
    LoadedPlugin plugin;
    HostUiThread ui;
    HWND meter = nullptr;
    Scheme scheme = Scheme::Green;
    UINT32 seed;
    QlxPluginInfo second = {};
    QlxPluginSettings secondSettings = {};

    Cycle(const CallOrder& callOrder, UINT32 cycleSeed) : order(callOrder), seed(cycleSeed) {}

    // Delivers `level` with nothing else in flight; the face must then show
    // exactly it.
    void CheckedUpdate(LONG level, const char* when) {
        TimedUpdate(plugin, level);
        const testing::AssertionResult exact = FaceOnItsThread(ui, meter, level, scheme);
        ++tally.checks;
        if (!exact) {
            ++tally.lost;
            Problem("cycle " + std::to_string(tally.cycles) + " (" + order.name + "), " + when +
                    ", lost " + exact.message());
        }
    }

    // With every racing delivery paused and every posted event handled, one
    // more level must show exactly.
    void Check(LevelThreads& levels) {
        levels.Pause();
        if (!ui.Flush(kHangBoundMs))
            Hung("the window's thread stopped taking messages");
        CheckedUpdate(static_cast<LONG>(NextRandom(seed) % (kSegmentsPerRow + 1)), "in the loop");
        levels.Resume();
    }

    bool Reopen() {
        DismissOrHang(ui, meter);
        if (order.closeBeforeReopen)
            plugin.Call().CloseQLXDLL();
        meter = ShowOrReport(ui, plugin);
        ++tally.reopenings;
        return meter != nullptr;
    }

    Event NextEvent(int index) {
        if (index == kEventsPerCycle / 2)
            return order.initWhileShowing ? Event::InitWhileShowing : Event::RealDrag;
        if (index == kEventsPerCycle / 3)
            return Event::RealDrag;
        const UINT32 pick = NextRandom(seed) % 20;
        if (pick < 11)
            return Event::Switch;
        return pick < 16 ? Event::PostedDrag : Event::Reopen;
    }

    bool RunEvent(Event event) {
        switch (event) {
        case Event::Switch:
            PostMessageA(meter, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(kFacePoint.x, kFacePoint.y));
            scheme = OtherScheme(scheme);
            ++tally.switches;
            return true;
        case Event::PostedDrag:
            PostedDrag(meter);
            return true;
        case Event::Reopen:
            return Reopen();
        case Event::InitWhileShowing:
            if (plugin.Init() != 1)
                Problem("InitQLXDLL didn't return 1");
            return true;
        case Event::RealDrag:
            RealDragOrReport(ui, meter, 23 - static_cast<int>(NextRandom(seed) % 47),
                             17 - static_cast<int>(NextRandom(seed) % 35));
            return true;
        }
        return true;
    }

    // Load to unload, in this cycle's order.
    void Run(int threads) {
        if (!plugin.Loaded()) {
            Problem("the library didn't load");
            return;
        }
        const PluginExports& call = plugin.Call();
        if (order.startFirst)
            call.StartVisualProzess();
        if (order.closeBeforeShow)
            call.CloseQLXDLL();
        for (int i = 0; i < order.initsBeforeShow; ++i)
            plugin.Init();
        if (order.zeroedSecondRecord)
            call.InitQLXDLL(&second, &secondSettings);
        meter = ShowOrReport(ui, plugin);
        if (!meter)
            return;
        {
            LevelThreads levels(plugin, threads);
            levels.Resume();
            for (int index = 0; index < kEventsPerCycle; ++index) {
                if (!RunEvent(NextEvent(index)))
                    break;
                levels.LetThrough(threads);
                Check(levels);
            }
            levels.Pause();
        }
        DismissOrHang(ui, meter);
        if (order.updatesAfterReturn)
            for (LONG level : {6, 2})
                CheckedUpdate(level, "after the loop returned");
        const ShownObjects shown = CaptureShownObjects(meter);
        for (int i = 0; i < order.closesAtEnd; ++i)
            call.CloseQLXDLL();
        Unload();
        const int alive = AliveCount(shown);
        if (alive) {
            tally.leakedObjects += alive;
            Problem(std::to_string(alive) + " shown objects outlived the library (" + order.name +
                    ")");
        }
        if (FindMeterWindow() || ClassRegistered(kMeterClass) || ClassRegistered("TemplateClass")) {
            ++tally.survivors;
            Problem(std::string("a window or class survived the unload (") + order.name + ")");
        }
    }

    void Unload() {
        switch (order.unload) {
        case UnloadFrom::WindowThread:
            ui.Run([&] { plugin.Unload(); });
            break;
        case UnloadFrom::OtherThreadWhilePumping:
            plugin.Unload();
            break;
        case UnloadFrom::AfterWindowThreadEnded:
            ui.Quit();
            plugin.Unload();
            ++tally.threadEndUnloads;
            break;
        }
    }
};

void RunCycle(int number, int threads) {
    const int orderIndex = number % kCallOrderCount;
    Cycle cycle(kCallOrders[orderIndex], 0x51ED270Bu + 7919u * number);
    cycle.Run(threads);
    ++tally.orders[orderIndex];
}

// --- the report ----------------------------------------------------------------------

void PrintUsageRow(const char* name, long long start, long long end) {
    std::printf("  %-24s %14lld %14lld %+14lld\n", name, start, end, end - start);
}

// `threadEndsMeasured`: unloads after the window's thread ended, between the
// two measures.
int Report(int seconds, int threads, const ProcessCounts& start, const ProcessCounts& end,
           bool guiCounted, long threadEndsMeasured) {
    std::printf("\nsoak: %d s, %d host threads delivering levels\n", seconds, threads);
    std::printf("  %-24s %14s %14s %14s\n", "", "start", "end", "growth");
    if (guiCounted) {
        PrintUsageRow("GDI objects", start.gdiObjects, end.gdiObjects);
        PrintUsageRow("USER objects", start.userObjects, end.userObjects);
    } else {
        std::printf("  %-24s %14s %14s\n", "GDI objects", "not counted", "not counted");
        std::printf("  %-24s %14s %14s   (this system keeps no count: shown objects are\n",
                    "USER objects", "not counted", "not counted");
        std::printf("  %-24s %14s %14s    checked for life after every unload instead)\n", "", "",
                    "");
    }
    PrintUsageRow("windows", start.windows, end.windows);
    PrintUsageRow("heaps", start.heaps, end.heaps);
    PrintUsageRow("private bytes", static_cast<long long>(start.privateBytes),
                  static_cast<long long>(end.privateBytes));
    std::printf("  %-24s %14ld   (the first %d warm up)\n", "cycles", tally.cycles, kWarmUpCycles);
    for (int i = 0; i < kCallOrderCount; ++i)
        std::printf("    %-22s %14ld\n", kCallOrders[i].name, tally.orders[i]);
    std::printf("  %-24s %14ld\n", "updates", tally.updates.load());
    std::printf("  %-24s %14ld\n", "switches", tally.switches);
    std::printf("  %-24s %14ld\n", "drags, posted", tally.postedDrags);
    std::printf("  %-24s %14ld\n", "drags, real", tally.realDrags);
    std::printf("  %-24s %14ld\n", "reopenings", tally.reopenings);
    std::printf("  %-24s %14ld\n", "checked levels", tally.checks);
    std::printf("  %-24s %11.3f ms\n", "slowest update", tally.slowestUpdateUs / 1000.0);
    std::printf("  %-24s %14ld\n", "objects outliving unload", tally.leakedObjects);
    std::printf("  %-24s %14ld\n", "windows/classes left", tally.survivors);

    long leaked = tally.leakedObjects + tally.survivors;
    std::string growth;
    auto grew = [&](bool beyond, const char* what) {
        if (!beyond)
            return;
        ++leaked;
        growth += growth.empty() ? what : std::string(", ") + what;
    };
    grew(end.windows > start.windows, "windows");
    grew(end.heaps > start.heaps, "heaps");
    grew(guiCounted && end.gdiObjects > start.gdiObjects + kGuiObjectTolerance, "GDI objects");
    grew(guiCounted && end.userObjects > start.userObjects + kGuiObjectTolerance, "USER objects");
    const SIZE_T privateTolerance =
        kPrivateBytesTolerance + kThreadEndAllowance * threadEndsMeasured;
    grew(end.privateBytes > start.privateBytes + privateTolerance, "private bytes");
    std::printf("  (leak tolerance: %lu KB of private bytes, %lu KB of them for %ld windows\n"
                "   gone with their threads; %lu GDI/USER objects)\n",
                static_cast<unsigned long>(privateTolerance / 1024),
                static_cast<unsigned long>(kThreadEndAllowance * threadEndsMeasured / 1024),
                threadEndsMeasured, static_cast<unsigned long>(kGuiObjectTolerance));

    if (!growth.empty())
        std::printf("soak: grew beyond tolerance: %s\n", growth.c_str());
    std::printf("soak: %ld cycles, %ld lost, %ld leaked\n", tally.cycles, tally.lost, leaked);
    if (!tally.firstProblem.empty() && tally.lost == 0 && leaked == 0)
        std::printf("soak: FAILED: %s\n", tally.firstProblem.c_str());
    return tally.lost == 0 && leaked == 0 && tally.firstProblem.empty() ? kExitOk : kExitFailed;
}

struct SoakOptions {
    unsigned seconds = kDefaultSeconds;
    unsigned threads = kDefaultThreads;
};
using Row = OptionRow<SoakOptions>;
constexpr Row kSoakOptions[] = {
    // The run's length is counted in milliseconds of a DWORD.
    Row::Whole("--seconds", &SoakOptions::seconds, 1, 4294967),
    Row::Whole("--threads", &SoakOptions::threads, 1, kMaxThreads),
};

} // namespace

int main(int argc, char** argv) {
    SoakOptions options;
    OptionProblem problem;
    if (!ReadOptions(argc, argv, kSoakOptions, OptionGrammar<SoakOptions>{}, options, problem)) {
        std::fprintf(stderr, "usage: vusoak [--seconds N] [--threads 1..%d]\n", kMaxThreads);
        return kExitBadInput;
    }
    const int seconds = static_cast<int>(options.seconds);
    const int threads = static_cast<int>(options.threads);
    QueryPerformanceFrequency(&ticksPerSecond);
    const bool guiCounted = GdiObjectsCounted();

    // A first pass through every call order pays for the system's own
    // first-use allocations (and the heaps' growth to their working size).
    for (; tally.cycles < kWarmUpCycles; ++tally.cycles)
        RunCycle(tally.cycles, threads);
    const ProcessCounts start = MeasureProcessCounts();
    const long threadEndsBefore = tally.threadEndUnloads;
    const DWORD began = GetTickCount();
    while (GetTickCount() - began < static_cast<DWORD>(seconds) * 1000) {
        RunCycle(tally.cycles, threads);
        ++tally.cycles;
        if (tally.cycles % 10 == 0) {
            std::printf("soak: %ld cycles, %ld updates, %ld lost so far, %lu KB private\n",
                        tally.cycles, tally.updates.load(), tally.lost,
                        static_cast<unsigned long>(MeasureProcessCounts().privateBytes / 1024));
            std::fflush(stdout);
        }
    }
    return Report(seconds, threads, start, MeasureProcessCounts(), guiCounted,
                  tally.threadEndUnloads - threadEndsBefore);
}
