// The demo host's fold of a file's channels into the speakers an output has.
#include "host/audio/downmix.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <mmreg.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A fold's gains, output by output, each row the inputs in channel order.
struct DownmixCase {
    const char* name;
    // Bit n set means speaker n is present, and channels take the set bits from the lowest up.
    // With 0 no channel has a speaker, so the count alone says how many there are.
    std::uint32_t inMask;
    int inChannels;
    std::uint32_t outMask;
    int outChannels;
    // Needs outChannels rows of inChannels gains: the loops below index it by the case's own
    // counts, with no bounds check.
    std::vector<std::vector<float>> gains;
};

TEST(HostDownmix, SpeakersTheDeviceLacksFoldAtMinus3DbScaledSoNothingClips) {
    constexpr std::uint32_t k51 = 0x3F, k71 = 0x63F, kStereo = 0x3, kMono = 0x4;
    // Dividing by the row's sum makes it add up to 1: 1 + 2 * 0.707 = 2.414, so s51 is about
    // 0.414, h51 about 0.293, and 0.414 + 2 * 0.293 = 1.
    const float s51 = 1.0f / (1.0f + 2 * 0.70710678f); // L + 0.707 C + 0.707 Ls
    const float s71 = 1.0f / (1.0f + 3 * 0.70710678f); // L + 0.707 (C + Lb + Ls)
    const float h51 = 0.70710678f * s51, h71 = 0.70710678f * s71;
    // Scaling comes in only where a row's sum passes 1. Mono into stereo keeps its 0.707, while
    // stereo into mono would sum to 1.414 and so ends at 0.5 each.
    const DownmixCase cases[] = {
        {"5.1 into stereo, LFE left out", k51, 6, kStereo, 2,
         {{s51, 0, h51, 0, h51, 0}, {0, s51, h51, 0, 0, h51}}},
        {"7.1 into stereo", k71, 8, kStereo, 2,
         {{s71, 0, h71, 0, h71, 0, h71, 0}, {0, s71, h71, 0, 0, h71, 0, h71}}},
        // The side speakers share the back ones: those gather two, so all is halved.
        {"7.1 into 5.1", k71, 8, k51, 6,
         {{0.5f, 0, 0, 0, 0, 0, 0, 0}, {0, 0.5f, 0, 0, 0, 0, 0, 0}, {0, 0, 0.5f, 0, 0, 0, 0, 0},
          {0, 0, 0, 0.5f, 0, 0, 0, 0}, {0, 0, 0, 0, 0.5f, 0, 0.5f, 0}, {0, 0, 0, 0, 0, 0.5f, 0, 0.5f}}},
        {"mono into stereo", kMono, 1, kStereo, 2, {{0.70710678f}, {0.70710678f}}},
        {"stereo into mono", kStereo, 2, kMono, 1, {{0.5f, 0.5f}}},
        {"channels of no speaker into both sides", 0, 3, kStereo, 2,
         {{1 / 3.0f, 1 / 3.0f, 1 / 3.0f}, {1 / 3.0f, 1 / 3.0f, 1 / 3.0f}}},
        {"5.1 into a plain 5.1 device", k51, 6, DefaultDeviceMask(6), 6,
         {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0},
          {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}}},
    };
    for (const DownmixCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Downmix mix = MakeDownmix(c.inMask, c.inChannels, c.outMask, c.outChannels);
        // A wrong count ends the whole test here, before the gains are compared and without trying
        // the later cases.
        ASSERT_EQ(mix.inChannels, c.inChannels);
        ASSERT_EQ(mix.outChannels, c.outChannels);
        for (int o = 0; o < c.outChannels; ++o)
            for (int i = 0; i < c.inChannels; ++i)
                EXPECT_NEAR(mix.gain[o][i], c.gains[o][i], 1e-5) << "output " << o << ", input " << i;
    }
}

TEST(HostDownmix, FullScaleOnEveryChannelNeverClipsAndTheLfeIsNotHeard) {
    constexpr std::uint32_t kLfe = 0x8;
    // With eight channels fed, only 0x63F has a speaker for each; 0x3F and 0x60F name six, 0x33
    // four, 0x7 three and 0x0 none, so channels without a speaker are held to the limit too.
    const std::uint32_t layouts[] = {0x3F, 0x63F, 0x60F, 0x33, 0x7, 0x0};
    for (const std::uint32_t inMask : layouts)
        for (const int outChannels : {1, 2, 4, 6}) {
            SCOPED_TRACE(testing::Message() << "mask " << inMask << " into " << outChannels);
            const int inChannels = 8;
            const Downmix mix =
                MakeDownmix(inMask, inChannels, DefaultDeviceMask(outChannels), outChannels);
            // Each output's worst frame: every input at full scale with its gain's sign.
            float frame[kMaxDownmixChannels];
            float out[kMaxDownmixChannels];
            for (int o = 0; o < outChannels; ++o) {
                for (int i = 0; i < inChannels; ++i)
                    frame[i] = mix.gain[o][i] < 0 ? -1.0f : 1.0f;
                // With the signs matched, out[o] is the sum of the row's absolute gains, the most
                // that a frame within full scale can give.
                ApplyDownmix(mix, frame, 1, out);
                EXPECT_LE(std::fabs(out[o]), 1.0f + 1e-6f) << "output " << o;
            }
            // A frame of the LFE alone, where the device has no LFE of its own.
            if ((inMask & kLfe) && !(DefaultDeviceMask(outChannels) & kLfe)) {
                std::fill(frame, frame + inChannels, 0.0f);
                // The LFE's channel index is the number of speakers below its bit: 0x3F & 0x7 has
                // three bits set, so index 3.
                frame[__builtin_popcount(inMask & (kLfe - 1))] = 1.0f;
                ApplyDownmix(mix, frame, 1, out);
                for (int o = 0; o < outChannels; ++o)
                    EXPECT_EQ(out[o], 0.0f) << "output " << o;
            }
        }
    // Frames in a row each come out of their own.
    const Downmix stereo = MakeDownmix(0x3F, 6, 0x3, 2);
    // Two frames of six: the left alone, then at index 8 = 6 + 2 the centre alone. The output
    // interleaves as left, right, left, right.
    const float frames[12] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    float out[4];
    ApplyDownmix(stereo, frames, 2, out);
    EXPECT_NEAR(out[0], stereo.gain[0][0], 1e-6);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_NEAR(out[2], stereo.gain[0][2], 1e-6);
    EXPECT_NEAR(out[3], stereo.gain[1][2], 1e-6);
}

TEST(HostDownmix, SixteenBitFramesGoOutAsTheDeviceTakesThem) {
    const Downmix stereo = MakeDownmix(0x3F, 6, 0x3, 2);
    // Full scale on every channel, both ways, then the centre alone.
    const std::int16_t frames[18] = {-32768, -32768, -32768, -32768, -32768, -32768,
                                     32767,  32767,  32767,  32767,  32767,  32767,
                                     0,      0,      16384,  0,      0,      0};
    // Sized for the wider float output, 24 bytes; the 16-bit pass fills 12 of them.
    unsigned char bytes[3 * 2 * sizeof(float)];
    DownmixPcm16(stereo, frames, 3, false, bytes);
    std::int16_t pcm[6];
    std::memcpy(pcm, bytes, sizeof pcm);
    // About 16384 * 0.293, rounded to 4799, and the same on both sides.
    const auto centre = static_cast<std::int16_t>(std::lround(16384 * stereo.gain[0][2]));
    const std::int16_t expected[6] = {-32768, -32768, 32767, 32767, centre, centre};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(pcm[i], expected[i]) << "sample " << i;
    DownmixPcm16(stereo, frames, 3, true, bytes);
    float floats[6];
    std::memcpy(floats, bytes, sizeof floats);
    // One 16-bit step of slack, as the expected centre was rounded to a whole sample and the float
    // was not.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(floats[i], expected[i] / 32768.0f, 1.0f / 32768) << "sample " << i;
}

} // namespace
