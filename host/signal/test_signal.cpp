// The test programme is built as a level curve in dB on the meter's scale
// (the envelope) times a carrier whose rectified mean equals that of a
// full-scale sine, so the VU reading follows the envelope closely.
#include "test_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct EnvelopePoint {
    double seconds;
    double levelDb; // on the scale: 0 dB is the reference level
};

// The slow shape of the programme; syllables ride on top of it.
constexpr EnvelopePoint kEnvelope[] = {
    {0.0, -70}, {0.4, -70}, {0.5, -54}, {6.0, 3},   {6.3, -8},
    {6.6, -8},  {6.7, 5},   {7.1, 4},   {7.5, -60}, {8.0, -70},
};
// Below this the programme is silent rather than very quiet.
constexpr double kEnvelopeSilenceDb = -69.0;

constexpr double kSyllablesPerSecond = 3.5;
constexpr double kSyllableDepthDb = 7.0; // a syllable swings this far below the curve

// Chord of the carrier: harmonics of a low note, and a little noise for body.
struct Partial {
    double hertz;
    double amplitude;
};
constexpr Partial kPartials[] = {{220, 1.0}, {330, 0.6}, {440, 0.45}, {660, 0.3}, {1320, 0.15}};
constexpr double kNoiseAmplitude = 0.12;
constexpr double kRightChannelDetuneHz = 0.7; // the right channel drifts against the left

double EnvelopeDb(double seconds) {
    const int last = static_cast<int>(std::size(kEnvelope)) - 1;
    if (seconds <= kEnvelope[0].seconds)
        return kEnvelope[0].levelDb;
    for (int i = 0; i < last; ++i) {
        const EnvelopePoint& a = kEnvelope[i];
        const EnvelopePoint& b = kEnvelope[i + 1];
        if (seconds <= b.seconds) {
            const double t = (seconds - a.seconds) / (b.seconds - a.seconds);
            return a.levelDb + t * (b.levelDb - a.levelDb);
        }
    }
    return kEnvelope[last].levelDb;
}

// 0 dB at a syllable's crest down to -depth between syllables, with a quick
// rise and a slower decay like speech or a plucked phrase.
double SyllableDb(double seconds) {
    const double phase = std::fmod(seconds * kSyllablesPerSecond, 1.0);
    const double shape = phase < 0.15 ? phase / 0.15 : std::exp(-(phase - 0.15) * 3.0);
    return -kSyllableDepthDb * (1.0 - shape);
}

// A small deterministic noise source, so every run meters the same audio.
float NextNoise(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 23) * 2.0f - 1.0f;
}

} // namespace

Signal MakeTestSignal(double referenceDbfs) {
    Signal signal;
    signal.sampleRate = kTestSignalRate;
    signal.channels = 2;
    const std::size_t frames = static_cast<std::size_t>(kTestSignalSeconds * kTestSignalRate);
    signal.samples.resize(frames * 2);

    std::uint32_t noise = 12345;
    double rectifiedSum = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kTestSignalRate;
        for (std::size_t c = 0; c < 2; ++c) {
            double carrier = 0;
            for (const Partial& p : kPartials)
                carrier +=
                    p.amplitude * std::sin(2 * kPi * (p.hertz + c * kRightChannelDetuneHz) * t);
            carrier += kNoiseAmplitude * NextNoise(noise);
            signal.samples[i * 2 + c] = static_cast<float>(carrier);
            rectifiedSum += std::fabs(carrier);
        }
    }
    // Scale the carrier so that its rectified mean is that of a unit sine.
    const double rectifiedMean = rectifiedSum / static_cast<double>(frames * 2);
    const double carrierGain = rectifiedMean > 0 ? (2.0 / kPi) / rectifiedMean : 0.0;

    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kTestSignalRate;
        const double curveDb = EnvelopeDb(t);
        const double levelDb = curveDb + SyllableDb(t);
        const double gain =
            curveDb < kEnvelopeSilenceDb ? 0.0 : std::pow(10.0, (levelDb + referenceDbfs) / 20.0);
        for (std::size_t c = 0; c < 2; ++c) {
            float& s = signal.samples[i * 2 + c];
            s = std::clamp(static_cast<float>(s * carrierGain * gain), -1.0f, 1.0f);
        }
    }
    return signal;
}
