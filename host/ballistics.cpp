#include "ballistics.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The mean of a rectified sine is 2/pi of its peak; the VU reading is scaled
// back up so that a sine reads its peak level.
constexpr double kRectifiedSineToPeak = kPi / 2;
// Readings this small are flushed to zero so that a long silence does not
// leave the smoothers working on denormal numbers.
constexpr double kFlushBelow = 1e-12;

double DbfsOf(double linear) {
    if (!(linear > 0))
        return kSilenceDbfs;
    return std::max(kSilenceDbfs, 20.0 * std::log10(linear));
}

} // namespace

double VuTimeConstantSeconds() {
    // Two equal smoothers answer a unit step with 1 - (1 + x) e^-x, where x is
    // time over the time constant. Solve (1 + x) e^-x = 1 - rise fraction by
    // Newton's method; the function falls monotonically for x > 0.
    const double remainder = 1.0 - kVuRiseFraction;
    double x = 5.0;
    for (int i = 0; i < 50; ++i) {
        const double f = (1.0 + x) * std::exp(-x) - remainder;
        const double slope = -x * std::exp(-x);
        const double next = x - f / slope;
        if (std::fabs(next - x) < 1e-12)
            return kVuRiseSeconds / next;
        x = next;
    }
    return kVuRiseSeconds / x;
}

void StartBallistics(Ballistics& meter, BallisticsKind kind, int sampleRate, int channels) {
    meter = Ballistics{};
    meter.kind = kind;
    meter.channels = std::clamp(channels, 1, kMaxMeterChannels);
    const double rate = sampleRate > 0 ? sampleRate : 1;
    meter.vuSmoothing = 1.0 - std::exp(-1.0 / (VuTimeConstantSeconds() * rate));
    // Falling by a fixed number of dB per second is a fixed factor per sample.
    meter.peakFallFactor = std::pow(10.0, -kPeakFallDb / 20.0 / (kPeakFallSeconds * rate));
}

void FeedBallistics(Ballistics& meter, const float* interleaved, std::size_t frames) {
    const int channels = meter.channels;
    for (int c = 0; c < channels; ++c) {
        const float* sample = interleaved + c;
        double first = meter.firstStage[c];
        double reading = meter.reading[c];
        if (meter.kind == BallisticsKind::Vu) {
            const double k = meter.vuSmoothing;
            for (std::size_t i = 0; i < frames; ++i, sample += channels) {
                first += k * (std::fabs(static_cast<double>(*sample)) - first);
                reading += k * (first - reading);
            }
        } else {
            const double fall = meter.peakFallFactor;
            for (std::size_t i = 0; i < frames; ++i, sample += channels)
                reading = std::max(reading * fall, std::fabs(static_cast<double>(*sample)));
        }
        meter.firstStage[c] = first < kFlushBelow ? 0 : first;
        meter.reading[c] = reading < kFlushBelow ? 0 : reading;
    }
}

double BallisticsDbfs(const Ballistics& meter) {
    double loudest = 0;
    for (int c = 0; c < meter.channels; ++c)
        loudest = std::max(loudest, meter.reading[c]);
    if (meter.kind == BallisticsKind::Vu)
        loudest *= kRectifiedSineToPeak;
    return DbfsOf(loudest);
}
