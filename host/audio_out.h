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

// Opens the default device for the signal's rate and channels. False when
// there is no device or it refuses the format; the clock is used then.
bool OpenAudioOut(AudioOut& out, const Signal& signal);
// Starts playing (or, without a device, starts the clock).
void StartAudioOut(AudioOut& out);
// Frames played since the start, never beyond the end of the signal.
std::size_t AudioOutPosition(const AudioOut& out);
bool AudioOutFinished(const AudioOut& out);
// Stops and closes the device; the clock needs nothing.
void CloseAudioOut(AudioOut& out);
