// Audio as the host meters and plays it: interleaved float samples, full
// scale ±1, with their rate and channel count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A sample counts as at full scale from the top code of its format on. Audio
// of no stated format counts from the top code of 16-bit audio, which every
// wider format reaches too.
constexpr double kDefaultFullScaleSample = 32767.0 / 32768.0;

struct Signal {
    int sampleRate = 0;
    int channels = 0;
    // The speakers the channels feed, in channel order: the WAVE extensible
    // format's SPEAKER_* bits; 0 names none.
    std::uint32_t channelMask = 0;
    std::vector<float> samples; // interleaved frames
    double fullScaleSample = kDefaultFullScaleSample;
};

// The top code of integer samples of `bits` (8 to 32), of full scale ±1:
// 127/128 for 8-bit audio, 32767/32768 for 16-bit.
inline double IntegerFullScaleSample(int bits) {
    return 1.0 - 1.0 / static_cast<double>(1ull << (bits - 1));
}
// Float audio's full scale is 1 itself.
constexpr double kFloatFullScaleSample = 1.0;

// The samples of one frame: the step from a frame to the next.
inline std::size_t SignalStride(const Signal& signal) {
    return signal.channels > 0 ? static_cast<std::size_t>(signal.channels) : 0;
}
inline std::size_t SignalFrames(const Signal& signal) {
    return signal.channels > 0 ? signal.samples.size() / SignalStride(signal) : 0;
}
inline double SignalSeconds(const Signal& signal) {
    return signal.sampleRate > 0 ? static_cast<double>(SignalFrames(signal)) / signal.sampleRate
                                 : 0.0;
}
