// What a level update costs. The meter runs its loop on a host UI thread; the
// program's main thread plays the host's level thread. Four measurements are
// interleaved sample by sample, so drift in the machine's load hits all alike:
//   a  UpdateSpecValues from the level thread (handed to the window's thread)
//   b  the same update made on the window's own thread
//   c  a bare SendMessage(WM_NULL) round trip to the meter window
//   d  the fourteen STM_SETIMAGE sent one by one from the level thread
// Every update alternates between levels 7 and 0, so each one writes all
// fourteen segment controls. The last two lines compare a with the work it
// can't avoid (b + c) and with the literal one-message-per-control design (d).
// Then, on a meter of its own: how long a close request posted to the meter
// waits for the loop to end while four host threads update flat out.
#include "support/host_ui_thread.h"
#include "support/meter_face.h"
#include "support/meter_on_host.h"
#include "support/plugin_fixture.h"
#include "support/window_probe.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kRepetitions = 3000;
constexpr int kWarmUpRepetitions = 100;
constexpr int kWritesPerUpdate = 2 * kSegmentsPerRow;
constexpr LONG kAllLit = 7;
constexpr LONG kAllUnlit = 0;
constexpr LONG kBenchMeterX = 100;
constexpr LONG kBenchMeterY = 100;

enum Measure { HandedOver, OnWindowThread, BareRoundTrip, Literal, kMeasureCount };

constexpr const char* kMeasureNames[kMeasureCount] = {
    "a  update from the level thread",
    "b  update on the window's thread",
    "c  bare WM_NULL round trip",
    "d  14 STM_SETIMAGE from the level thread",
};

double ticksPerMicrosecond;

LONGLONG Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

double MicrosecondsSince(LONGLONG start) {
    return static_cast<double>(Now() - start) / ticksPerMicrosecond;
}

struct SegmentControls {
    HWND top[kSegmentsPerRow];
    HWND bottom[kSegmentsPerRow];
    HBITMAP lit[kSegmentsPerRow];
    HBITMAP unlit[kSegmentsPerRow];
};

struct Bench {
    LoadedPlugin* plugin = nullptr;
    HostUiThread* ui = nullptr;
    HWND meter = nullptr;
    SegmentControls segments{};
    LONG nextLevel = kAllLit; // the plug-in's updates alternate, wherever they are made
    std::vector<double> samples[kMeasureCount];
};

LONG TakeNextLevel(Bench& bench) {
    const LONG level = bench.nextLevel;
    bench.nextLevel = level == kAllLit ? kAllUnlit : kAllLit;
    return level;
}

// The literal design: one STM_SETIMAGE per control, sent from this thread.
void WriteLiterally(const SegmentControls& segments, bool lit) {
    const HBITMAP* images = lit ? segments.lit : segments.unlit;
    for (int i = 0; i < kSegmentsPerRow; ++i) {
        const auto image = reinterpret_cast<LPARAM>(images[i]);
        SendMessageA(segments.top[i], STM_SETIMAGE, IMAGE_BITMAP, image);
        SendMessageA(segments.bottom[i], STM_SETIMAGE, IMAGE_BITMAP, image);
    }
}

double MeasureOnce(Bench& bench, Measure measure) {
    switch (measure) {
    case HandedOver: {
        const LONG level = TakeNextLevel(bench);
        const LONGLONG start = Now();
        bench.plugin->Update(level);
        return MicrosecondsSince(start);
    }
    case OnWindowThread: {
        const LONG level = TakeNextLevel(bench);
        double elapsed = 0;
        bench.ui->Run([&] {
            const LONGLONG start = Now();
            bench.plugin->Update(level);
            elapsed = MicrosecondsSince(start);
        });
        return elapsed;
    }
    case BareRoundTrip: {
        const LONGLONG start = Now();
        SendMessageA(bench.meter, WM_NULL, 0, 0);
        return MicrosecondsSince(start);
    }
    case Literal: {
        // The images the plug-in's next update shows, so that every write
        // changes a control, as every one of the plug-in's does; put back
        // afterwards, untimed, or the plug-in's next update would find them
        // shown already and change nothing.
        const bool lit = bench.nextLevel == kAllLit;
        const LONGLONG start = Now();
        WriteLiterally(bench.segments, lit);
        const double elapsed = MicrosecondsSince(start);
        WriteLiterally(bench.segments, !lit);
        return elapsed;
    }
    default:
        return 0;
    }
}

// The images the literal design writes are the ones the plug-in itself shows
// at levels 7 and 0, read back from the controls.
bool ReadSegmentControls(Bench& bench) {
    SegmentControls& segments = bench.segments;
    for (int i = 0; i < kSegmentsPerRow; ++i) {
        segments.top[i] = GetDlgItem(bench.meter, TopRowControl(i + 1));
        segments.bottom[i] = GetDlgItem(bench.meter, BottomRowControl(i + 1));
    }
    bench.plugin->Update(kAllLit);
    for (int i = 0; i < kSegmentsPerRow; ++i)
        segments.lit[i] = ShownBitmap(bench.meter, TopRowControl(i + 1));
    bench.plugin->Update(kAllUnlit);
    for (int i = 0; i < kSegmentsPerRow; ++i)
        segments.unlit[i] = ShownBitmap(bench.meter, TopRowControl(i + 1));
    for (int i = 0; i < kSegmentsPerRow; ++i)
        if (!segments.top[i] || !segments.bottom[i] || !segments.lit[i] || !segments.unlit[i] ||
            segments.lit[i] == segments.unlit[i])
            return false;
    return true;
}

// The benchmark is only meaningful if each update really makes fourteen
// writes; counted once, outside the timed runs (the counting costs time).
bool UpdatesWriteEveryControl(Bench& bench) {
    SetImageCounter counter(bench.meter);
    for (int i = 0; i < 4; ++i) {
        counter.Reset();
        bench.plugin->Update(TakeNextLevel(bench));
        if (counter.Total() != kWritesPerUpdate)
            return false;
    }
    return true;
}

struct Summary {
    double mean;
    double p99;
};

Summary Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    double total = 0;
    for (double sample : samples)
        total += sample;
    const size_t p99 = (samples.size() * 99) / 100;
    return Summary{total / samples.size(), samples[std::min(p99, samples.size() - 1)]};
}

void RunInterleaved(Bench& bench, int repetitions, bool keep) {
    for (int rep = 0; rep < repetitions; ++rep) {
        // Rotating the order keeps any one measurement from always following another.
        for (int k = 0; k < kMeasureCount; ++k) {
            const auto measure = static_cast<Measure>((rep + k) % kMeasureCount);
            const double elapsed = MeasureOnce(bench, measure);
            if (keep)
                bench.samples[measure].push_back(elapsed);
        }
    }
}

constexpr int kFlatOutThreads = 4;
constexpr int kCloseRuns = 5;
constexpr DWORD kFlatOutLeadMs = 200;    // the updates are in full flow before the close
constexpr DWORD kCloseGiveUpMs = 120000; // far beyond any figure worth printing

// Milliseconds from a posted WM_CLOSE to ShowDLLQLXWindow's return, or -1
// when the loop didn't end within kCloseGiveUpMs.
double MeasureCloseUnderFlatOutUpdates(LoadedPlugin& plugin) {
    HostUiThread ui;
    const HWND meter = ShowMeter(ui, plugin, kBenchMeterX, kBenchMeterY);
    if (!meter)
        return -1;
    std::atomic<bool> stop{false};
    std::vector<std::thread> updaters;
    for (int t = 0; t < kFlatOutThreads; ++t)
        updaters.emplace_back([&plugin, &stop, t] {
            for (LONG level = t; !stop; level = level == kAllLit ? kAllUnlit : kAllLit)
                plugin.Update(level);
        });
    Sleep(kFlatOutLeadMs);
    const LONGLONG start = Now();
    const bool ended = DismissMeter(ui, meter, kCloseGiveUpMs, StuckLoop::Leave);
    const double elapsed = MicrosecondsSince(start) / 1000;
    stop = true;
    for (std::thread& updater : updaters)
        updater.join();
    return ended ? elapsed : -1;
}

void ReportCloseLatency(LoadedPlugin& plugin) {
    std::vector<double> runs;
    for (int run = 0; run < kCloseRuns; ++run) {
        const double elapsed = MeasureCloseUnderFlatOutUpdates(plugin);
        if (elapsed < 0) {
            std::printf("close-under-%d-updaters: the loop didn't end within %lu ms\n",
                        kFlatOutThreads, static_cast<unsigned long>(kCloseGiveUpMs));
            return;
        }
        runs.push_back(elapsed);
    }
    std::sort(runs.begin(), runs.end());
    std::printf("close-under-%d-updaters-ms median %.1f max %.1f (%d runs)\n", kFlatOutThreads,
                runs[runs.size() / 2], runs.back(), kCloseRuns);
}

} // namespace

int main() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    ticksPerMicrosecond = static_cast<double>(frequency.QuadPart) / 1e6;

    LoadedPlugin plugin;
    if (!plugin.Loaded() || plugin.Init() != 1) {
        std::fprintf(stderr, "meter_bench: the plug-in did not load\n");
        return 1;
    }
    int status = 0;
    {
        HostUiThread ui;
        Bench bench;
        bench.plugin = &plugin;
        bench.ui = &ui;
        bench.meter = ShowMeter(ui, plugin, kBenchMeterX, kBenchMeterY);
        if (!bench.meter || !ReadSegmentControls(bench) || !UpdatesWriteEveryControl(bench)) {
            std::fprintf(stderr, "meter_bench: the meter is not up as expected\n");
            status = 1;
        } else {
            RunInterleaved(bench, kWarmUpRepetitions, false);
            RunInterleaved(bench, kRepetitions, true);

            Summary summaries[kMeasureCount];
            std::printf("%-44s %10s %10s\n", "microseconds per call", "mean", "p99");
            for (int m = 0; m < kMeasureCount; ++m) {
                summaries[m] = Summarise(bench.samples[m]);
                std::printf("%-44s %10.1f %10.1f\n", kMeasureNames[m], summaries[m].mean,
                            summaries[m].p99);
            }
            std::printf("(%d samples each, %d writes per update)\n", kRepetitions,
                        kWritesPerUpdate);
            const double overhead = summaries[HandedOver].mean / (summaries[OnWindowThread].mean +
                                                                  summaries[BareRoundTrip].mean);
            const double speedup = summaries[Literal].mean / summaries[HandedOver].mean;
            std::printf("update-overhead-ratio %.2f\n", overhead);
            std::printf("speedup-vs-literal %.2f\n", speedup);
        }
        // The UI thread ends (and the meter with it) before the plug-in unloads.
    }
    if (status == 0)
        ReportCloseLatency(plugin);
    return status;
}
