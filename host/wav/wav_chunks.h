// The RIFF side of a WAV file: opening it as a file on disk and walking its
// chunks to the format and the data chunk. Offsets are 64-bit, so every size
// and place is exact at any length, and a damaged or short file is refused
// in words rather than read wrong.
#pragma once

#include "hostkit/scoped.h"

#include <windows.h>

#include <cstdint>
#include <string>

// A refusal of the file: one line that starts with its path.
struct WavRefusal {
    const std::string& path;
    std::string& error;
    bool Fail(const std::string& why) {
        error = path + ": " + why;
        return false;
    }
};

struct Chunk {
    bool found = false;
    std::uint64_t body = 0; // where its bytes begin
    std::uint32_t size = 0; // as its header declares
};

// Opens the file (a UTF-8 path) for reading; only a file on disk is taken.
// The file is closed on every path out, by its owner.
bool OpenWav(WavRefusal& r, ScopedHandle& file, std::uint64_t& fileBytes);
// Finds the first format and the first data chunk of the WAVE form.
bool FindChunks(WavRefusal& r, HANDLE file, std::uint64_t fileBytes, Chunk& format, Chunk& data);

// Reads exactly `count` bytes at `offset`.
bool ReadAt(HANDLE file, std::uint64_t offset, void* bytes, DWORD count);
// "1 byte", "2 bytes": a size as a refusal says it.
std::string Bytes(std::uint64_t count);
