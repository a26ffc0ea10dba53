// Updates are sent on a fixed schedule measured from the start, not with a
// sleep after each one, so the rate holds whatever an update costs; a tick
// that comes too late is dropped rather than sent in a burst. The level sent
// comes from the audio clock, so a late tick still shows the right reading.
//
// An update stays on the screen for a period, so one from a file shows the
// reading for the middle of that period as its pixels show it: the audio
// heard half a period after the clock's position, plus the time an update
// takes to reach the pixels (they change during the call, about halfway
// through it). A sound then lights the meter within half a period either side
// of the moment it is heard, and on average at that moment, wherever it falls
// between two updates; a meter that showed the position alone would light on
// average half a period late. The file is all at hand, so looking ahead reads
// nothing that is not there; live input has nothing ahead to read.
//
// Live input has no look-ahead to make up for the period, so it is read every
// few milliseconds between ticks instead, and a reading that lights more
// segments than the meter shows is sent at once, as a meter's needle or bar
// rises the moment the sound does; falls keep the schedule.
#include "metering_thread.h"

#include "console.h"

#include "host/guard/plugin_records.h"
#include "host/metering/segments.h"
#include "host/progress/progress_line.h"

#include "hostkit/unix_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kProgressEverySeconds = 0.1;
// How often a live input is read between ticks: its packets come every 10 ms.
constexpr DWORD kLivePollMs = 3;
// A wait is rounded to whole milliseconds: a tick this close counts as due.
constexpr double kTickSlackSeconds = 0.0005;

// Whole periods of the schedule from `from` to `until`: the ticks after
// `from` that came due by `until`.
long TicksBetween(double from, double until, double period) {
    return static_cast<long>((until - from) / period);
}

double SecondsSince(const LARGE_INTEGER& start, const LARGE_INTEGER& frequency) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

// Where the sound has got to, and what the meter reads at or a little beyond it.
struct Reading {
    std::size_t heard = 0; // frames heard
    std::size_t frame = 0; // up to which frame the reading goes
    double heardSeconds = 0;
    double levelDb = kSilenceDbfs;
    int segments = 0;
    double holdDb = kSilenceDbfs;
    long long clips = 0;
    double momentaryLufs = 0; // the loudness of the audio up to `frame`
    double shortTermLufs = 0;
    double integratedLufs = 0;
};

Reading ReadMeter(MeterFeed& feed, const MeteringRun& run, double aheadSeconds) {
    Reading reading;
    reading.heard = run.input ? FeedAudioIn(*run.input, feed) : AudioOutPosition(*run.audio);
    reading.frame =
        run.input ? reading.heard : AudioOutAhead(*run.audio, reading.heard, aheadSeconds);
    reading.heardSeconds = static_cast<double>(reading.heard) / run.signal->sampleRate;
    reading.levelDb = run.input ? MeterFeedDb(feed) : AdvanceMeterFeed(feed, reading.frame);
    reading.segments = SegmentsForDb(reading.levelDb);
    reading.holdDb = MeterFeedHoldDb(feed);
    reading.clips = BallisticsClips(feed.ballistics);
    reading.momentaryLufs = MomentaryLufs(feed.loudness);
    reading.shortTermLufs = ShortTermLufs(feed.loudness);
    reading.integratedLufs = IntegratedLufs(feed.loudness);
    return reading;
}

// The progress line's fields in the order shown, ranked by what a narrow
// terminal keeps: the time heard, then the segments lit, then the rest.
std::vector<ProgressField> ProgressFields(const Reading& reading) {
    const std::string segments = std::to_string(reading.segments) +
                                 (reading.segments == 1 ? " segment lit" : " segments lit");
    // Ranked with the level and left out before it: an 80-column terminal
    // keeps the loudness, and leaves out the hold and the clips.
    const std::string loudness = "M " + LoudnessText(reading.momentaryLufs) + " S " +
                                 LoudnessText(reading.shortTermLufs) + " I " +
                                 LoudnessText(reading.integratedLufs) + " LUFS";
    return {
        {Format("%7.2f s", reading.heardSeconds), 0},
        {Format("level %6.1f dB", std::max(reading.levelDb, kSilenceDbfs)), 2},
        {Format("hold %6.1f dB", std::max(reading.holdDb, kSilenceDbfs)), 3},
        {"clips " + std::to_string(reading.clips), 4},
        {loudness, 2},
        {segments, 1},
    };
}

// On a terminal the line is redrawn in place and ends in a space, where the
// cursor waits; padded to the longest drawn so far, so nothing of a longer
// one is left behind it. Elsewhere it is printed once, whole.
void PrintProgress(bool live, const Reading& reading, std::size_t& longestDrawn) {
    if (!live) {
        std::printf("%s\n", ProgressLine(ProgressFields(reading), 0).c_str());
        std::fflush(stdout);
        return;
    }
    const int columns = TerminalColumns();
    std::string line = ProgressLine(ProgressFields(reading), columns > 1 ? columns - 1 : 0);
    longestDrawn = std::max(longestDrawn, line.size());
    line.resize(longestDrawn, ' ');
    std::printf("\r%s ", line.c_str());
    std::fflush(stdout);
}

// Sends one update and keeps its figures.
void SendReading(MeteringRun& run, const PluginApi& plugin, QlxSpecValues* specValues,
                 const Reading& reading, const LARGE_INTEGER& frequency) {
    specValues->level = reading.segments;
    // The update's time is taken as it is sent: the meter's pixels
    // change during the call, which returns once all of them have.
    const double sentUnixSeconds = run.meterLog ? UnixSecondsNow() : 0;
    LARGE_INTEGER before;
    QueryPerformanceCounter(&before);
    plugin.UpdateSpecValues(specValues, nullptr);
    run.updateSecondsTotal += SecondsSince(before, frequency);
    ++run.updatesSent;
    if (run.meterLog)
        AddMeterLogEntry(*run.meterLog,
                         {sentUnixSeconds, reading.segments, reading.frame, reading.levelDb,
                          reading.momentaryLufs, reading.shortTermLufs});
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
    if (run.input)
        StartAudioIn(*run.input);
    else if (!StartAudioOut(*run.audio))
        std::printf("vuhost: audio off (the device would not play): the meter runs silently\n");
    QueryPerformanceCounter(&start);

    const double period = 1.0 / run.updatesPerSecond;
    double nextTick = 0;
    double nextProgress = 0;
    QlxSpecValues* const specValues = NewPluginRecord<QlxSpecValues>("UpdateSpecValues");
    Reading reading;
    int segmentsShown = 0;
    std::size_t progressDrawn = 0;
    for (;;) {
        const double wait = nextTick - SecondsSince(start, frequency);
        DWORD waitMs = wait > 0 ? static_cast<DWORD>(wait * 1000.0 + 0.5) : 0;
        if (run.input)
            waitMs = std::min(waitMs, kLivePollMs);
        const double meanUpdateSeconds =
            run.updatesSent ? run.updateSecondsTotal / run.updatesSent : 0;
        const double aheadSeconds = period / 2 + meanUpdateSeconds / 2;
        if (WaitForSingleObject(run.stopEvent, waitMs) == WAIT_OBJECT_0) {
            run.end = RunEnd::Dismissed;
            reading = ReadMeter(feed, run, aheadSeconds);
            break;
        }
        reading = ReadMeter(feed, run, aheadSeconds);
        const double readAt = SecondsSince(start, frequency);
        const bool due = readAt + kTickSlackSeconds >= nextTick;
        if (due || (run.input && reading.segments > segmentsShown)) {
            SendReading(run, plugin, specValues, reading, frequency);
            segmentsShown = reading.segments;
        }
        const double now = SecondsSince(start, frequency);
        if (run.input && AudioInLostError(*run.input)) {
            run.inputLostError = AudioInLostError(*run.input);
            run.end = RunEnd::InputLost;
        } else if (!run.input && reading.heard >= SignalFrames(*run.signal))
            run.end = RunEnd::SignalEnded;
        else if (run.maxSeconds > 0 && reading.heardSeconds >= run.maxSeconds)
            run.end = RunEnd::TimeUp;
        if (run.end != RunEnd::StillRunning) {
            // The run lasted until this reading: the tick just sent was asked
            // for, and so was every later one that came due while the thread
            // waited past it (held up, and skipped).
            if (due) {
                const long late = TicksBetween(nextTick, readAt + kTickSlackSeconds, period);
                run.updatesAsked += 1 + late;
                run.updatesSkipped += late;
            }
            break;
        }
        if (run.liveProgress && now >= nextProgress) {
            PrintProgress(true, reading, progressDrawn);
            nextProgress = now + kProgressEverySeconds;
        }
        if (!due)
            continue;
        ++run.updatesAsked;
        nextTick += period;
        if (nextTick < now) {
            const long skipped = TicksBetween(nextTick, now, period) + 1;
            run.updatesAsked += skipped;
            run.updatesSkipped += skipped;
            nextTick += static_cast<double>(skipped) * period;
        }
    }
    // The last line is drawn over whatever the terminal echoed into the line
    // meanwhile (a ^C), and ended before the summary, which gives its time.
    PrintProgress(run.liveProgress, reading, progressDrawn);
    if (run.liveProgress)
        std::printf("\n");
    std::fflush(stdout);
    run.secondsHeard = reading.heardSeconds;
    run.highestSampleDbfs = DbfsOf(feed.ballistics.highestSample);
    run.truePeakDbtp = DbfsOf(feed.ballistics.highestTruePeak);
    run.clips = BallisticsClips(feed.ballistics);
    run.loudness = SummariseLoudness(feed.loudness);
    plugin.StopVisualProzess();
    CloseAudioOut(*run.audio);
    if (run.end != RunEnd::Dismissed)
        PostMessageA(run.endWindow, run.endMessage, 0, 0);
    return 0;
}
