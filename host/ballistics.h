// Meter ballistics: how the reading follows the audio. Every constant is
// turned into a per-sample factor from the sample rate, so the reading
// depends only on the audio fed so far, never on how often anyone looks.
//
// - VU: the full-wave rectified signal through two equal one-pole smoothers
//   in a row, a critically damped pair, so a step rises without overshoot;
//   their time constant is chosen so that a step reaches 99 % of its final
//   reading after 300 ms.
// - Peak: the highest rectified sample is taken at once and then falls back
//   20 dB in 1.5 s.
//
// Both are calibrated on a sine: a steady sine reads its peak level in dBFS
// (full-scale sine 0 dBFS) on either meter.
#pragma once

#include <cstddef>

enum class BallisticsKind { Vu, Peak };

constexpr int kMaxMeterChannels = 2;
constexpr double kVuRiseSeconds = 0.3;
constexpr double kVuRiseFraction = 0.99;
constexpr double kPeakFallDb = 20.0;
constexpr double kPeakFallSeconds = 1.5;
// Readings below this are shown as this: a silent input has no finite level.
constexpr double kSilenceDbfs = -120.0;

struct Ballistics {
    BallisticsKind kind = BallisticsKind::Vu;
    int channels = 1;
    double vuSmoothing = 0;    // per-sample step of each VU smoother towards its input
    double peakFallFactor = 1; // per-sample factor of a falling peak
    double firstStage[kMaxMeterChannels] = {};
    double reading[kMaxMeterChannels] = {}; // linear: VU second stage, or the held peak
};

// The time constant of each VU smoother, solved from the rise requirement.
double VuTimeConstantSeconds();

// Resets the meter to silence for audio of this rate and channel count
// (1 or 2; others are clamped into that range).
void StartBallistics(Ballistics& meter, BallisticsKind kind, int sampleRate, int channels);

// Runs `frames` interleaved frames of samples (full scale ±1) through the meter.
void FeedBallistics(Ballistics& meter, const float* interleaved, std::size_t frames);

// The louder channel's reading in dBFS, never below kSilenceDbfs.
double BallisticsDbfs(const Ballistics& meter);
