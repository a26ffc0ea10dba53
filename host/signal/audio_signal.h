// Audio as the host meters and plays it: interleaved float samples, full
// scale ±1, with their rate and channel count.
#pragma once

#include <cstddef>
#include <vector>

struct Signal {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved frames
};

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
