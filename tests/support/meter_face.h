// What the meter's face is made of and shows, as every test program, the
// bench and the soak expect it: the controls of its two segment rows and its
// image button, the colour of each segment image in each scheme, and a check
// that the face, read from the images its controls hold, shows a level.
#pragma once

#include <windows.h>

#include <string>

enum class Scheme { Green, Yellow };

constexpr int kSegmentsPerRow = 7;
constexpr int kTopRowFirstId = 5;     // segment i of the top row is control 4 + i
constexpr int kBottomRowFirstId = 12; // and of the bottom row control 11 + i
constexpr int kLastSegmentId = kBottomRowFirstId + kSegmentsPerRow - 1;
constexpr int kImageButtonId = 19; // the last control a meter window gets

// The controls of segment `segment` (1..7).
constexpr int TopRowControl(int segment) {
    return kTopRowFirstId + segment - 1;
}
constexpr int BottomRowControl(int segment) {
    return kBottomRowFirstId + segment - 1;
}

// The one colour of every pixel of a segment image, unlit and lit.
struct SegmentShades {
    COLORREF unlit;
    COLORREF lit;
};
constexpr SegmentShades kGreenShades{RGB(31, 69, 5), RGB(0, 255, 0)};
constexpr SegmentShades kYellowShades{RGB(128, 128, 0), RGB(255, 255, 0)};
constexpr SegmentShades kTopSegmentShades{RGB(128, 0, 0), RGB(255, 0, 0)}; // red in both schemes

// Colour of segment `segment` (1..7), lit or not, in `scheme`.
constexpr COLORREF SegmentColour(Scheme scheme, int segment, bool lit) {
    const SegmentShades& shades = segment == kSegmentsPerRow ? kTopSegmentShades
                                  : scheme == Scheme::Green  ? kGreenShades
                                                             : kYellowShades;
    return lit ? shades.lit : shades.unlit;
}

constexpr Scheme OtherScheme(Scheme scheme) {
    return scheme == Scheme::Green ? Scheme::Yellow : Scheme::Green;
}

// Whether both rows show segments 1..level lit and the others unlit, all in
// `scheme`. Run it on the meter window's thread, so that no paint holds a
// segment bitmap while it is read. On a mismatch `why` (when given) says
// which segment showed what.
bool FaceShowsLevel(HWND meter, int level, Scheme scheme, std::string* why = nullptr);
