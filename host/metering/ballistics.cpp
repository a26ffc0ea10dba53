#include "ballistics.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The mean of a rectified sine is 2/pi of its peak; the VU reading is scaled
// back up so that a sine reads its peak level.
constexpr double kRectifiedSineToPeak = kPi / 2;
// Readings this small are flushed to zero so that a long silence does not
// leave the stages working on denormal numbers.
constexpr double kFlushBelow = 1e-12;

// The two PPM stages' charging time constants, fitted to the bursts each
// type is defined by (Type I: 5 ms of 5 kHz reads 2 dB below the steady
// tone; Type II: 10, 5 and 1.5 ms read 2, 4 and 9 dB below it), and the fall.
struct PpmDesign {
    BallisticsKind kind;
    double firstSeconds;
    double secondSeconds;
    double fallDb;
    double fallSeconds;
};
constexpr PpmDesign kPpmDesigns[] = {
    {BallisticsKind::Ppm1, 0.00101, 0.01205, 20.0, 1.5},
    {BallisticsKind::Ppm2, 0.00173, 0.0394, 24.0, 2.8},
};
// The PPMs are calibrated on this tone, long enough for both stages to settle.
constexpr double kCalibrationHz = 1000;
constexpr double kCalibrationSeconds = 0.5;

const PpmDesign* PpmDesignOf(BallisticsKind kind) {
    for (const PpmDesign& design : kPpmDesigns)
        if (design.kind == kind)
            return &design;
    return nullptr;
}

// Falling by a fixed number of dB per second is a fixed factor per step.
double FallFactor(double db, double seconds, double stepsPerSecond) {
    return std::pow(10.0, -db / 20.0 / (seconds * stepsPerSecond));
}

double ChargeStep(double seconds, double stepsPerSecond) {
    return 1.0 - std::exp(-1.0 / (seconds * stepsPerSecond));
}

// The normalised step response of the movement, 1 - e^(-zeta x)(cos(b x) +
// zeta/b sin(b x)) with b = sqrt(1 - zeta^2), x in radians of its natural
// frequency: where it first reaches the rise fraction, by bisection on the
// rise before the first peak at x = pi/b.
double VuRiseRadians(double zeta) {
    const double b = std::sqrt(1.0 - zeta * zeta);
    double low = 0, high = kPi / b;
    for (int i = 0; i < 100; ++i) {
        const double x = (low + high) / 2;
        const double response =
            1.0 - std::exp(-zeta * x) * (std::cos(b * x) + zeta / b * std::sin(b * x));
        (response < kVuRiseFraction ? low : high) = x;
    }
    return (low + high) / 2;
}

// The movement's state (reading y, speed v) relative to its rest at the
// input u follows x' = A x with A = [0 1; -w^2 -2 zeta w]. Over one sample
// of constant input that is x(T) = e^(AT) x(0), exactly.
void StartVu(Ballistics& meter, double rate) {
    const double logOvershoot = std::log(kVuOvershoot);
    const double zeta = -logOvershoot / std::sqrt(kPi * kPi + logOvershoot * logOvershoot);
    const double w = VuRiseRadians(zeta) / kVuRiseSeconds;
    const double sigma = -zeta * w;
    const double wd = w * std::sqrt(1.0 - zeta * zeta);
    const double t = 1.0 / rate;
    const double decay = std::exp(sigma * t);
    const double c = std::cos(wd * t), s = std::sin(wd * t) / wd;
    // e^(AT) = e^(sigma T) (cos(wd T) I + sin(wd T)/wd (A - sigma I))
    meter.vuStep[0][0] = decay * (c - sigma * s);
    meter.vuStep[0][1] = decay * s;
    meter.vuStep[1][0] = decay * s * -(w * w);
    meter.vuStep[1][1] = decay * (c + (-2 * zeta * w - sigma) * s);
    meter.readingScale = kRectifiedSineToPeak;
}

double Flushed(double value) {
    return std::fabs(value) < kFlushBelow ? 0 : value;
}

// One channel's samples through the meter.
void FeedChannel(Ballistics& meter, int c, const float* sample, std::size_t frames) {
    const int stride = meter.channels;
    TruePeakFilter& filter = meter.truePeak[c];
    double first = meter.first[c];
    double reading = meter.reading[c];
    double highest = meter.highest[c];
    for (std::size_t i = 0; i < frames; ++i, sample += stride) {
        const double value = static_cast<double>(*sample);
        const double magnitude = std::fabs(value);
        double grid[kTruePeakMaxFactor];
        InterpolateTruePeak(filter, value, grid);
        double truePeak = 0;
        for (int k = 0; k < filter.factor; ++k)
            truePeak = std::max(truePeak, std::fabs(grid[k]));

        meter.highestSample = std::max(meter.highestSample, magnitude);
        meter.highestTruePeak = std::max(meter.highestTruePeak, truePeak);
        meter.clippedSamples += magnitude >= meter.fullScaleSample;
        meter.clippedTruePeaks += truePeak > 1.0;

        switch (meter.kind) {
        case BallisticsKind::Vu: {
            const double offset = reading - magnitude;
            reading = magnitude + meter.vuStep[0][0] * offset + meter.vuStep[0][1] * first;
            first = meter.vuStep[1][0] * offset + meter.vuStep[1][1] * first;
            highest = std::max(highest, reading);
            break;
        }
        case BallisticsKind::Ppm1:
        case BallisticsKind::Ppm2:
            for (int k = 0; k < filter.factor; ++k) {
                const double input = std::fabs(grid[k]);
                first = input > first ? first + meter.firstCharge * (input - first)
                                      : first * meter.fallPerValue;
                reading = first > reading ? reading + meter.secondCharge * (first - reading)
                                          : reading * meter.fallPerValue;
            }
            highest = std::max(highest, reading);
            break;
        case BallisticsKind::Peak:
            reading = std::max(reading * meter.fallPerSample, magnitude);
            highest = std::max(highest, reading);
            break;
        case BallisticsKind::TruePeak:
            reading = std::max(reading * meter.fallPerSample, truePeak);
            highest = std::max(highest, reading);
            break;
        }
    }
    meter.first[c] = Flushed(first);
    meter.reading[c] = Flushed(reading);
    meter.highest[c] = highest;
}

double LoudestScaled(const Ballistics& meter, const double* readings) {
    double loudest = 0;
    for (int c = 0; c < meter.channels; ++c)
        loudest = std::max(loudest, readings[c]);
    return loudest * meter.readingScale;
}

} // namespace

double DbfsOf(double linear) {
    if (!(linear > 0))
        return kSilenceDbfs;
    return std::max(kSilenceDbfs, 20.0 * std::log10(linear));
}

void StartBallistics(Ballistics& meter, BallisticsKind kind, int sampleRate, int channels,
                     double fullScaleSample) {
    meter = Ballistics{};
    meter.kind = kind;
    meter.fullScaleSample = fullScaleSample;
    meter.channels = std::clamp(channels, 1, kMaxMeterChannels);
    const double rate = sampleRate > 0 ? sampleRate : 1;
    for (TruePeakFilter& filter : meter.truePeak)
        StartTruePeak(filter, static_cast<int>(rate));
    meter.fallPerSample = FallFactor(kPeakFallDb, kPeakFallSeconds, rate);
    if (kind == BallisticsKind::Vu)
        StartVu(meter, rate);
    const PpmDesign* ppm = PpmDesignOf(kind);
    if (!ppm)
        return;
    const double valuesPerSecond = rate * meter.truePeak[0].factor;
    meter.firstCharge = ChargeStep(ppm->firstSeconds, valuesPerSecond);
    meter.secondCharge = ChargeStep(ppm->secondSeconds, valuesPerSecond);
    meter.fallPerValue = FallFactor(ppm->fallDb, ppm->fallSeconds, valuesPerSecond);
    // The stages settle a little below a sine's peak, since they fall between
    // its crests: a full-scale tone run through a meter of the same make says
    // how far, at this rate.
    Ballistics calibration = meter;
    calibration.channels = 1;
    const std::size_t frames = static_cast<std::size_t>(kCalibrationSeconds * rate);
    float tone[512];
    for (std::size_t done = 0; done < frames;) {
        const std::size_t piece = std::min(frames - done, std::size(tone));
        for (std::size_t i = 0; i < piece; ++i)
            tone[i] = static_cast<float>(
                std::sin(2 * kPi * kCalibrationHz * static_cast<double>(done + i) / rate));
        FeedChannel(calibration, 0, tone, piece);
        done += piece;
    }
    if (calibration.highest[0] > 0)
        meter.readingScale = 1.0 / calibration.highest[0];
}

void FeedBallistics(Ballistics& meter, const float* interleaved, std::size_t frames) {
    for (int c = 0; c < meter.channels; ++c)
        FeedChannel(meter, c, interleaved + c, frames);
}

double BallisticsDbfs(const Ballistics& meter) {
    return DbfsOf(LoudestScaled(meter, meter.reading));
}

double BallisticsHighestDbfs(const Ballistics& meter) {
    return DbfsOf(LoudestScaled(meter, meter.highest));
}

void ClearBallisticsHighest(Ballistics& meter) {
    for (int c = 0; c < meter.channels; ++c)
        meter.highest[c] = meter.reading[c];
}

long long BallisticsClips(const Ballistics& meter) {
    return meter.kind == BallisticsKind::TruePeak ? meter.clippedTruePeaks : meter.clippedSamples;
}
