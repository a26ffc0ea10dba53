// Playing the signal through the default audio endpoint (Core Audio, shared
// mode), and the audio clock that the meter follows: the endpoint's own
// position of what has been played when it plays, the wall clock when there
// is no device.
#pragma once

#include "audio_thread.h"
#include "downmix.h"

#include "host/signal/audio_signal.h"

#include "hostkit/scoped.h"

#include <windows.h>
#include <audioclient.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct AudioOut {
    // The feeder thread owns the client: it opens it, keeps its buffer full
    // and releases it. Other threads only read the clock.
    AudioThread feeder;
    bool playing = false; // the device is open (and, once started, plays)
    std::string refusal;  // why there is no device, when there is none
    ComRef<IAudioClient> client;
    ComRef<IAudioClock> clock;
    UINT64 clockUnitsPerSecond = 0;
    REFERENCE_TIME streamLatency = 0;          // 100 ns units, as the endpoint reports it
    REFERENCE_TIME devicePeriod = 0;           // how often the endpoint takes audio
    REFERENCE_TIME clockTrails = 0;            // how far the endpoint's clock trails what is heard
    std::atomic<std::size_t> framesWritten{0}; // handed to the endpoint so far
    // How far the endpoint's clock is ahead of the wall clock since the start;
    // only the metering thread touches these.
    double clockLead = 0;
    bool clockLeadKnown = false;
    std::atomic<bool> startFailed{false};
    std::atomic<bool> deviceFailed{false}; // it stopped taking audio mid-signal
    std::atomic<bool> drain{false}; // let the queued end of the signal play out before stopping

    std::vector<std::int16_t> pcm; // the whole signal as 16-bit PCM
    int channels = 0;
    std::uint32_t channelMask = 0; // the signal's speakers
    int sampleRate = 0;
    // Set when the device refused the signal's channels and took its mix
    // format's: the feeder folds the signal into them, in its sample type.
    bool folded = false;
    bool foldToFloat = false;
    Downmix fold;
    std::size_t frames = 0;
    LARGE_INTEGER clockStart{};
    LARGE_INTEGER qpcFrequency{};
};

// Sets up the clock alone: the signal is metered but not played. A run of
// `seconds` (0: the whole signal) ends the signal there, in both.
void OpenAudioClock(AudioOut& out, const Signal& signal, double seconds);
// Sets up the clock and opens the default endpoint for the signal's rate and
// channels, on their speakers, or where it refuses those for its own mix
// format's channels, the signal folded into them. False when there is no
// device or it refuses both, with the reason in out.refusal; the clock is
// used alone then.
bool OpenAudioOut(AudioOut& out, const Signal& signal, double seconds);
// Starts playing and the clock with it. False when the device refused to
// play; the clock runs alone then.
bool StartAudioOut(AudioOut& out);
// Frames heard since the start, never beyond the end of the signal.
std::size_t AudioOutPosition(AudioOut& out);
// The frame that will be heard `seconds` after `heard` was, never beyond what
// the endpoint has been given or the end of the signal.
std::size_t AudioOutAhead(const AudioOut& out, std::size_t heard, double seconds);
// The output latency the endpoint reports for the stream.
double AudioOutLatencySeconds(const AudioOut& out);
// Stops and releases the device. When the whole signal has been heard by the
// endpoint's clock, what the endpoint still holds plays out first.
void CloseAudioOut(AudioOut& out);
