// BMP and ICO file images as the skin's and the toolkit's tests read, damage
// and decode them, and what Windows made of them, read back.
#pragma once

#include <windows.h>

#include <cstring>
#include <vector>

template <typename T> T Field(const BYTE* data, size_t offset) {
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

template <typename T> void Poke(std::vector<BYTE>& data, size_t offset, T value) {
    std::memcpy(data.data() + offset, &value, sizeof value);
}

// File offsets of the BMP fields the tests read and change.
constexpr size_t kBmpPixelOffsetField = 10;
constexpr size_t kBmpWidthField = 18;
constexpr size_t kBmpHeightField = 22;

constexpr DWORD kBmpHeadersSize = 54;
constexpr LONG kPixelsPerMetre = 3780;
constexpr WORD kIconType = 1;

constexpr LONG RowStride(LONG width) {
    return (width * 3 + 3) / 4 * 4;
}

SIZE BitmapSize(HANDLE bitmap);
// Every pixel of a bitmap, top row first, as Windows reads it back.
std::vector<COLORREF> BitmapPixels(HANDLE bitmap);
SIZE IconSize(HANDLE icon);
// A live bitmap or icon.
bool ImageIsAlive(HANDLE image);
// Draws `icon` at (0, 0) over a display-format bitmap filled with
// `background`, and reads every pixel back, top row first.
std::vector<COLORREF> DrawnIconPixels(HANDLE icon, int width, int height, COLORREF background);

// Decodes `data` into toolkit image slot `slot`, handing over its length,
// from a copy whose last byte is the last readable one: a decode that reads
// one byte past the data's length faults instead of reading whatever lies
// there.
HANDLE Decode(int slot, const std::vector<BYTE>& data);

inline std::vector<BYTE> Cut(std::vector<BYTE> data, size_t length) {
    data.resize(length);
    return data;
}

template <typename T> std::vector<BYTE> With(std::vector<BYTE> data, size_t offset, T value) {
    Poke<T>(data, offset, value);
    return data;
}
