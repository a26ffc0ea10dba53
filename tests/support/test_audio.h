// Audio the host's tests make: levels, sines, programme-like bursts, and
// the stepped tones EBU Tech 3341 and 3342 build their test signals from.
#pragma once

#include "host/signal/audio_signal.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr double kPi = 3.14159265358979323846;

inline double DbToLinear(double db) {
    return std::pow(10.0, db / 20.0);
}

// The tests' sine: its frequency shares no factor with the sample rates, so
// the samples fall on every phase of it and the rectified mean is the sine's own.
constexpr double kSineHz = 997;

// A mono signal made from a function of time in seconds.
template <typename F> Signal MakeSignal(int rate, double seconds, F sample) {
    Signal signal;
    signal.sampleRate = rate;
    signal.channels = 1;
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    signal.samples.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
        signal.samples[i] = static_cast<float>(sample(static_cast<double>(i) / rate));
    return signal;
}

// Programme-like audio: bursts of a tone whose level jumps around, with gaps.
double Programme(double t);

// Stereo or five channels of a 1 kHz sine whose level changes in steps, as
// EBU Tech 3341 and 3342 build their test signals: a list of (seconds,
// level in dBFS) played `repeats` times, each channel offset by its own dB.
struct ToneStep {
    double seconds;
    double dbfs;
};

struct ToneRecipe {
    std::vector<ToneStep> steps;
    int repeats = 1;
    std::vector<double> channelDb = {0, 0}; // one entry a channel
    std::uint32_t channelMask = 0;
};

double RecipeSeconds(const ToneRecipe& recipe);

// The recipe's samples from frame `first` on, `frames` of them, interleaved.
void RenderTone(const ToneRecipe& recipe, int rate, std::size_t first, std::size_t frames,
                std::vector<float>& out);
