// The skin painter's art as the files in assets/ hold it, read by the tests
// on their own (no GDI, no library code): the 24-bit BMPs and ICO of 100 %
// and the run-length coded BMPs of the larger scales. What a meter window
// shows at a scale is checked against these pixels.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct Art {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels; // top row first
    bool Read() const { return width > 0 && height > 0; }
    COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The folder of the art at `percent` (100, 125, 150 or 200) in the source tree.
std::string ArtFolder(int percent);
// Image slot `slot` of that folder (its file "NN-..."); an empty Art when the
// file is missing or not one of the layouts the painter writes.
Art ReadArt(int percent, int slot);
