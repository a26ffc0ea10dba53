/*
 * Judges a WAVE format chunk and turns the samples behind it into floats. ParseFormat comes first:
 * it copies the raw header, reduces plain and extensible tags to one encoding and bit size, and
 * refuses what the table of supported formats lacks. DecodeSample then works one sample at a time
 * from that format and checks nothing itself, so it may only be given a format that ParseFormat
 * accepted.
 */
#include "wav_samples.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kPlainFormatBytes = 16; // WAVEFORMAT plus wBitsPerSample
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 768000;

// The first sixteen bytes of the two sub-format GUIDs the extensible format
// uses for integer PCM and for IEEE float: they differ only in the first word.
constexpr GUID SubFormat(DWORD tag) {
    return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

// A new row also needs its own branch in DecodeSample: an integer size without a case there is
// read as four bytes, and so is any float.
constexpr SampleFormat kSupportedFormats[] = {
    {Encoding::Integer, 8},  {Encoding::Integer, 16}, {Encoding::Integer, 24},
    {Encoding::Integer, 32}, {Encoding::Float, 32},
};

// The channel order of a file that names no speakers: mono in the centre,
// stereo left and right, and 5 and 6 channels as L R C (LFE) Ls Rs.
struct PlainLayout {
    WORD channels;
    DWORD mask;
};
constexpr PlainLayout kPlainLayouts[] = {
    {1, SPEAKER_FRONT_CENTER},
    {2, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT},
    {5, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_BACK_LEFT |
            SPEAKER_BACK_RIGHT},
    {6, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
            SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT},
};

// Counts without a row, such as 3 or 8, give 0, which leaves the speakers unnamed.
DWORD PlainMask(WORD channels) {
    for (const PlainLayout& layout : kPlainLayouts)
        if (layout.channels == channels)
            return layout.mask;
    return 0;
}

bool Supported(SampleFormat format) {
    for (const SampleFormat& s : kSupportedFormats)
        if (s.encoding == format.encoding && s.bits == format.bits)
            return true;
    return false;
}

std::uint32_t Shifted(unsigned char byte, int bits) {
    // Widened before the shift, since a byte of 0x80 or more promoted to int and shifted by 24
    // would reach the sign bit.
    return static_cast<std::uint32_t>(byte) << bits;
}

} // namespace

float DecodeSample(const unsigned char* p, SampleFormat format) {
    if (format.encoding == Encoding::Float) {
        float value;
        // Copied rather than cast, because the sample may sit at any address in the caller's
        // block.
        std::memcpy(&value, p, sizeof value);
        // A float file may carry anything; what is not a finite number is silence.
        return std::isfinite(value) ? value : 0.0f;
    }
    switch (format.bits) {
    case 8: // 8-bit WAV samples alone are unsigned, centred on 128
        // Byte 0 gives -1.0 and byte 255 gives 127/128, so positive full scale is never quite
        // reached.
        return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
    case 16:
        // The cast brings the sign back: bytes 00 80 join to 32768, become -32768 and give -1.0.
        return static_cast<std::int16_t>(p[0] | p[1] << 8) / 32768.0f;
    case 24: {
        // The three bytes fill the top of the word so that their sign lands in bit 31, and the
        // shift down by 8 extends it: FF FF FF becomes -256, then -1.
        const std::int32_t value =
            static_cast<std::int32_t>(Shifted(p[0], 8) | Shifted(p[1], 16) | Shifted(p[2], 24));
        return static_cast<float>((value >> 8) / 8388608.0);
    }
    default: {
        const std::int32_t value =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | Shifted(p[1], 8) |
                                      Shifted(p[2], 16) | Shifted(p[3], 24));
        // Divided as a double, which holds all 32 bits, so rounding happens once, in the cast; the
        // largest value rounds to 1.0.
        return static_cast<float>(value / 2147483648.0);
    }
    }
}

// The outputs are filled along the way, so after a refusal they may hold values from the rejected
// header.
bool ParseFormat(WavRefusal& r, const unsigned char* bytes, DWORD size, WAVEFORMATEX& wave,
                 SampleFormat& format, DWORD& channelMask) {
    if (size < kPlainFormatBytes)
        return r.Fail("its format chunk is too short (" + std::to_string(size) + " bytes)");
    std::memcpy(&wave, bytes, kPlainFormatBytes);
    // Only this copy is replaced by the sub-format's tag; wave keeps the tag the file carries.
    WORD tag = wave.wFormatTag;
    channelMask = 0;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        if (size < kExtensibleFormatBytes)
            return r.Fail("its extensible format chunk is too short (" + std::to_string(size) +
                          " bytes)");
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, bytes, kExtensibleFormatBytes);
        channelMask = extensible.dwChannelMask;
        if (extensible.SubFormat == SubFormat(WAVE_FORMAT_PCM))
            tag = WAVE_FORMAT_PCM;
        else if (extensible.SubFormat == SubFormat(WAVE_FORMAT_IEEE_FLOAT))
            tag = WAVE_FORMAT_IEEE_FLOAT;
        else
            return r.Fail("unsupported codec (an extensible format that is neither PCM nor float)");
    }
    char tagText[16];
    std::snprintf(tagText, sizeof tagText, "0x%04X", wave.wFormatTag);
    if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT)
        return r.Fail(std::string("unsupported codec (format tag ") + tagText +
                      "); only PCM and IEEE float are read");
    format = {tag == WAVE_FORMAT_PCM ? Encoding::Integer : Encoding::Float, wave.wBitsPerSample};
    if (!Supported(format))
        return r.Fail("unsupported sample format: " + std::to_string(wave.wBitsPerSample) +
                      (tag == WAVE_FORMAT_PCM ? "-bit integer" : "-bit float") +
                      "; 8/16/24/32-bit integer and 32-bit float are read");
    if (wave.nChannels < 1 || wave.nChannels > kMaxWavChannels)
        return r.Fail(std::to_string(wave.nChannels) + " channels; 1 to " +
                      std::to_string(kMaxWavChannels) + " are read");
    if (channelMask == 0)
        channelMask = PlainMask(wave.nChannels);
    if (wave.nSamplesPerSec < kMinSampleRate || wave.nSamplesPerSec > kMaxSampleRate)
        return r.Fail("unusable sample rate " + std::to_string(wave.nSamplesPerSec) + " Hz");
    // Samples must be packed: stereo 24-bit needs 2 * 24 / 8 = 6, and 8 is refused. The checks
    // above make the product nonzero, which ReadWavFile needs when it divides by the alignment.
    if (wave.nBlockAlign != wave.nChannels * format.bits / 8)
        return r.Fail("its block alignment " + std::to_string(wave.nBlockAlign) +
                      " does not match its channels and sample size");
    return true;
}
