// A plain RGB raster that the skin painter draws into, top row first.
// Everything outside the raster is silently clipped, so drawing code can place
// marks by their design position and let the edges cut them.
//
// The artwork is drawn in the face's own coordinates, as at 100 %. A canvas
// for a larger scale knows where its piece sits on the face and maps every
// mark, edge by edge in face coordinates, onto the pixels it covers at that
// scale: marks of neighbouring pieces still meet and ticks still land in the
// segment gaps. Shading is painted per pixel row of the scale itself.
#pragma once

#include <cstdint>
#include <vector>

#include "window/control_layout.h"

struct Rgb {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

constexpr bool operator==(Rgb a, Rgb b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}
constexpr bool operator!=(Rgb a, Rgb b) {
    return !(a == b);
}

constexpr Rgb Grey(int level) {
    return {static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(level),
            static_cast<std::uint8_t>(level)};
}

constexpr Rgb kBlack = Grey(0);

struct Canvas {
    int width = 0; // in pixels
    int height = 0;
    std::vector<Rgb> pixels; // width * height, row by row from the top
    // The same raster in the design's (100 %) coordinates, the scale it is
    // painted at (an index into kScaleQuarters) and its design position on the face.
    int designWidth = 0;
    int designHeight = 0;
    int scale = kUnscaled;
    int originX = 0;
    int originY = 0;
};

inline Canvas MakeCanvas(int width, int height, Rgb fill = kBlack) {
    Canvas canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.designWidth = width;
    canvas.designHeight = height;
    canvas.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
    return canvas;
}

// A canvas for the piece `control` shows at scale `scale`, sized as the
// scaled control is.
inline Canvas MakePieceCanvas(const Control& control, int scale, Rgb fill = kBlack) {
    const Control scaled = ScaledControl(control, scale);
    Canvas canvas = MakeCanvas(scaled.width, scaled.height, fill);
    canvas.designWidth = control.width;
    canvas.designHeight = control.height;
    canvas.scale = scale;
    canvas.originX = control.x;
    canvas.originY = control.y;
    return canvas;
}

// Pixel column and row of design column `x` and row `y` of the canvas.
inline int PixelColumn(const Canvas& canvas, int x) {
    return ScaledCoordinate(canvas.originX + x, canvas.scale) -
           ScaledCoordinate(canvas.originX, canvas.scale);
}
inline int PixelRow(const Canvas& canvas, int y) {
    return ScaledCoordinate(canvas.originY + y, canvas.scale) -
           ScaledCoordinate(canvas.originY, canvas.scale);
}

inline bool Contains(const Canvas& canvas, int x, int y) {
    return x >= 0 && y >= 0 && x < canvas.width && y < canvas.height;
}

inline Rgb PixelAt(const Canvas& canvas, int x, int y) {
    return canvas.pixels[static_cast<std::size_t>(y) * canvas.width + x];
}

inline void SetPixel(Canvas& canvas, int x, int y, Rgb colour) {
    if (Contains(canvas, x, y)) {
        canvas.pixels[static_cast<std::size_t>(y) * canvas.width + x] = colour;
    }
}

// In pixels, whatever the canvas's scale.
inline void FillPixels(Canvas& canvas, int x, int y, int width, int height, Rgb colour) {
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) {
            SetPixel(canvas, column, row, colour);
        }
    }
}

// In design coordinates: the pixels the rectangle covers at the canvas's scale.
inline void FillRect(Canvas& canvas, int x, int y, int width, int height, Rgb colour) {
    if (width <= 0 || height <= 0) {
        return;
    }
    const int left = PixelColumn(canvas, x);
    const int top = PixelRow(canvas, y);
    FillPixels(canvas, left, top, PixelColumn(canvas, x + width) - left,
               PixelRow(canvas, y + height) - top, colour);
}

inline void DrawHLine(Canvas& canvas, int x, int y, int length, Rgb colour) {
    FillRect(canvas, x, y, length, 1, colour);
}

inline void DrawVLine(Canvas& canvas, int x, int y, int length, Rgb colour) {
    FillRect(canvas, x, y, 1, length, colour);
}

inline void DrawOutline(Canvas& canvas, int x, int y, int width, int height, Rgb colour) {
    DrawHLine(canvas, x, y, width, colour);
    DrawHLine(canvas, x, y + height - 1, width, colour);
    DrawVLine(canvas, x, y, height, colour);
    DrawVLine(canvas, x + width - 1, y, height, colour);
}

// Copies `source` with its top-left corner at (x, y) of `target`, keeping only
// the part that falls inside the clip rectangle (given in target coordinates).
inline void BlitClipped(Canvas& target, const Canvas& source, int x, int y, int clipX, int clipY,
                        int clipWidth, int clipHeight) {
    for (int row = 0; row < source.height; ++row) {
        for (int column = 0; column < source.width; ++column) {
            const int targetX = x + column;
            const int targetY = y + row;
            if (targetX >= clipX && targetX < clipX + clipWidth && targetY >= clipY &&
                targetY < clipY + clipHeight) {
                SetPixel(target, targetX, targetY, PixelAt(source, column, row));
            }
        }
    }
}

inline void Blit(Canvas& target, const Canvas& source, int x, int y) {
    BlitClipped(target, source, x, y, x, y, source.width, source.height);
}
