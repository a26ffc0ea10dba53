// The meter's own 7-row pixel font: just the figures its scales and panels carry.
// Glyphs are condensed and proportional ('1', '-' and '+' are narrow), set one
// blank column apart and drawn with hard edges, so the labels stay crisp at 1:1
// and the labels of the narrow first segment still fit side by side.
#pragma once

#include "skin_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

constexpr int kGlyphRows = 7;
constexpr int kGlyphSpacing = 1;

struct Glyph {
    char character;
    const char* rows[kGlyphRows]; // '#' is ink; every row of a glyph has the same length
};

// clang-format off
constexpr Glyph kGlyphs[] = {
    {'0', {".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."}},
    {'1', {".#.", "##.", ".#.", ".#.", ".#.", ".#.", "###"}},
    {'2', {".##.", "#..#", "...#", "..#.", ".#..", "#...", "####"}},
    {'3', {".##.", "#..#", "...#", ".##.", "...#", "#..#", ".##."}},
    {'4', {"..#.", ".##.", "#.#.", "#.#.", "####", "..#.", "..#."}},
    {'5', {"####", "#...", "###.", "...#", "...#", "#..#", ".##."}},
    {'6', {".##.", "#...", "#...", "###.", "#..#", "#..#", ".##."}},
    {'7', {"####", "...#", "...#", "..#.", "..#.", ".#..", ".#.."}},
    {'8', {".##.", "#..#", "#..#", ".##.", "#..#", "#..#", ".##."}},
    {'9', {".##.", "#..#", "#..#", ".###", "...#", "...#", ".##."}},
    {'-', {"...", "...", "...", "###", "...", "...", "..."}},
    {'+', {"...", ".#.", ".#.", "###", ".#.", ".#.", "..."}},
    {'%', {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"}},
    {'d', {"...#", "...#", ".###", "#..#", "#..#", "#..#", ".###"}},
    {'B', {"###.", "#..#", "#..#", "###.", "#..#", "#..#", "###."}},
    {'F', {"####", "#...", "#...", "###.", "#...", "#...", "#..."}},
};
// clang-format on

constexpr int RowLength(const char* row) {
    int length = 0;
    while (row[length] != '\0') {
        ++length;
    }
    return length;
}

constexpr bool GlyphsAreRectangular() {
    for (const Glyph& glyph : kGlyphs) {
        for (const char* row : glyph.rows) {
            if (RowLength(row) != RowLength(glyph.rows[0])) {
                return false;
            }
        }
    }
    return true;
}
static_assert(GlyphsAreRectangular(), "every row of a glyph must be equally long");

// Unknown characters are a painter bug, so they fail loudly rather than draw nothing.
constexpr const Glyph& FindGlyph(char character) {
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.character == character) {
            return glyph;
        }
    }
    throw "character missing from the skin font";
}

constexpr int TextWidth(std::string_view text) {
    int width = 0;
    for (char character : text) {
        width += RowLength(FindGlyph(character).rows[0]) + kGlyphSpacing;
    }
    return text.empty() ? 0 : width - kGlyphSpacing;
}

// The width of a stroke at the canvas's scale: one pixel of the design is a
// whole number of pixels, 1 up to 175 %, 2 at 200 %.
inline int StrokePixels(const Canvas& canvas) {
    return kScaleQuarters[canvas.scale] / kScaleQuarters[kUnscaled];
}

// Pixels from one point to another, each a stroke wide, stepping at most one
// pixel at a time.
inline void JoinPoints(Canvas& canvas, int fromX, int fromY, int toX, int toY, Rgb colour) {
    const int dx = toX - fromX;
    const int dy = toY - fromY;
    const int steps = std::max(std::abs(dx), std::abs(dy));
    const int stroke = StrokePixels(canvas);
    for (int step = 0; step <= steps; ++step) {
        const int x = fromX + static_cast<int>(std::lround(static_cast<double>(dx) * step / steps));
        const int y = fromY + static_cast<int>(std::lround(static_cast<double>(dy) * step / steps));
        FillPixels(canvas, x, y, stroke, stroke, colour);
    }
}

// Each glyph cell is drawn as strokes of one width: a cell reaches across to
// the next ink cell of its row and down to the next of its column, and ends
// a stroke's width after its corner where none follows (a solid square of
// ink stays solid). At 125 and 150 % the
// cells are 1 or 2 pixels by turns, and filling them whole would make some
// strokes of a letter twice as thick as others; a diagonal step across a
// wider cell is joined by a pixel line instead of left as two apart.
inline void DrawText(Canvas& canvas, int left, int top, std::string_view text, Rgb colour) {
    const int stroke = StrokePixels(canvas);
    int x = left;
    for (char character : text) {
        const Glyph& glyph = FindGlyph(character);
        const int width = RowLength(glyph.rows[0]);
        const auto ink = [&glyph, width](int row, int column) {
            return row >= 0 && row < kGlyphRows && column >= 0 && column < width &&
                   glyph.rows[row][column] == '#';
        };
        for (int row = 0; row < kGlyphRows; ++row) {
            for (int column = 0; column < width; ++column) {
                if (!ink(row, column)) {
                    continue;
                }
                const int cellX = PixelColumn(canvas, x + column);
                const int cellY = PixelRow(canvas, top + row);
                const int right =
                    ink(row, column + 1) ? PixelColumn(canvas, x + column + 1) : cellX + stroke;
                const int bottom = ink(row + 1, column) ? PixelRow(canvas, top + row + 1) : cellY + stroke;
                // Inside a solid square of ink the cell is filled whole.
                const bool solid = ink(row, column + 1) && ink(row + 1, column) &&
                                   ink(row + 1, column + 1);
                FillPixels(canvas, cellX, cellY, right - cellX, solid ? bottom - cellY : stroke,
                           colour);
                FillPixels(canvas, cellX, cellY, stroke, bottom - cellY, colour);
                for (int side : {-1, 1}) {
                    if (!ink(row + 1, column + side) || ink(row, column + side) ||
                        ink(row + 1, column)) {
                        continue;
                    }
                    const int nextX = PixelColumn(canvas, x + column + side);
                    const int nextY = PixelRow(canvas, top + row + 1);
                    if (std::abs(nextX - cellX) > stroke || nextY - cellY > stroke) {
                        JoinPoints(canvas, cellX, cellY, nextX, nextY, colour);
                    }
                }
            }
        }
        x += width + kGlyphSpacing;
    }
}
