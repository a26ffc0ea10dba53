// The meter's own 7-row pixel font: just the figures its scales and panels carry.
// Glyphs are condensed and proportional ('1', '-' and '+' are narrow), set one
// blank column apart and drawn with hard edges, so the labels stay crisp at 1:1
// and the labels of the narrow first segment still fit side by side.
#pragma once

#include "skin_canvas.h"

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

inline void DrawText(Canvas& canvas, int left, int top, std::string_view text, Rgb colour) {
    int x = left;
    for (char character : text) {
        const Glyph& glyph = FindGlyph(character);
        const int width = RowLength(glyph.rows[0]);
        for (int row = 0; row < kGlyphRows; ++row) {
            for (int column = 0; column < width; ++column) {
                if (glyph.rows[row][column] == '#') {
                    FillRect(canvas, x + column, top + row, 1, 1, colour);
                }
            }
        }
        x += width + kGlyphSpacing;
    }
}
