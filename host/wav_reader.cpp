// Everything about the file is checked before a sample is converted: the
// file is read with 64-bit offsets, so its size and every chunk's place are
// exact at any length; the header's sizes are the file's word, so a data chunk that claims more
// bytes than the file holds is refused rather than read short, and a size that would not fit in
// memory is refused rather than tried.
#include "wav_reader.h"

#include "wide_text.h"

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

std::uint32_t Shifted(unsigned char byte, int bits) {
    return static_cast<std::uint32_t>(byte) << bits;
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
        return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
    case 16:
        return static_cast<std::int16_t>(p[0] | p[1] << 8) / 32768.0f;
    case 24: {
        const std::int32_t value =
            static_cast<std::int32_t>(Shifted(p[0], 8) | Shifted(p[1], 16) | Shifted(p[2], 24));
        return static_cast<float>((value >> 8) / 8388608.0);
    }
    default: {
        const std::int32_t value =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | Shifted(p[1], 8) |
                                      Shifted(p[2], 16) | Shifted(p[3], 24));
        return static_cast<float>(value / 2147483648.0);
    }
    }
}

struct Reader {
    const std::string& path;
    std::string& error;
    bool Fail(const std::string& why) {
        error = path + ": " + why;
        return false;
    }
};

// The open file, closed on every path out.
struct WavHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~WavHandle() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

bool ReadAt(HANDLE file, std::uint64_t offset, void* bytes, DWORD count) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD got = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
           ReadFile(file, bytes, count, &got, nullptr) && got == count;
}

std::uint32_t Word(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Chunk names are four printable characters; anything else where a chunk
// should begin means the walk has lost its way in a damaged file.
bool PlausibleName(FOURCC code) {
    for (int i = 0; i < 4; ++i) {
        const unsigned c = (code >> (8 * i)) & 0xff;
        if (c < 0x20 || c >= 0x7f)
            return false;
    }
    return true;
}

std::string Bytes(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

bool OpenWav(Reader& r, WavHandle& file, std::uint64_t& fileBytes) {
    const std::wstring path = WidePath(r.path);
    file.handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return r.Fail("is a folder, not a WAV file");
        if (error == ERROR_FILE_NOT_FOUND)
            return r.Fail("no such file");
        if (error == ERROR_PATH_NOT_FOUND)
            return r.Fail("no such file: its folder does not exist");
        return r.Fail("cannot be opened: " + SystemMessage(error));
    }
    // A pipe or a device would be read until whoever writes it stops.
    if (GetFileType(file.handle) != FILE_TYPE_DISK)
        return r.Fail("not a file on disk (a pipe or a device); only WAV files are read");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.handle, &size))
        return r.Fail("its size cannot be read: " + SystemMessage(GetLastError()));
    fileBytes = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

struct Chunk {
    bool found = false;
    std::uint64_t body = 0; // where its bytes begin
    std::uint32_t size = 0; // as its header declares
};

constexpr DWORD kRiffHeaderBytes = 12; // 'RIFF', size, form
constexpr DWORD kChunkHeaderBytes = 8; // name, size

// Walks the form's chunks from the first on. Every step moves past the
// chunk just read, never back, and no header is read outside the form or
// the file, so no size, however large or wrapped, can send the walk round.
bool FindChunks(Reader& r, HANDLE file, std::uint64_t fileBytes, Chunk& format, Chunk& data) {
    unsigned char header[kRiffHeaderBytes];
    const DWORD headerBytes =
        fileBytes < kRiffHeaderBytes ? static_cast<DWORD>(fileBytes) : kRiffHeaderBytes;
    if (headerBytes < sizeof(FOURCC) || !ReadAt(file, 0, header, headerBytes) ||
        Word(header) != FOURCC_RIFF)
        return r.Fail("not a RIFF file");
    if (headerBytes < kRiffHeaderBytes)
        return r.Fail("cut short in its RIFF header (" + Bytes(fileBytes) + ")");
    const FOURCC form = Word(header + 8);
    if (form != kWaveForm)
        return r.Fail("a RIFF file, but of form '" + FourCcText(form) + "', not 'WAVE'");
    // Writers that stream leave the form's size at 0 until they are done; a
    // form that cannot even hold its own name is taken to run to the file's end.
    const std::uint32_t riffSize = Word(header + 4);
    const std::uint64_t formEnd =
        riffSize < sizeof(FOURCC) ? fileBytes : 8 + std::uint64_t{riffSize};
    const std::uint64_t end = formEnd < fileBytes ? formEnd : fileBytes;

    std::uint64_t oddEnd = 0; // where the last odd-sized chunk ended, before its pad byte
    FOURCC oddName = 0;
    for (std::uint64_t at = kRiffHeaderBytes;
         !(format.found && data.found) && at + kChunkHeaderBytes <= end;) {
        if (!ReadAt(file, at, header, kChunkHeaderBytes))
            return r.Fail("a chunk header at byte " + std::to_string(at) + " cannot be read");
        const FOURCC name = Word(header);
        const std::uint32_t size = Word(header + 4);
        if (!PlausibleName(name)) {
            unsigned char before[4];
            if (oddEnd && at == oddEnd + 1 && ReadAt(file, oddEnd, before, 4) &&
                PlausibleName(Word(before)))
                return r.Fail("its '" + FourCcText(oddName) +
                              "' chunk has an odd size but no pad "
                              "byte after it, so the chunks that follow are out of step");
            return r.Fail("damaged: no chunk begins at byte " + std::to_string(at) +
                          " where one should");
        }
        const std::uint64_t body = at + kChunkHeaderBytes;
        const std::uint64_t bodyEnd = body + size;
        if (name == kFormatChunk && !format.found)
            format = Chunk{true, body, size};
        else if (name == kDataChunk && !data.found)
            data = Chunk{true, body, size};
        // A chunk that runs past the end hides what should follow it.
        if (bodyEnd > end && !(format.found && data.found))
            return r.Fail("its '" + FourCcText(name) + "' chunk declares " + Bytes(size) +
                          ", more than the file holds after it (" +
                          Bytes(fileBytes > body ? fileBytes - body : 0) + ")");
        if (size & 1) {
            oddEnd = bodyEnd;
            oddName = name;
        }
        at = bodyEnd + (size & 1); // a chunk of odd size is followed by a pad byte
    }
    if (!format.found)
        return r.Fail("a WAVE file without a format chunk");
    if (!data.found)
        return r.Fail("a WAVE file without a data chunk");
    return true;
}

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
    WavHandle file;
    std::uint64_t fileBytes = 0;
    if (!OpenWav(r, file, fileBytes))
        return false;
    Chunk formatChunk, dataChunk;
    if (!FindChunks(r, file.handle, fileBytes, formatChunk, dataChunk))
        return false;

    unsigned char formatBytes[kExtensibleFormatBytes] = {};
    const DWORD formatSize =
        formatChunk.size < sizeof formatBytes ? formatChunk.size : sizeof formatBytes;
    if (formatChunk.body + formatSize > fileBytes ||
        !ReadAt(file.handle, formatChunk.body, formatBytes, formatSize))
        return r.Fail("its format chunk is cut short");
    WAVEFORMATEX wave{};
    SampleFormat format{};
    if (!ParseFormat(r, formatBytes, formatSize, wave, format))
        return false;

    // The data chunk is held to the file, not to the form: a streaming writer
    // may have left the form's size short of the data it wrote after all.
    const std::uint64_t available = fileBytes - dataChunk.body;
    if (dataChunk.size > available)
        return r.Fail("truncated data chunk: its header promises " + Bytes(dataChunk.size) +
                      ", the file holds " + Bytes(available));

    const std::size_t frameBytes = wave.nBlockAlign;
    const std::size_t frames = dataChunk.size / frameBytes;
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
    const std::size_t sampleBytes = static_cast<std::size_t>(format.bits / 8);
    const std::size_t blockFrames = kReadBlockBytes / frameBytes;
    std::vector<unsigned char> block(blockFrames * frameBytes);
    float* out = read.samples.data();
    std::uint64_t at = dataChunk.body;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t now = frames - done < blockFrames ? frames - done : blockFrames;
        const DWORD want = static_cast<DWORD>(now * frameBytes);
        if (!ReadAt(file.handle, at, block.data(), want))
            return r.Fail("its data chunk could not be read to the end: " +
                          SystemMessage(GetLastError()));
        for (std::size_t i = 0; i < now * wave.nChannels; ++i)
            *out++ = DecodeSample(block.data() + i * sampleBytes, format);
        done += now;
        at += want;
    }
    signal = std::move(read);
    return true;
}
