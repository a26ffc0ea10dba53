// The sizes in a WAV file's headers are checked against the file's real size:
// a chunk that runs past the end while the walk still looks for one is
// refused, not followed.
#include "wav_chunks.h"

#include "hostkit/wide_text.h"

#include <mmsystem.h>

namespace {

constexpr FOURCC kWaveForm = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFormatChunk = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kDataChunk = mmioFOURCC('d', 'a', 't', 'a');
constexpr DWORD kRiffHeaderBytes = 12; // 'RIFF', size, form
constexpr DWORD kChunkHeaderBytes = 8; // name, size

std::string FourCcText(FOURCC code) {
    char text[5] = {};
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xff);
        text[i] = (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return text;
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

} // namespace

bool ReadAt(HANDLE file, std::uint64_t offset, void* bytes, DWORD count) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD got = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
           ReadFile(file, bytes, count, &got, nullptr) && got == count;
}

std::string Bytes(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

bool OpenWav(WavRefusal& r, ScopedHandle& file, std::uint64_t& fileBytes) {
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

// Walks the form's chunks from the first on. Every step moves past the
// chunk just read, never back, and no header is read outside the form or
// the file, so no size, however large or wrapped, can send the walk round.
bool FindChunks(WavRefusal& r, HANDLE file, std::uint64_t fileBytes, Chunk& format, Chunk& data) {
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
