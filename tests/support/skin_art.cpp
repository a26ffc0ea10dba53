/*
 * Reads the expected pixels of the skin straight from the bytes of image files. A percentage and a
 * slot pick the file, its bytes are loaded whole, and its header decides between the 24-bit reader
 * and the run-length reader. Both give rows top first. A file that is absent or fails a check ends
 * as an empty Art, whose Read() is false, so callers test that before asking for pixels.
 */
#include "skin_art.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#ifndef VU_ASSETS_FOLDER
#error "the tests need the assets folder of the source tree"
#endif

namespace {

// A value that would end past the data reads as zero, so a short file fails the header checks that
// follow instead of needing its own error path.
template <typename T> T Get(const std::vector<BYTE>& data, size_t offset) {
    T value{};
    if (offset + sizeof value <= data.size())
        std::memcpy(&value, data.data() + offset, sizeof value);
    return value;
}

// A file that cannot be opened gives an empty vector, which ReadFile turns into an empty Art.
std::vector<BYTE> FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Bottom-up 24-bit rows at `offset`, each padded to four bytes.
Art ReadRgbRows(const std::vector<BYTE>& data, size_t offset, int width, int height) {
    // Rounds the row up to a multiple of four: 5 pixels take 15 bytes, and (15 + 3) / 4 * 4 gives
    // 16.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    if (width <= 0 || height <= 0 || offset + stride * height > data.size())
        return {};
    Art art{width, height, std::vector<COLORREF>(static_cast<size_t>(width) * height)};
    for (int y = 0; y < height; ++y) {
        // The file holds the bottom row first, so with a height of 3, y = 0 reads stored row 2.
        // Each pixel's bytes lie blue, green, red.
        const BYTE* row = data.data() + offset + stride * (height - 1 - y);
        for (int x = 0; x < width; ++x)
            art.pixels[static_cast<size_t>(y) * width + x] =
                RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
    return art;
}

// Runs of (count, palette index) and line ends, bottom row first, to the end
// of the bitmap: all the painter writes.
Art ReadRle8(const std::vector<BYTE>& data, int width, int height) {
    const DWORD colours = Get<DWORD>(data, 46);
    const DWORD offset = Get<DWORD>(data, 10);
    if (width <= 0 || height <= 0 || colours == 0 || colours > 256 || offset > data.size())
        return {};
    // CLR_INVALID only marks pixels not yet drawn; an image that is returned has had every one
    // overwritten, as each row must be full before it may end.
    Art art{width, height, std::vector<COLORREF>(static_cast<size_t>(width) * height, CLR_INVALID)};
    int x = 0;
    int y = height - 1;
    for (size_t at = offset; at + 1 < data.size(); at += 2) {
        const BYTE count = data[at];
        const BYTE value = data[at + 1];
        if (count == 0) {
            // Value 0 ends a row and 1 ends the bitmap. The top row has to close with 1 directly:
            // a row end there takes y below zero and the file is refused.
            if (value > 1 || x != width)
                return {}; // the painter writes no other escapes, and fills every row
            if (value == 1)
                return y == 0 ? art : Art{};
            x = 0;
            if (--y < 0)
                return {};
            continue;
        }
        if (value >= colours || x + count > width || y < 0)
            return {};
        // The palette starts after the 54 header bytes, four bytes an entry: index 3 is at 66,
        // with blue at 66, green at 67 and red at 68.
        const size_t entry = 54 + 4u * value;
        const COLORREF colour = RGB(data[entry + 2], data[entry + 1], data[entry]);
        for (int i = 0; i < count; ++i)
            art.pixels[static_cast<size_t>(y) * width + x++] = colour;
    }
    // The data ran out before an end of bitmap, so the image counts as unreadable even if all its
    // rows were drawn.
    return {};
}

Art ReadFile(const std::vector<BYTE>& data) {
    if (data.size() >= 54 && data[0] == 'B' && data[1] == 'M') {
        const LONG width = Get<LONG>(data, 18);
        const LONG height = Get<LONG>(data, 22);
        const WORD bits = Get<WORD>(data, 28);
        const DWORD compression = Get<DWORD>(data, 30);
        if (bits == 24 && compression == BI_RGB)
            return ReadRgbRows(data, Get<DWORD>(data, 10), width, height);
        if (bits == 8 && compression == BI_RLE8)
            return ReadRle8(data, width, height);
        return {};
    }
    // An icon: its first image, a 24-bit header whose height counts the mask too.
    if (data.size() < 22 || Get<WORD>(data, 2) != 1)
        return {};
    const DWORD image = Get<DWORD>(data, 18);
    if (Get<WORD>(data, image + 14) != 24)
        return {};
    // The pixels follow the 40-byte header directly, as 24-bit images have no palette here. A
    // stored height of 64 means 32 rows of colour, and the mask behind them is not read.
    return ReadRgbRows(data, image + 40, Get<LONG>(data, image + 4),
                       Get<LONG>(data, image + 8) / 2);
}

} // namespace

std::string ArtFolder(int percent) {
    std::string folder = VU_ASSETS_FOLDER;
    if (percent != 100)
        folder += "/" + std::to_string(percent);
    return folder;
}

// The slot is padded to two digits, so 7 searches for "/07-*"; the rest of the name is free, and
// the first match is taken.
Art ReadArt(int percent, int slot) {
    char pattern[16];
    std::snprintf(pattern, sizeof pattern, "/%02d-*", slot);
    const std::string folder = ArtFolder(percent);
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA((folder + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return {};
    FindClose(search);
    return ReadFile(FileBytes(folder + "/" + found.cFileName));
}
