// Loudness as ITU-R BS.1770-4 measures it and EBU Tech 3341 and 3342 read
// it: momentary (the last 400 ms), short-term (the last 3 s), integrated
// (gated blocks of 400 ms every 100 ms) and the loudness range (the spread
// of the short-term values). The audio runs through the K-weighting filter
// sample by sample and is summed over steps of 10 ms of audio, so every
// reading depends only on the audio fed so far, never on how it was cut
// into pieces or how often anyone looks.
//
// - The K-weighting is the high shelf and the high-pass of BS.1770, designed
//   for the sample rate from their analog prototypes rather than the 48 kHz
//   coefficients used everywhere.
// - Each channel's mean square is weighted by where its speaker stands:
//   surrounds 1.41, the low-frequency channel left out, the others 1.0.
// - The momentary and short-term readings move every 10 ms, so their maxima
//   catch a burst wherever it falls against the 100 ms grid of the gating
//   blocks.
// - The gating blocks and the short-term values every 100 ms go into
//   histograms of 0.01 LU, which hold both gates and both percentiles for a
//   run of any length in a fixed room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kMaxLoudnessChannels = 8;
constexpr double kLoudnessStepSeconds = 0.01;
constexpr int kMomentarySteps = 40;        // 400 ms
constexpr int kShortTermSteps = 300;       // 3 s
constexpr int kGatingEverySteps = 10;      // a block and a short-term value every 100 ms
constexpr double kLoudnessOffsetDb = -0.691; // BS.1770: a 997 Hz sine at 0 dBFS reads -3.01 LUFS
constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kIntegratedGateLu = -10.0;
constexpr double kRangeGateLu = -20.0;
constexpr double kRangeLowPercentile = 0.10;
constexpr double kRangeHighPercentile = 0.95;
constexpr double kSurroundWeight = 1.41;

// One second-order section, a0 = 1, in transposed direct form II.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};
struct KWeighting {
    Biquad shelf;
    Biquad highPass;
};

// The two stages for `sampleRate`, from the prototypes' centre frequency,
// gain and Q by the bilinear transform prewarped at the centre frequency.
KWeighting DesignKWeighting(double sampleRate);

// A channel's weight for its speaker position: one of the SPEAKER_* bits of
// the WAVE extensible channel mask, or 0 for a channel with no position.
double SpeakerWeight(std::uint32_t speaker);
// The weight of each of `channels` channels laid out as `channelMask` says:
// the n-th channel takes the n-th bit set; channels past the mask's bits
// have no position.
void ChannelWeights(std::uint32_t channelMask, int channels, double weights[kMaxLoudnessChannels]);

// Gated values by loudness, 0.01 LU a bin, from the absolute gate up.
struct LoudnessHistogram {
    std::vector<long long> counts;
    std::vector<double> energies; // the values' mean squares summed, per bin
};

struct Loudness {
    int channels = 0;
    KWeighting filter;
    double weights[kMaxLoudnessChannels] = {};
    double state[kMaxLoudnessChannels][4] = {}; // the two sections' delays, per channel

    // The step under way.
    int sampleRate = 0;
    long long stepsDone = 0;
    std::size_t stepFrames = 0;    // frames in it so far
    std::size_t stepLength = 0;    // frames it will hold
    double stepSquares[kMaxLoudnessChannels] = {};

    // The last kShortTermSteps whole steps: their weighted energy and frames.
    double ringEnergy[kShortTermSteps] = {};
    std::size_t ringFrames[kShortTermSteps] = {};

    // Mean squares of the windows ending at the last whole step; -1 while
    // the window is not yet full.
    double momentary = -1;
    double shortTerm = -1;
    double momentaryMax = -1;
    double shortTermMax = -1;
    double integrated = -1; // kept up to date as each block comes

    LoudnessHistogram blocks;     // gating blocks over the absolute gate
    LoudnessHistogram shortTerms; // short-term values every 100 ms, over it too
};

// Resets the meter to silence for audio of this rate and channel layout
// (1 to kMaxLoudnessChannels channels; others are clamped into that range).
void StartLoudness(Loudness& meter, int sampleRate, int channels, std::uint32_t channelMask);

// Runs `frames` interleaved frames of `meter.channels` samples (full scale
// ±1) through the meter.
void FeedLoudness(Loudness& meter, const float* interleaved, std::size_t frames);

// The readings in LUFS (LU for the range); minus infinity where there is
// none: before a full window, with nothing over the gates, or over silence.
double MomentaryLufs(const Loudness& meter);
double ShortTermLufs(const Loudness& meter);
double MomentaryMaxLufs(const Loudness& meter);
double ShortTermMaxLufs(const Loudness& meter);
double IntegratedLufs(const Loudness& meter);
double LoudnessRangeLu(const Loudness& meter);

// What a run reached, as its summary gives it.
struct LoudnessSummary {
    double integratedLufs;
    double rangeLu;
    double momentaryMaxLufs;
    double shortTermMaxLufs;
};
LoudnessSummary SummariseLoudness(const Loudness& meter);

// A mean square as loudness: -0.691 + 10 log10(z), minus infinity for none.
double LufsOf(double meanSquare);
