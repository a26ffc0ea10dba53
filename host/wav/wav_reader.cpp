// Reading a WAV file whole: the chunk walk finds the format and the data,
// and everything about the file is checked before a sample is converted, so
// a data chunk that claims more bytes than the file holds is refused rather
// than read short, and a size that would not fit in memory is refused rather
// than tried.
#include "wav_reader.h"

#include "wav_chunks.h"
#include "wav_samples.h"

#include "hostkit/wide_text.h"

#include <new>
#include <vector>

namespace {

// Samples kept in memory at most: 512 MB of floats, about 25 minutes of
// stereo at 44.1 kHz, which a 32-bit process can still hold.
constexpr std::size_t kMaxSamples = std::size_t{1} << 27;
constexpr std::size_t kReadBlockBytes = 1 << 16;

} // namespace

bool ReadWavFile(const std::string& path, Signal& signal, std::string& error) {
    WavRefusal r{path, error};
    ScopedHandle file;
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
    DWORD channelMask = 0;
    if (!ParseFormat(r, formatBytes, formatSize, wave, format, channelMask))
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
    read.fullScaleSample = format.encoding == Encoding::Float
                               ? kFloatFullScaleSample
                               : IntegerFullScaleSample(format.bits);
    read.channelMask = channelMask;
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
