// Byte-exact encoders for the file layouts the painter writes: the 24-bit BMP
// and the single-entry ICO the library embeds, the run-length coded 8-bit BMP
// that keeps the larger scales' art small, and a binary PPM preview.
// Numbers are written byte by byte, low byte first, so the output does not
// depend on the build machine's endianness or struct packing.
#pragma once

#include "skin_canvas.h"

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

constexpr int kBmpHeaderBytes = 54; // file header 14 + info header 40
constexpr int kInfoHeaderBytes = 40;
constexpr int kBitsPerPixel = 24;
constexpr int kBytesPerPixel = kBitsPerPixel / 8;
constexpr int kPixelsPerMetre = 3780;       // 96 dots per inch
constexpr int kIconDirectoryBytes = 6 + 16; // ICONDIR + one ICONDIRENTRY

inline void PutU8(Bytes& out, std::uint32_t value) {
    out.push_back(value & 0xFF);
}

inline void PutU16(Bytes& out, std::uint32_t value) {
    PutU8(out, value);
    PutU8(out, value >> 8);
}

inline void PutU32(Bytes& out, std::uint32_t value) {
    PutU16(out, value);
    PutU16(out, value >> 16);
}

// Rows are padded to a multiple of four bytes.
constexpr int RowStride(int width) {
    return (width * kBytesPerPixel + 3) / 4 * 4;
}

// Pixel rows bottom row first, blue-green-red, zero padding.
inline void PutBottomUpRows(Bytes& out, const Canvas& canvas) {
    for (int y = canvas.height - 1; y >= 0; --y) {
        for (int x = 0; x < canvas.width; ++x) {
            const Rgb pixel = PixelAt(canvas, x, y);
            PutU8(out, pixel.b);
            PutU8(out, pixel.g);
            PutU8(out, pixel.r);
        }
        for (int pad = canvas.width * kBytesPerPixel; pad < RowStride(canvas.width); ++pad) {
            PutU8(out, 0);
        }
    }
}

constexpr std::uint32_t kBiRgb = 0;  // uncompressed
constexpr std::uint32_t kBiRle8 = 1; // runs of 8-bit palette indexes

inline void PutInfoHeader(Bytes& out, int width, int height, std::uint32_t imageBytes,
                          int pixelsPerMetre, int bitsPerPixel = kBitsPerPixel,
                          std::uint32_t compression = kBiRgb, std::uint32_t coloursUsed = 0) {
    PutU32(out, kInfoHeaderBytes);
    PutU32(out, width);
    PutU32(out, height);
    PutU16(out, 1); // planes
    PutU16(out, bitsPerPixel);
    PutU32(out, compression);
    PutU32(out, imageBytes);
    PutU32(out, pixelsPerMetre);
    PutU32(out, pixelsPerMetre);
    PutU32(out, coloursUsed);
    PutU32(out, 0); // important colours
}

inline Bytes EncodeBmp(const Canvas& canvas) {
    const std::uint32_t imageBytes = RowStride(canvas.width) * canvas.height;
    Bytes out;
    out.push_back('B');
    out.push_back('M');
    PutU32(out, kBmpHeaderBytes + imageBytes);
    PutU16(out, 0);
    PutU16(out, 0);
    PutU32(out, kBmpHeaderBytes);
    PutInfoHeader(out, canvas.width, canvas.height, imageBytes, kPixelsPerMetre);
    PutBottomUpRows(out, canvas);
    return out;
}

// An icon image is a BMP without file header whose height counts the colour
// rows and the 1-bit AND mask together; an all-zero mask makes it fully opaque.
inline Bytes EncodeIco(const Canvas& canvas) {
    const std::uint32_t colourBytes = RowStride(canvas.width) * canvas.height;
    const std::uint32_t maskStride = (canvas.width + 31) / 32 * 4; // 1 bit a pixel, 4-byte rows
    const std::uint32_t maskBytes = maskStride * canvas.height;
    const std::uint32_t pixelBytes = colourBytes + maskBytes; // the image size counts both
    const std::uint32_t imageBytes = kInfoHeaderBytes + pixelBytes;
    Bytes out;
    PutU16(out, 0); // reserved
    PutU16(out, 1); // type: icon
    PutU16(out, 1); // one image
    PutU8(out, canvas.width);
    PutU8(out, canvas.height);
    PutU8(out, 0);  // no palette
    PutU8(out, 0);  // reserved
    PutU16(out, 1); // planes
    PutU16(out, kBitsPerPixel);
    PutU32(out, imageBytes);
    PutU32(out, kIconDirectoryBytes);
    PutInfoHeader(out, canvas.width, 2 * canvas.height, pixelBytes, 0);
    PutBottomUpRows(out, canvas);
    out.insert(out.end(), maskBytes, 0);
    return out;
}

// An 8-bit BMP coded in runs (BI_RLE8). The palette holds the image's colours
// in the order they first appear, bottom row first; each row is runs of at
// most 255 pixels of one colour, then an end of line, and the last row ends
// the bitmap instead. The art is flat colour, so this keeps it a few per cent
// of its 24-bit size. More than 256 colours is a painter bug.
inline Bytes EncodeBmpRle8(const Canvas& canvas) {
    std::vector<Rgb> palette;
    auto indexOf = [&palette](Rgb colour) {
        for (std::size_t index = 0; index < palette.size(); ++index) {
            if (palette[index] == colour) {
                return static_cast<std::uint32_t>(index);
            }
        }
        if (palette.size() == 256) {
            throw "too many colours for an 8-bit image";
        }
        palette.push_back(colour);
        return static_cast<std::uint32_t>(palette.size() - 1);
    };
    Bytes runs;
    for (int y = canvas.height - 1; y >= 0; --y) {
        int x = 0;
        while (x < canvas.width) {
            const Rgb colour = PixelAt(canvas, x, y);
            int length = 1;
            while (x + length < canvas.width && length < 255 &&
                   PixelAt(canvas, x + length, y) == colour) {
                ++length;
            }
            PutU8(runs, length);
            PutU8(runs, indexOf(colour));
            x += length;
        }
        PutU8(runs, 0);
        PutU8(runs, y == 0 ? 1 : 0); // end of bitmap after the top row, else end of line
    }
    const std::uint32_t tableBytes = static_cast<std::uint32_t>(palette.size()) * 4;
    const std::uint32_t pixelOffset = kBmpHeaderBytes + tableBytes;
    Bytes out;
    out.push_back('B');
    out.push_back('M');
    PutU32(out, pixelOffset + static_cast<std::uint32_t>(runs.size()));
    PutU16(out, 0);
    PutU16(out, 0);
    PutU32(out, pixelOffset);
    PutInfoHeader(out, canvas.width, canvas.height, static_cast<std::uint32_t>(runs.size()),
                  kPixelsPerMetre, 8, kBiRle8, static_cast<std::uint32_t>(palette.size()));
    for (const Rgb& colour : palette) {
        PutU8(out, colour.b);
        PutU8(out, colour.g);
        PutU8(out, colour.r);
        PutU8(out, 0);
    }
    out.insert(out.end(), runs.begin(), runs.end());
    return out;
}

inline Bytes EncodePpm(const Canvas& canvas) {
    const std::string header =
        "P6\n" + std::to_string(canvas.width) + " " + std::to_string(canvas.height) + "\n255\n";
    Bytes out(header.begin(), header.end());
    for (const Rgb& pixel : canvas.pixels) {
        out.push_back(pixel.r);
        out.push_back(pixel.g);
        out.push_back(pixel.b);
    }
    return out;
}
