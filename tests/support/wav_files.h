// WAV files as the host's tests write them, byte by byte: any sample
// format, extensible or plain, whole or with one piece broken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ToneRecipe;

enum class Coding { Integer, Float };

struct WavLayout {
    Coding coding;
    int bits;
    bool extensible;
    int channels;
    int rate;
    std::uint32_t channelMask = 0; // of an extensible file of 3 channels or more
};

void PutWord(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes);
void PutFourCc(std::vector<std::uint8_t>& out, const char* code);
// One sample in the file's coding; returns the value it stands for.
double PutSample(std::vector<std::uint8_t>& out, const WavLayout& layout, double value);
std::vector<std::uint8_t> FormatChunk(const WavLayout& layout, std::uint16_t tag);
// A whole file: RIFF/WAVE with the format chunk, then `data`; the data
// chunk's header may claim another size than it holds.
std::vector<std::uint8_t> WavFile(const std::vector<std::uint8_t>& fmt,
                                  const std::vector<std::uint8_t>& data, long claimedDataBytes = -1,
                                  const char* form = "WAVE");

// A file of chunks laid out by hand: each chunk's header may declare another
// size than the bytes that follow it, and a pad byte follows an odd body
// only where asked.
struct RawChunk {
    const char* name;
    std::vector<std::uint8_t> body;
    std::int64_t declared = -1; // -1: the body's own size
    bool pad = true;
};

std::vector<std::uint8_t> RiffFile(const std::vector<RawChunk>& chunks,
                                   std::int64_t riffSize = -1);

constexpr std::uint32_t kFiveOneBack = 0x3F; // L R C LFE, and the surrounds behind
constexpr std::uint32_t kFiveOneSide = 0x60F; // L R C LFE, and the surrounds at the sides
constexpr std::uint32_t kSevenOne = 0x63F;   // both pairs of surrounds
constexpr std::uint32_t kFiveZero = 0x37;

constexpr double kRightChannelOffsetDb = -6; // the right channel of a stereo file is quieter

struct SineFile {
    std::vector<std::uint8_t> bytes;
    std::vector<double> written; // the value each stored sample stands for
};

SineFile MakeSineFile(const WavLayout& layout, double sineDbfs, double seconds);

// A good file's pieces, to break one at a time.
struct GoodPieces {
    WavLayout layout{Coding::Integer, 16, false, 2, 44100};
    std::vector<std::uint8_t> fmt = FormatChunk(layout, 1);
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(4 * 441, 0);
};

// The recipe as a 16-bit file `name` in the test folder; returns its path.
std::string ToneWav(const char* name, const ToneRecipe& recipe, int rate = 48000);
