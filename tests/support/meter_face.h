// What the meter's two segment rows show, read from the images their controls
// hold, compared with what a level in a colour scheme must look like.
#pragma once

#include <windows.h>

#include <string>

enum class Scheme { Green, Yellow };

constexpr int kSegmentsPerRow = 7;
constexpr int kTopRowFirstId = 5;     // segment i of the top row is control 4 + i
constexpr int kBottomRowFirstId = 12; // and of the bottom row control 11 + i

// Colour of segment `segment` (1..7), lit or not, in `scheme`; the top segment
// is red in both schemes.
COLORREF SegmentColour(Scheme scheme, int segment, bool lit);

Scheme OtherScheme(Scheme scheme);

// Whether both rows show segments 1..level lit and the others unlit, all in
// `scheme`. Run it on the meter window's thread, so that no paint holds a
// segment bitmap while it is read. On a mismatch `why` (when given) says
// which segment showed what.
bool FaceShowsLevel(HWND meter, int level, Scheme scheme, std::string* why = nullptr);
