#include "loudness.h"

#include <windows.h>
#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The analog prototypes of the two K-weighting stages: the shelf's centre
// frequency, gain, Q and the share of its gain at the band edge, and the
// high-pass's centre frequency and Q. At 48 kHz they give the coefficients
// BS.1770-4 prints.
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfBandGainExponent = 0.4996667741545416;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

constexpr int kStepsPerSecond = 100;
constexpr double kHistogramBinLu = 0.01;
constexpr double kHistogramTopLufs = 30.0; // louder values share the top bin
constexpr int kHistogramBins =
    static_cast<int>((kHistogramTopLufs - kAbsoluteGateLufs) / kHistogramBinLu + 0.5);
// Filter states this small are flushed to zero at the end of a step, so that
// a long silence leaves no denormal numbers to work on.
constexpr double kFlushBelow = 1e-20;

struct SpeakerWeightEntry {
    std::uint32_t speaker;
    double weight;
};
// Positions at the sides and behind, within 30 degrees of the horizontal,
// weigh 1.41; the low-frequency channel is not measured.
constexpr SpeakerWeightEntry kSpeakerWeights[] = {
    {SPEAKER_LOW_FREQUENCY, 0.0},      {SPEAKER_BACK_LEFT, kSurroundWeight},
    {SPEAKER_BACK_RIGHT, kSurroundWeight}, {SPEAKER_SIDE_LEFT, kSurroundWeight},
    {SPEAKER_SIDE_RIGHT, kSurroundWeight},
};

// The end of step `step` (from 0) in frames: steps of 10 ms rounded down to
// whole frames, so that they add up exactly at any rate.
std::size_t StepEnd(long long step, int sampleRate) {
    return static_cast<std::size_t>((step + 1) * sampleRate / kStepsPerSecond);
}

void StartHistogram(LoudnessHistogram& histogram) {
    histogram.counts.assign(kHistogramBins, 0);
    histogram.energies.assign(kHistogramBins, 0.0);
}

int BinOf(double lufs) {
    const int bin = static_cast<int>((lufs - kAbsoluteGateLufs) / kHistogramBinLu);
    return std::clamp(bin, 0, kHistogramBins - 1);
}

double BinCentreLufs(int bin) {
    return kAbsoluteGateLufs + (bin + 0.5) * kHistogramBinLu;
}

// A value over the absolute gate is kept; the gate itself is exact.
void AddGated(LoudnessHistogram& histogram, double meanSquare) {
    const double lufs = LufsOf(meanSquare);
    if (!(lufs > kAbsoluteGateLufs))
        return;
    const int bin = BinOf(lufs);
    ++histogram.counts[static_cast<std::size_t>(bin)];
    histogram.energies[static_cast<std::size_t>(bin)] += meanSquare;
}

// The first bin over the relative gate `gateLu` below the mean of all the
// values held, or kHistogramBins when none are held.
int RelativeGateBin(const LoudnessHistogram& histogram, double gateLu) {
    long long count = 0;
    double energy = 0;
    for (int bin = 0; bin < kHistogramBins; ++bin) {
        count += histogram.counts[static_cast<std::size_t>(bin)];
        energy += histogram.energies[static_cast<std::size_t>(bin)];
    }
    if (count == 0)
        return kHistogramBins;
    const double gateLufs = LufsOf(energy / static_cast<double>(count)) + gateLu;
    int bin = 0;
    while (bin < kHistogramBins && !(BinCentreLufs(bin) > gateLufs))
        ++bin;
    return bin;
}

double Section(const Biquad& s, double x, double& z1, double& z2) {
    const double y = s.b0 * x + z1;
    z1 = s.b1 * x - s.a1 * y + z2;
    z2 = s.b2 * x - s.a2 * y;
    return y;
}

double Flushed(double value) {
    return std::fabs(value) < kFlushBelow ? 0 : value;
}

// One channel's samples of the step under way through the filter.
void FeedChannel(Loudness& meter, int c, const float* sample, std::size_t frames) {
    const std::size_t stride = static_cast<std::size_t>(meter.channels);
    const KWeighting& k = meter.filter;
    double* z = meter.state[c];
    double z0 = z[0], z1 = z[1], z2 = z[2], z3 = z[3];
    double squares = 0;
    for (std::size_t i = 0; i < frames; ++i, sample += stride) {
        const double shelved = Section(k.shelf, static_cast<double>(*sample), z0, z1);
        const double weighted = Section(k.highPass, shelved, z2, z3);
        squares += weighted * weighted;
    }
    z[0] = z0, z[1] = z1, z[2] = z2, z[3] = z3;
    meter.stepSquares[c] += squares;
}

double WindowMeanSquare(const Loudness& meter, int steps) {
    double energy = 0;
    std::size_t frames = 0;
    for (int back = 0; back < steps; ++back) {
        const long long step = meter.stepsDone - 1 - back;
        const std::size_t at = static_cast<std::size_t>(step % kShortTermSteps);
        energy += meter.ringEnergy[at];
        frames += meter.ringFrames[at];
    }
    return frames ? energy / static_cast<double>(frames) : 0.0;
}

// The mean square of the blocks over both gates; -1 for none.
double GatedMeanSquare(const LoudnessHistogram& blocks) {
    long long count = 0;
    double energy = 0;
    for (int bin = RelativeGateBin(blocks, kIntegratedGateLu); bin < kHistogramBins; ++bin) {
        count += blocks.counts[static_cast<std::size_t>(bin)];
        energy += blocks.energies[static_cast<std::size_t>(bin)];
    }
    return count ? energy / static_cast<double>(count) : -1;
}

// The step under way is whole: its energy joins the windows, which move on.
void EndStep(Loudness& meter, int sampleRate) {
    double energy = 0;
    for (int c = 0; c < meter.channels; ++c) {
        energy += meter.weights[c] * meter.stepSquares[c];
        meter.stepSquares[c] = 0;
        for (double& delay : meter.state[c])
            delay = Flushed(delay);
    }
    const std::size_t at = static_cast<std::size_t>(meter.stepsDone % kShortTermSteps);
    meter.ringEnergy[at] = energy;
    meter.ringFrames[at] = meter.stepFrames;
    ++meter.stepsDone;
    meter.stepFrames = 0;
    meter.stepLength = StepEnd(meter.stepsDone, sampleRate) - StepEnd(meter.stepsDone - 1, sampleRate);

    const bool gatingStep = meter.stepsDone % kGatingEverySteps == 0;
    if (meter.stepsDone >= kMomentarySteps) {
        meter.momentary = WindowMeanSquare(meter, kMomentarySteps);
        meter.momentaryMax = std::max(meter.momentaryMax, meter.momentary);
        if (gatingStep) {
            AddGated(meter.blocks, meter.momentary);
            meter.integrated = GatedMeanSquare(meter.blocks);
        }
    }
    if (meter.stepsDone >= kShortTermSteps) {
        meter.shortTerm = WindowMeanSquare(meter, kShortTermSteps);
        meter.shortTermMax = std::max(meter.shortTermMax, meter.shortTerm);
        if (gatingStep)
            AddGated(meter.shortTerms, meter.shortTerm);
    }
}

} // namespace

double LufsOf(double meanSquare) {
    if (!(meanSquare > 0))
        return -std::numeric_limits<double>::infinity();
    return kLoudnessOffsetDb + 10.0 * std::log10(meanSquare);
}

KWeighting DesignKWeighting(double sampleRate) {
    KWeighting k;
    {
        const double K = std::tan(kPi * kShelfHz / sampleRate);
        const double vh = std::pow(10.0, kShelfGainDb / 20.0);
        const double vb = std::pow(vh, kShelfBandGainExponent);
        const double a0 = 1.0 + K / kShelfQ + K * K;
        k.shelf.b0 = (vh + vb * K / kShelfQ + K * K) / a0;
        k.shelf.b1 = 2.0 * (K * K - vh) / a0;
        k.shelf.b2 = (vh - vb * K / kShelfQ + K * K) / a0;
        k.shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        k.shelf.a2 = (1.0 - K / kShelfQ + K * K) / a0;
    }
    {
        // BS.1770 gives the high-pass's numerator as 1, -2, 1 unscaled: its
        // gain in the pass band is a little over one, and stays so here.
        const double K = std::tan(kPi * kHighPassHz / sampleRate);
        const double a0 = 1.0 + K / kHighPassQ + K * K;
        k.highPass.b0 = 1.0;
        k.highPass.b1 = -2.0;
        k.highPass.b2 = 1.0;
        k.highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        k.highPass.a2 = (1.0 - K / kHighPassQ + K * K) / a0;
    }
    return k;
}

double SpeakerWeight(std::uint32_t speaker) {
    for (const SpeakerWeightEntry& entry : kSpeakerWeights)
        if (entry.speaker == speaker)
            return entry.weight;
    return 1.0;
}

void ChannelWeights(std::uint32_t channelMask, int channels, double weights[kMaxLoudnessChannels]) {
    std::uint32_t rest = channelMask;
    for (int c = 0; c < kMaxLoudnessChannels; ++c) {
        const std::uint32_t speaker = rest & (~rest + 1); // the lowest bit left
        rest &= ~speaker;
        weights[c] = c < channels ? SpeakerWeight(speaker) : 0.0;
    }
}

void StartLoudness(Loudness& meter, int sampleRate, int channels, std::uint32_t channelMask) {
    meter = Loudness{};
    meter.channels = std::clamp(channels, 1, kMaxLoudnessChannels);
    const int rate = std::max(sampleRate, kStepsPerSecond);
    meter.sampleRate = rate;
    meter.filter = DesignKWeighting(rate);
    ChannelWeights(channelMask, meter.channels, meter.weights);
    meter.stepLength = StepEnd(0, rate);
    StartHistogram(meter.blocks);
    StartHistogram(meter.shortTerms);
}

void FeedLoudness(Loudness& meter, const float* interleaved, std::size_t frames) {
    const int rate = meter.sampleRate;
    const std::size_t stride = static_cast<std::size_t>(meter.channels);
    while (frames > 0) {
        const std::size_t piece = std::min(frames, meter.stepLength - meter.stepFrames);
        for (int c = 0; c < meter.channels; ++c)
            FeedChannel(meter, c, interleaved + c, piece);
        interleaved += piece * stride;
        frames -= piece;
        meter.stepFrames += piece;
        if (meter.stepFrames == meter.stepLength)
            EndStep(meter, rate);
    }
}

double MomentaryLufs(const Loudness& meter) {
    return LufsOf(meter.momentary);
}

double ShortTermLufs(const Loudness& meter) {
    return LufsOf(meter.shortTerm);
}

double MomentaryMaxLufs(const Loudness& meter) {
    return LufsOf(meter.momentaryMax);
}

double ShortTermMaxLufs(const Loudness& meter) {
    return LufsOf(meter.shortTermMax);
}

double IntegratedLufs(const Loudness& meter) {
    return LufsOf(meter.integrated);
}

double LoudnessRangeLu(const Loudness& meter) {
    const LoudnessHistogram& values = meter.shortTerms;
    const int gate = RelativeGateBin(values, kRangeGateLu);
    long long count = 0;
    for (int bin = gate; bin < kHistogramBins; ++bin)
        count += values.counts[static_cast<std::size_t>(bin)];
    if (count == 0)
        return -std::numeric_limits<double>::infinity();
    // The values at the two percentiles of the gated values in order.
    const auto valueAt = [&](double percentile) {
        const long long wanted =
            static_cast<long long>(std::lround(static_cast<double>(count - 1) * percentile));
        long long seen = 0;
        for (int bin = gate; bin < kHistogramBins; ++bin) {
            seen += values.counts[static_cast<std::size_t>(bin)];
            if (seen > wanted)
                return BinCentreLufs(bin);
        }
        return BinCentreLufs(kHistogramBins - 1);
    };
    return valueAt(kRangeHighPercentile) - valueAt(kRangeLowPercentile);
}

LoudnessSummary SummariseLoudness(const Loudness& meter) {
    return {IntegratedLufs(meter), LoudnessRangeLu(meter), MomentaryMaxLufs(meter),
            ShortTermMaxLufs(meter)};
}
