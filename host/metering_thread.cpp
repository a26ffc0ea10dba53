// Updates are sent on a fixed schedule measured from the start, not with a
// sleep after each one, so the rate holds whatever an update costs; a tick
// that comes too late is dropped rather than sent in a burst. The level sent
// comes from the audio clock, so a late tick still shows the right reading.
#include "metering_thread.h"

#include "segments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kProgressEverySeconds = 0.1;

double SecondsSince(const LARGE_INTEGER& start, const LARGE_INTEGER& frequency) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

void PrintProgress(double seconds, double levelDb, int segments) {
    std::printf("\r  %7.2f s   level %7.1f dB   %d of %d segments lit ", seconds,
                std::max(levelDb, kSilenceDbfs), segments, kScaleSegments);
    std::fflush(stdout);
}

} // namespace

DWORD WINAPI MeteringThread(void* parameter) {
    MeteringRun& run = *static_cast<MeteringRun*>(parameter);
    const HANDLE startOrStop[] = {run.goEvent, run.stopEvent};
    if (WaitForMultipleObjects(2, startOrStop, FALSE, INFINITE) != WAIT_OBJECT_0) {
        run.end = RunEnd::Dismissed;
        return 0;
    }
    const PluginApi& plugin = *run.plugin;
    plugin.StartVisualProzess();

    MeterFeed feed;
    StartMeterFeed(feed, *run.signal, run.ballistics, run.referenceDbfs);
    LARGE_INTEGER frequency, start;
    QueryPerformanceFrequency(&frequency);
    if (!StartAudioOut(*run.audio))
        std::printf("vuhost: the audio device would not play: the meter runs on the clock\n");
    QueryPerformanceCounter(&start);

    const double period = 1.0 / run.updatesPerSecond;
    double nextTick = 0;
    double nextProgress = 0;
    LONG specValues[kSpecValuesWords] = {};
    for (;;) {
        const double wait = nextTick - SecondsSince(start, frequency);
        const DWORD waitMs = wait > 0 ? static_cast<DWORD>(wait * 1000.0 + 0.5) : 0;
        if (WaitForSingleObject(run.stopEvent, waitMs) == WAIT_OBJECT_0) {
            run.end = RunEnd::Dismissed;
            break;
        }
        const std::size_t frame = AudioOutPosition(*run.audio);
        const double levelDb = AdvanceMeterFeed(feed, frame);
        const int segments = SegmentsForDb(levelDb);
        specValues[kSpecLevelWord] = segments;
        LARGE_INTEGER before;
        QueryPerformanceCounter(&before);
        plugin.UpdateSpecValues(specValues, nullptr);
        run.updateSecondsTotal += SecondsSince(before, frequency);
        ++run.updatesSent;

        const double now = SecondsSince(start, frequency);
        if (frame >= SignalFrames(*run.signal))
            run.end = RunEnd::SignalEnded;
        else if (run.maxSeconds > 0 && now >= run.maxSeconds)
            run.end = RunEnd::TimeUp;
        if (now >= nextProgress || run.end != RunEnd::StillRunning) {
            PrintProgress(now, levelDb, segments);
            nextProgress = now + kProgressEverySeconds;
        }
        if (run.end != RunEnd::StillRunning)
            break;
        nextTick += period;
        if (nextTick < now)
            nextTick = now + period - std::fmod(now - nextTick, period);
    }
    run.secondsRun = SecondsSince(start, frequency);
    std::printf("\n");
    plugin.StopVisualProzess();
    CloseAudioOut(*run.audio);
    if (run.end != RunEnd::Dismissed)
        PostMessageA(run.endWindow, run.endMessage, 0, 0);
    return 0;
}
