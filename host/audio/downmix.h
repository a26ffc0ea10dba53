// Folding audio laid out for one set of speakers into another's, for a
// device that will not take the file's own layout: its mix format's
// speakers get the sound, so it is heard; what is metered stays the file's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

constexpr int kMaxDownmixChannels = 8;

// Each output channel as a weighted sum of the input channels.
struct Downmix {
    int inChannels = 0;
    int outChannels = 0;
    float gain[kMaxDownmixChannels][kMaxDownmixChannels] = {}; // [out][in]
};

// The speakers of a device format of `channels` that names none (a plain
// format): mono in the centre, stereo left and right, the usual 4, 5.1 and
// 7.1 layouts; 0 where there is none.
std::uint32_t DefaultDeviceMask(int channels);

// The fold from `inChannels` laid out as `inMask` (SPEAKER_* bits, the n-th
// channel on the n-th bit set; channels past its bits stand nowhere) into
// `outChannels` laid out as `outMask`. Counts beyond kMaxDownmixChannels
// are cut to it.
Downmix MakeDownmix(std::uint32_t inMask, int inChannels, std::uint32_t outMask, int outChannels);

// Folds `frames` interleaved frames of `in` into `out`.
void ApplyDownmix(const Downmix& mix, const float* in, std::size_t frames, float* out);
// Folds `frames` frames of 16-bit samples into `out` as a device takes them:
// 32-bit float samples when `floats`, else 16-bit ones.
void DownmixPcm16(const Downmix& mix, const std::int16_t* in, std::size_t frames, bool floats,
                  unsigned char* out);

// Samples read from 16-bit files were divided by 32768: the same scale brings
// them back bit for bit.
inline std::int16_t ToPcm16(float sample) {
    const float scaled = std::clamp(std::round(sample * 32768.0f), -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(scaled);
}
