// Everything about the file is checked before a sample is converted: the
// header's sizes are the file's word, so a data chunk that claims more bytes
// than the file holds is refused rather than read short, and a size that
// would not fit in memory is refused rather than tried.
#include "wav_reader.h"

#include <windows.h>
#include <mmreg.h>
#include <mmsystem.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr FOURCC kWaveForm = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFormatChunk = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kDataChunk = mmioFOURCC('d', 'a', 't', 'a');

constexpr DWORD kPlainFormatBytes = 16;      // WAVEFORMAT plus wBitsPerSample
constexpr DWORD kExtensibleFormatBytes = 40; // WAVEFORMATEXTENSIBLE
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 768000;
// Samples kept in memory at most: 512 MB of floats, about 25 minutes of
// stereo at 44.1 kHz, which a 32-bit process can still hold.
constexpr std::size_t kMaxSamples = std::size_t{1} << 27;
constexpr std::size_t kReadBlockBytes = 1 << 16;

// The first sixteen bytes of the two sub-format GUIDs the extensible format
// uses for integer PCM and for IEEE float: they differ only in the first word.
constexpr GUID SubFormat(DWORD tag) {
    return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

enum class Encoding { Integer, Float };

struct SampleFormat {
    Encoding encoding;
    int bits;
};

constexpr SampleFormat kSupportedFormats[] = {
    {Encoding::Integer, 8},  {Encoding::Integer, 16}, {Encoding::Integer, 24},
    {Encoding::Integer, 32}, {Encoding::Float, 32},
};

bool Supported(SampleFormat format) {
    for (const SampleFormat& s : kSupportedFormats)
        if (s.encoding == format.encoding && s.bits == format.bits)
            return true;
    return false;
}

std::string FourCcText(FOURCC code) {
    char text[5] = {};
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xff);
        text[i] = (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return text;
}

float DecodeSample(const unsigned char* p, SampleFormat format) {
    if (format.encoding == Encoding::Float) {
        float value;
        std::memcpy(&value, p, sizeof value);
        // A float file may carry anything; what is not a finite number is silence.
        return std::isfinite(value) ? value : 0.0f;
    }
    switch (format.bits) {
    case 8: // 8-bit WAV samples alone are unsigned, centred on 128
        return (static_cast<int>(p[0]) - 128) / 128.0f;
    case 16:
        return static_cast<std::int16_t>(p[0] | p[1] << 8) / 32768.0f;
    case 24: {
        const std::int32_t value = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
            static_cast<std::uint32_t>(p[2]) << 24);
        return static_cast<float>((value >> 8) / 8388608.0);
    }
    default: {
        const std::int32_t value =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 |
                                      static_cast<std::uint32_t>(p[3]) << 24);
        return static_cast<float>(value / 2147483648.0);
    }
    }
}

// The open file, closed on every path out.
struct MmioFile {
    HMMIO handle = nullptr;
    ~MmioFile() {
        if (handle)
            mmioClose(handle, 0);
    }
};

struct Reader {
    const std::string& path;
    std::string& error;
    bool Fail(const std::string& why) {
        error = path + ": " + why;
        return false;
    }
};

bool ParseFormat(Reader& r, const unsigned char* bytes, DWORD size, WAVEFORMATEX& wave,
                 SampleFormat& format) {
    if (size < kPlainFormatBytes)
        return r.Fail("its format chunk is too short (" + std::to_string(size) + " bytes)");
    std::memcpy(&wave, bytes, kPlainFormatBytes);
    WORD tag = wave.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        if (size < kExtensibleFormatBytes)
            return r.Fail("its extensible format chunk is too short (" + std::to_string(size) +
                          " bytes)");
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, bytes, kExtensibleFormatBytes);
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
    if (wave.nChannels < 1 || wave.nChannels > 2)
        return r.Fail(std::to_string(wave.nChannels) + " channels; only mono and stereo are read");
    if (wave.nSamplesPerSec < kMinSampleRate || wave.nSamplesPerSec > kMaxSampleRate)
        return r.Fail("unusable sample rate " + std::to_string(wave.nSamplesPerSec) + " Hz");
    if (wave.nBlockAlign != wave.nChannels * format.bits / 8)
        return r.Fail("its block alignment " + std::to_string(wave.nBlockAlign) +
                      " does not match its channels and sample size");
    return true;
}

} // namespace

bool ReadWavFile(const std::string& path, Signal& signal, std::string& error) {
    Reader r{path, error};
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return r.Fail("no such file");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return r.Fail("is a folder, not a WAV file");

    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    MMIOINFO info{};
    MmioFile file;
    file.handle = mmioOpenA(name.data(), &info, MMIO_READ | MMIO_ALLOCBUF | MMIO_DENYWRITE);
    if (!file.handle)
        return r.Fail("cannot be opened (error " + std::to_string(info.wErrorRet) + ")");
    const HMMIO h = file.handle;
    const LONG fileBytes = mmioSeek(h, 0, SEEK_END);
    if (fileBytes < 0)
        return r.Fail("its size cannot be read");
    mmioSeek(h, 0, SEEK_SET);

    MMCKINFO riff{};
    if (mmioDescend(h, &riff, nullptr, 0) != MMSYSERR_NOERROR || riff.ckid != FOURCC_RIFF)
        return r.Fail("not a RIFF file");
    if (riff.fccType != kWaveForm)
        return r.Fail("a RIFF file, but of form '" + FourCcText(riff.fccType) + "', not 'WAVE'");

    // Chunks are looked for from the start of the form, without holding them
    // to the form's own size: writers that stream often leave it wrong.
    const LONG formStart = static_cast<LONG>(riff.dwDataOffset + sizeof(FOURCC));
    MMCKINFO chunk{};
    chunk.ckid = kFormatChunk;
    mmioSeek(h, formStart, SEEK_SET);
    if (mmioDescend(h, &chunk, nullptr, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
        return r.Fail("a WAVE file without a format chunk");
    unsigned char formatBytes[kExtensibleFormatBytes] = {};
    const DWORD formatSize = chunk.cksize < sizeof formatBytes ? chunk.cksize : sizeof formatBytes;
    if (mmioRead(h, reinterpret_cast<HPSTR>(formatBytes), static_cast<LONG>(formatSize)) !=
        static_cast<LONG>(formatSize))
        return r.Fail("its format chunk is cut short");
    WAVEFORMATEX wave{};
    SampleFormat format{};
    if (!ParseFormat(r, formatBytes, formatSize, wave, format))
        return false;

    chunk = MMCKINFO{};
    chunk.ckid = kDataChunk;
    mmioSeek(h, formStart, SEEK_SET);
    if (mmioDescend(h, &chunk, nullptr, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
        return r.Fail("a WAVE file without a data chunk");
    const std::uint64_t available =
        fileBytes > static_cast<LONG>(chunk.dwDataOffset) ? fileBytes - chunk.dwDataOffset : 0;
    if (chunk.cksize > available)
        return r.Fail("truncated data chunk: its header promises " + std::to_string(chunk.cksize) +
                      " bytes, the file holds " + std::to_string(available));

    const std::size_t frameBytes = wave.nBlockAlign;
    const std::size_t frames = chunk.cksize / frameBytes;
    if (frames * wave.nChannels > kMaxSamples)
        return r.Fail("too long to hold in memory (" + std::to_string(frames) + " frames)");

    Signal read;
    read.sampleRate = static_cast<int>(wave.nSamplesPerSec);
    read.channels = wave.nChannels;
    try {
        read.samples.resize(frames * wave.nChannels);
    } catch (const std::bad_alloc&) {
        return r.Fail("too long to hold in memory (" + std::to_string(frames) + " frames)");
    }
    const std::size_t sampleBytes = format.bits / 8;
    const std::size_t blockFrames = kReadBlockBytes / frameBytes;
    std::vector<unsigned char> block(blockFrames * frameBytes);
    float* out = read.samples.data();
    for (std::size_t done = 0; done < frames;) {
        const std::size_t now = frames - done < blockFrames ? frames - done : blockFrames;
        const LONG want = static_cast<LONG>(now * frameBytes);
        if (mmioRead(h, reinterpret_cast<HPSTR>(block.data()), want) != want)
            return r.Fail("its data chunk could not be read to the end");
        for (std::size_t i = 0; i < now * wave.nChannels; ++i)
            *out++ = DecodeSample(block.data() + i * sampleBytes, format);
        done += now;
    }
    signal = std::move(read);
    return true;
}
