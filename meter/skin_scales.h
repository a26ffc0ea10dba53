// The display scales the skin is painted at, and how a DPI picks one. Plain
// C++ with no system headers, so that the skin painter paints from it too.
#pragma once

// In quarters of the face's own size: 100, 125, 150 and 200 %. Each scale has
// art of its own, painted for it; a window at another DPI takes the nearest
// scale at or above it (the largest above 200 %).
constexpr int kScaleQuarters[] = {4, 5, 6, 8};
constexpr int kScaleCount = sizeof kScaleQuarters / sizeof kScaleQuarters[0];
constexpr int kUnscaled = 0;       // the index of 100 %: the art of the 32 embedded files
constexpr int kDpiPerQuarter = 24; // 96 DPI is four quarters

constexpr int ScaleIndexForDpi(unsigned dpi) {
    for (int index = 0; index < kScaleCount; ++index)
        if (dpi <= static_cast<unsigned>(kScaleQuarters[index] * kDpiPerQuarter))
            return index;
    return kScaleCount - 1;
}

// A face coordinate at scale `index`, rounded half up (floor of x + 1/2, also
// below 0, where the painter places marks that the edge clips off).
constexpr int ScaledCoordinate(int value, int index) {
    const int scaled = value * kScaleQuarters[index] + 2;
    return scaled >= 0 ? scaled / 4 : -((-scaled + 3) / 4);
}
