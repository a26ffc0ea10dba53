// The fold is the usual one for surround played on fewer speakers: a speaker
// the device has gets its channel whole; one it lacks is folded into the
// speakers nearest it, at -3 dB into each of two sides or into one; the
// low-frequency channel is left out (a downmix that keeps it booms on
// speakers not made for it). Then the whole fold is scaled down by the one
// factor that brings the output gathering most back to a gain of 1, so
// nothing clips whatever the channels hold, and the channels keep their
// balance against each other. For 5.1 into stereo: L = (L + 0.707 C +
// 0.707 Ls) / 2.414.
#include "downmix.h"

#include <windows.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr float kFoldGain = 0.70710678f; // -3 dB

constexpr std::uint32_t kLeftSpeakers = SPEAKER_FRONT_LEFT | SPEAKER_BACK_LEFT |
                                        SPEAKER_FRONT_LEFT_OF_CENTER | SPEAKER_SIDE_LEFT |
                                        SPEAKER_TOP_FRONT_LEFT | SPEAKER_TOP_BACK_LEFT;
constexpr std::uint32_t kRightSpeakers = SPEAKER_FRONT_RIGHT | SPEAKER_BACK_RIGHT |
                                         SPEAKER_FRONT_RIGHT_OF_CENTER | SPEAKER_SIDE_RIGHT |
                                         SPEAKER_TOP_FRONT_RIGHT | SPEAKER_TOP_BACK_RIGHT;
// Behind or beside the listener: a speaker of these folds into another of them first.
constexpr std::uint32_t kSurroundSpeakers = SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT |
                                            SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT |
                                            SPEAKER_TOP_BACK_LEFT | SPEAKER_TOP_BACK_RIGHT;

struct DeviceLayout {
    int channels;
    std::uint32_t mask;
};
constexpr DeviceLayout kDeviceLayouts[] = {
    {1, SPEAKER_FRONT_CENTER},
    {2, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT},
    {4, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT},
    {6, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
            SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT},
    {8, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
            SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT},
};

// The speaker of each of `channels` channels laid out as `mask`; 0 for one
// past its bits.
void Speakers(std::uint32_t mask, int channels, std::uint32_t speakers[kMaxDownmixChannels]) {
    std::uint32_t rest = mask;
    for (int c = 0; c < channels; ++c) {
        speakers[c] = rest & (~rest + 1); // the lowest bit left
        rest &= ~speakers[c];
    }
}

// The output channel of `speaker` among `group`, or -1.
int OutputIn(const std::uint32_t out[], int outChannels, std::uint32_t group) {
    for (int o = 0; o < outChannels; ++o)
        if (out[o] & group)
            return o;
    return -1;
}

// Where an input on `speaker` goes when the device has no such speaker.
void Fold(Downmix& mix, int in, std::uint32_t speaker, const std::uint32_t out[]) {
    const int left = OutputIn(out, mix.outChannels, SPEAKER_FRONT_LEFT);
    const int right = OutputIn(out, mix.outChannels, SPEAKER_FRONT_RIGHT);
    const int centre = OutputIn(out, mix.outChannels, SPEAKER_FRONT_CENTER);
    const std::uint32_t side = speaker & kLeftSpeakers    ? kLeftSpeakers
                               : speaker & kRightSpeakers ? kRightSpeakers
                                                          : 0;
    if (side) {
        int to = (speaker & kSurroundSpeakers)
                     ? OutputIn(out, mix.outChannels, side & kSurroundSpeakers)
                     : -1;
        if (to >= 0) {
            mix.gain[to][in] = 1.0f; // a side speaker played on the back one, or the reverse
            return;
        }
        to = side == kLeftSpeakers ? left : right;
        if (to < 0)
            to = centre;
        if (to >= 0)
            mix.gain[to][in] = kFoldGain;
        return;
    }
    // In the middle, or nowhere in particular: into both sides.
    if (left >= 0 && right >= 0) {
        mix.gain[left][in] = kFoldGain;
        mix.gain[right][in] = kFoldGain;
    } else if (centre >= 0) {
        mix.gain[centre][in] = 1.0f;
    }
}

} // namespace

std::uint32_t DefaultDeviceMask(int channels) {
    for (const DeviceLayout& layout : kDeviceLayouts)
        if (layout.channels == channels)
            return layout.mask;
    return 0;
}

Downmix MakeDownmix(std::uint32_t inMask, int inChannels, std::uint32_t outMask, int outChannels) {
    Downmix mix;
    mix.inChannels = std::clamp(inChannels, 0, kMaxDownmixChannels);
    mix.outChannels = std::clamp(outChannels, 0, kMaxDownmixChannels);
    std::uint32_t in[kMaxDownmixChannels] = {};
    std::uint32_t out[kMaxDownmixChannels] = {};
    Speakers(inMask, mix.inChannels, in);
    Speakers(outMask, mix.outChannels, out);
    for (int i = 0; i < mix.inChannels; ++i) {
        const int same = in[i] ? OutputIn(out, mix.outChannels, in[i]) : -1;
        if (same >= 0)
            mix.gain[same][i] = 1.0f;
        else if (in[i] != SPEAKER_LOW_FREQUENCY)
            Fold(mix, i, in[i], out);
    }
    float most = 0.0f;
    for (int o = 0; o < mix.outChannels; ++o) {
        float sum = 0.0f;
        for (int i = 0; i < mix.inChannels; ++i)
            sum += mix.gain[o][i];
        most = std::max(most, sum);
    }
    if (most > 1.0f)
        for (auto& row : mix.gain)
            for (float& gain : row)
                gain /= most;
    return mix;
}

void ApplyDownmix(const Downmix& mix, const float* in, std::size_t frames, float* out) {
    for (std::size_t f = 0; f < frames; ++f, in += mix.inChannels, out += mix.outChannels)
        for (int o = 0; o < mix.outChannels; ++o) {
            float sum = 0.0f;
            for (int i = 0; i < mix.inChannels; ++i)
                sum += mix.gain[o][i] * in[i];
            out[o] = sum;
        }
}

void DownmixPcm16(const Downmix& mix, const std::int16_t* in, std::size_t frames, bool floats,
                  unsigned char* out) {
    float frame[kMaxDownmixChannels] = {};
    float mixed[kMaxDownmixChannels] = {};
    const auto outChannels = static_cast<std::size_t>(mix.outChannels);
    for (std::size_t f = 0; f < frames; ++f, in += mix.inChannels) {
        for (int c = 0; c < mix.inChannels; ++c)
            frame[c] = in[c] / 32768.0f;
        ApplyDownmix(mix, frame, 1, mixed);
        if (floats) {
            std::memcpy(out, mixed, outChannels * sizeof(float));
            out += outChannels * sizeof(float);
            continue;
        }
        for (std::size_t c = 0; c < outChannels; ++c, out += sizeof(std::int16_t)) {
            const std::int16_t sample = ToPcm16(mixed[c]);
            std::memcpy(out, &sample, sizeof sample);
        }
    }
}
