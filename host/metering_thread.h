// The host's metering thread: once the meter window is up it starts the
// audio, and at a steady rate reads the audio clock, advances the meter to
// that point and hands the segment count to the plug-in, until the signal
// ends, the time is up or the UI thread says the meter was dismissed.
#pragma once

#include "host/audio/audio_in.h"
#include "host/audio/audio_out.h"
#include "host/guard/plugin_api.h"
#include "host/meterlog/meter_log.h"
#include "host/metering/meter_feed.h"

#include <windows.h>

enum class RunEnd { StillRunning, SignalEnded, TimeUp, Dismissed, InputLost };

struct MeteringRun {
    // Set before the thread starts.
    const PluginApi* plugin = nullptr;
    const Signal* signal = nullptr;
    AudioOut* audio = nullptr;
    AudioIn* input = nullptr; // when set, the meter follows it and `signal` only names its format
    BallisticsKind ballistics = BallisticsKind::Vu;
    double referenceDbfs = 0;
    double updatesPerSecond = 25;
    double maxSeconds = 0;     // of audio heard; 0: no limit but the signal's end
    bool liveProgress = false; // redraw one progress line (a terminal), or print it once at the end
    MeterLog* meterLog = nullptr; // when set, every update is added
    HANDLE goEvent = nullptr;   // set by the UI thread once the meter window is up
    HANDLE stopEvent = nullptr; // set by the UI thread when the meter was dismissed
    HWND endWindow = nullptr;   // told with endMessage when the run ends by itself
    UINT endMessage = 0;

    // Written by the thread; read by others once it has ended.
    RunEnd end = RunEnd::StillRunning;
    long updatesSent = 0;
    // The schedule's ticks that came due during the run, and those of them
    // skipped: due while an update was still under way or the thread was
    // held up. Every other tick was sent; a live input's rises are sent
    // besides.
    long updatesAsked = 0;
    long updatesSkipped = 0;
    double updateSecondsTotal = 0; // time spent inside UpdateSpecValues
    double secondsHeard = 0; // at the end: the time the last progress line gives
    // What the audio heard reached.
    double highestSampleDbfs = kSilenceDbfs;
    double truePeakDbtp = kSilenceDbfs;
    long long clips = 0;
    LoudnessSummary loudness{};
    long inputLostError = 0; // what ended a live input mid-run
};

// The thread's body. Both of the run's events must exist: the starter makes
// them and refuses the run without them.
DWORD WINAPI MeteringThread(void* run);
