// The meter face's two rows of segments as the segment rules address them.
// Segments are counted from 1 at the left, so segment i of the top row is
// control 4 + i (controls 5..11) and of the bottom row control 11 + i
// (controls 12..18). Plain C++ with no system headers: the window's control
// table gives its segment controls these IDs, and the skin painter reads that
// table.
#pragma once

constexpr int kSegmentCount = 7; // segments in each row
constexpr int kTopRowControlBase = 4;
constexpr int kBottomRowControlBase = 11;
