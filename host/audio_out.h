// Playing the signal through the default waveOut device, and the audio clock
// that the meter follows: the device's own play position when it plays, the
// wall clock when there is no device.
#pragma once

#include "signal.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <vector>

struct AudioOut {
    HWAVEOUT device = nullptr;
    WAVEHDR header{};
    std::vector<std::int16_t> pcm; // the whole signal as 16-bit PCM, the device's buffer
    int sampleRate = 0;
    std::size_t frames = 0;
    LARGE_INTEGER clockStart{};
    LARGE_INTEGER clockFrequency{};
};

// Sets up the clock alone: the signal is metered but not played.
void OpenAudioClock(AudioOut& out, const Signal& signal);
// Sets up the clock and opens the default device for the signal's rate and
// channels. False when there is no device or it refuses the format; the
// clock is used alone then.
bool OpenAudioOut(AudioOut& out, const Signal& signal);
// Starts playing and the clock with it. False when the device refused to
// play; the clock runs alone then.
bool StartAudioOut(AudioOut& out);
// Frames played since the start, never beyond the end of the signal.
std::size_t AudioOutPosition(const AudioOut& out);
// Stops and closes the device; the clock needs nothing.
void CloseAudioOut(AudioOut& out);
