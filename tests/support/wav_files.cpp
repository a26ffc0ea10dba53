/*
 * Builds WAV files in memory from the bottom up: little-endian numbers and four-letter codes, then
 * samples and a format chunk, then the RIFF container around them. The sizes in the headers can be
 * made to disagree with the bytes, which lets a test produce a broken file on purpose. The sine
 * and tone makers at the end run the whole chain, and the layout they pass must be the same for
 * the samples and the format chunk, or the header would misdescribe the data.
 */
#include "wav_files.h"

#include "test_audio.h"
#include "test_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Lowest byte first: 0x1234 in 2 bytes is stored as 34 12. `bytes` may be at most 4, the width of
// the value.
void PutWord(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// Copies exactly four characters and no terminator, so a shorter code needs its trailing spaces,
// as "fmt " has.
void PutFourCc(std::vector<std::uint8_t>& out, const char* code) {
    out.insert(out.end(), code, code + 4);
}

// Returns the value after rounding and clamping, so a test can compare a decoder's output with
// what the file really holds. Float samples take four bytes whatever `bits` says, so a float
// layout should say 32.
double PutSample(std::vector<std::uint8_t>& out, const WavLayout& layout, double value) {
    if (layout.coding == Coding::Float) {
        const float f = static_cast<float>(value);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        PutWord(out, bits, 4);
        return f;
    }
    const double full = std::ldexp(1.0, layout.bits - 1);
    // The positive side has one code fewer: at 16 bits 1.0 becomes 32768 and is clamped to 32767,
    // while -1.0 keeps -32768.
    const long long code =
        std::clamp<long long>(std::llround(value * full), static_cast<long long>(-full),
                              static_cast<long long>(full - 1));
    // WAV stores 8-bit samples unsigned, with silence at 128; wider ones are two's complement, of
    // which PutWord keeps the low bytes.
    const std::uint32_t stored = layout.bits == 8 ? static_cast<std::uint32_t>(code + 128)
                                                  : static_cast<std::uint32_t>(code);
    PutWord(out, stored, layout.bits / 8);
    return code / full;
}

// Gives 16 bytes for a plain layout and 40 for an extensible one, where the real tag moves into
// the sub-format and 0xFFFE takes its place.
std::vector<std::uint8_t> FormatChunk(const WavLayout& layout, std::uint16_t tag) {
    std::vector<std::uint8_t> fmt;
    const int blockAlign = layout.channels * layout.bits / 8;
    PutWord(fmt, layout.extensible ? 0xFFFE : tag, 2);
    PutWord(fmt, layout.channels, 2);
    PutWord(fmt, layout.rate, 4);
    PutWord(fmt, layout.rate * blockAlign, 4);
    PutWord(fmt, blockAlign, 2);
    PutWord(fmt, layout.bits, 2);
    if (layout.extensible) {
        PutWord(fmt, 22, 2);                               // cbSize
        PutWord(fmt, layout.bits, 2);                      // valid bits
        // Mono is marked front centre and stereo front left and right; only above two channels
        // does the layout's own mask count.
        PutWord(fmt, layout.channels > 2 ? layout.channelMask : layout.channels == 1 ? 0x4 : 0x3, 4);
        // The sub-format GUID: the format tag, then the fixed tail.
        PutWord(fmt, tag, 4);
        PutWord(fmt, 0x0000, 2);
        PutWord(fmt, 0x0010, 2);
        const std::uint8_t tail[] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        fmt.insert(fmt.end(), tail, tail + 8);
    }
    return fmt;
}

std::vector<std::uint8_t> WavFile(const std::vector<std::uint8_t>& fmt,
                                  const std::vector<std::uint8_t>& data, long claimedDataBytes,
                                  const char* form) {
    std::vector<std::uint8_t> file;
    PutFourCc(file, "RIFF");
    // Counts the bytes really present, whatever the data chunk claims: with a 16-byte format and
    // 1764 bytes of data it is 4 + 8 + 16 + 8 + 1764 = 1800.
    PutWord(file, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size()), 4);
    PutFourCc(file, form);
    PutFourCc(file, "fmt ");
    PutWord(file, static_cast<std::uint32_t>(fmt.size()), 4);
    file.insert(file.end(), fmt.begin(), fmt.end());
    PutFourCc(file, "data");
    PutWord(file, static_cast<std::uint32_t>(claimedDataBytes < 0 ? data.size() : claimedDataBytes),
            4);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

std::vector<std::uint8_t> RiffFile(const std::vector<RawChunk>& chunks,
                                   std::int64_t riffSize) {
    std::vector<std::uint8_t> file;
    PutFourCc(file, "RIFF");
    // Holds the place of the size, which is filled in once all chunks are laid out.
    PutWord(file, 0, 4);
    PutFourCc(file, "WAVE");
    for (const RawChunk& chunk : chunks) {
        PutFourCc(file, chunk.name);
        PutWord(file,
                static_cast<std::uint32_t>(chunk.declared < 0 ? chunk.body.size() : chunk.declared),
                4);
        file.insert(file.end(), chunk.body.begin(), chunk.body.end());
        if (chunk.pad && chunk.body.size() % 2)
            file.push_back(0);
    }
    // The RIFF size leaves out its own 8-byte header. One chunk with a padded 3-byte body makes 12
    // + 8 + 3 + 1 = 24 bytes, so 16 is stored.
    const std::uint32_t size =
        static_cast<std::uint32_t>(riffSize < 0 ? file.size() - 8 : riffSize);
    for (int i = 0; i < 4; ++i)
        file[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return file;
}

SineFile MakeSineFile(const WavLayout& layout, double sineDbfs, double seconds) {
    SineFile file;
    std::vector<std::uint8_t> data;
    const int frames = static_cast<int>(seconds * layout.rate);
    for (int i = 0; i < frames; ++i) {
        const double s = std::sin(2 * kPi * kSineHz * i / layout.rate);
        for (int c = 0; c < layout.channels; ++c) {
            const double db = sineDbfs + (c == 1 ? kRightChannelOffsetDb : 0);
            // Kept in the order of the data, frame by frame and channel by channel.
            file.written.push_back(PutSample(data, layout, DbToLinear(db) * s));
        }
    }
    const std::uint16_t tag = layout.coding == Coding::Float ? 3 : 1;
    file.bytes = WavFile(FormatChunk(layout, tag), data);
    return file;
}

std::string ToneWav(const char* name, const ToneRecipe& recipe, int rate) {
    std::vector<float> samples;
    // Rounds to the nearest frame, since a sum of decimal seconds may land just under a whole
    // number.
    const std::size_t frames = static_cast<std::size_t>(RecipeSeconds(recipe) * rate + 0.5);
    RenderTone(recipe, rate, 0, frames, samples);
    const int channels = static_cast<int>(recipe.channelDb.size());
    const WavLayout layout{Coding::Integer, 16, recipe.channelMask != 0, channels, rate,
                           recipe.channelMask};
    std::vector<std::uint8_t> data;
    for (float sample : samples)
        PutSample(data, layout, sample);
    return WriteTestFile(name, WavFile(FormatChunk(layout, 1), data));
}
