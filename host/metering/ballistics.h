// Meter ballistics: how the reading follows the audio. Every constant is
// turned into a per-sample factor from the sample rate, so the reading
// depends only on the audio fed so far, never on how often anyone looks.
//
// - VU: the full-wave rectified signal drives a second-order movement, as a
//   needle on its spring: damped so that a sine applied suddenly overshoots
//   its steady reading by 1.25 %, and stiff enough that it reaches 99 % of
//   it after 300 ms. A sine removed falls to 1 % in the same time.
// - PPM Type I and Type II: the true-peak grid of the signal charges two
//   peak stages in a row, each only while its input is above it, and both
//   fall back at a fixed rate in dB (20 dB in 1.5 s; 24 dB in 2.8 s). The
//   charging times are fitted to the tone bursts the two types are defined
//   by: how far below a steady sine a burst of a few milliseconds reads.
// - Peak: the highest rectified sample is taken at once and then falls back
//   20 dB in 1.5 s. True peak does the same with the signal's true peak.
//
// All are calibrated on a sine: a steady sine reads its peak level in dBFS
// (full-scale sine 0 dBFS) on every meter.
//
// Beside the reading the meter keeps what the run reached: its highest
// sample, its highest true peak and how many samples clipped.
#pragma once

#include "true_peak.h"

#include <cstddef>

enum class BallisticsKind { Vu, Ppm1, Ppm2, Peak, TruePeak };

constexpr int kMaxMeterChannels = 8;
constexpr double kVuRiseSeconds = 0.3;
constexpr double kVuRiseFraction = 0.99;
constexpr double kVuOvershoot = 0.0125;
constexpr double kPeakFallDb = 20.0;
constexpr double kPeakFallSeconds = 1.5;
// Readings below this are shown as this: a silent input has no finite level.
constexpr double kSilenceDbfs = -120.0;

struct Ballistics {
    BallisticsKind kind = BallisticsKind::Vu;
    int channels = 1;
    double vuStep[2][2] = {};  // the movement's state over one sample, towards its rest
    double firstCharge = 0;    // per-value step of the first PPM stage towards its input
    double secondCharge = 0;   // and of the second towards the first
    double fallPerValue = 1;   // a PPM's fall over one value of the true-peak grid
    double fallPerSample = 1;  // a peak meter's fall over one sample
    double readingScale = 1;   // makes a steady sine read its peak
    double fullScaleSample = 1; // a sample this high or higher is at full scale
    TruePeakFilter truePeak[kMaxMeterChannels];
    double first[kMaxMeterChannels] = {};   // VU: the needle's speed; PPM: the first stage
    double reading[kMaxMeterChannels] = {}; // linear, before readingScale
    double highest[kMaxMeterChannels] = {}; // the highest reading since ClearBallisticsHighest

    // What the run reached, over every channel.
    double highestSample = 0;   // linear
    double highestTruePeak = 0; // linear
    long long clippedSamples = 0;   // samples at full scale
    long long clippedTruePeaks = 0; // samples whose true peak is over full scale
};

// Resets the meter to silence for audio of this rate and channel count
// (1 to kMaxMeterChannels; others are clamped into that range), whose samples are at full
// scale from `fullScaleSample` on (the top code of their format).
void StartBallistics(Ballistics& meter, BallisticsKind kind, int sampleRate, int channels,
                     double fullScaleSample);

// Runs `frames` interleaved frames of samples (full scale ±1) through the meter.
void FeedBallistics(Ballistics& meter, const float* interleaved, std::size_t frames);

// The loudest channel's reading in dBFS, never below kSilenceDbfs.
double BallisticsDbfs(const Ballistics& meter);
// The highest reading of any channel since the last clear, in dBFS.
double BallisticsHighestDbfs(const Ballistics& meter);
void ClearBallisticsHighest(Ballistics& meter);

// Clips as the meter counts them: samples over 0 dBTP on the true-peak
// meter, samples at full scale on the others.
long long BallisticsClips(const Ballistics& meter);

// Linear to dBFS, never below kSilenceDbfs.
double DbfsOf(double linear);
