// The WAVE format chunk and the samples it describes: 8-, 16-, 24- and 32-bit
// integer PCM and 32-bit IEEE float, plain or in the extensible format, of 1
// to 8 channels, each sample decoded to a float of full scale ±1.
#pragma once

#include "wav_chunks.h"
#include "wav_reader.h"

#include <windows.h>
#include <mmreg.h>

constexpr DWORD kExtensibleFormatBytes = 40; // WAVEFORMATEXTENSIBLE, the longest read

enum class Encoding { Integer, Float };

struct SampleFormat {
    Encoding encoding;
    int bits;
};

// Reads the format chunk's first `size` bytes into `wave` and `format`;
// refuses a format this reader does not decode, in words. `channelMask`
// gets the speakers the channels feed (SPEAKER_* bits, in channel order):
// the extensible format's mask, or for a plain file (or a mask of none) the
// usual layout of its channel count, 0 where there is none.
bool ParseFormat(WavRefusal& r, const unsigned char* bytes, DWORD size, WAVEFORMATEX& wave,
                 SampleFormat& format, DWORD& channelMask);

// One sample of `format` at `p`, of full scale ±1.
float DecodeSample(const unsigned char* p, SampleFormat format);
