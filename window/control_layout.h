// The meter face: where each of its twenty controls sits and what it shows.
// Plain C++ with no system headers, so the skin painter (a native program)
// draws the artwork from the very table the plug-in builds its window from.
#pragma once

#include "meter/segment_rows.h"
#include "meter/skin_scales.h"
#include "meter/skin_slots.h" // Piece

constexpr int kMeterClientWidth = 544;
constexpr int kMeterClientHeight = 127;

struct Control {
    int id;
    Piece piece;
    int segment; // 1 to 7 counted from the left for segment controls, 0 otherwise
    int x;
    int y;
    int width;
    int height;
};

// In creation order, which is also ID order: later controls cover earlier ones
// where they overlap. The segments take the IDs the segment rules write.
// clang-format off
constexpr Control kControls[] = {
    {0, Piece::LeftPanel, 0, 0, 0, 95, 127},
    {1, Piece::TopScale, 0, 95, 0, 370, 35},
    {2, Piece::RightPanel, 0, 465, 0, 79, 127},
    {3, Piece::DbScale, 0, 95, 42, 370, 49},
    {4, Piece::BottomScale, 0, 95, 99, 370, 27},
    {kTopRowControlBase + 1, Piece::Segment, 1, 94, 35, 24, 7},
    {kTopRowControlBase + 2, Piece::Segment, 2, 119, 35, 36, 7},
    {kTopRowControlBase + 3, Piece::Segment, 3, 156, 35, 64, 7},
    {kTopRowControlBase + 4, Piece::Segment, 4, 221, 35, 74, 7},
    {kTopRowControlBase + 5, Piece::Segment, 5, 296, 35, 52, 7},
    {kTopRowControlBase + 6, Piece::Segment, 6, 349, 35, 54, 7},
    {kTopRowControlBase + 7, Piece::Segment, 7, 404, 35, 54, 7},
    {kBottomRowControlBase + 1, Piece::Segment, 1, 94, 91, 24, 7},
    {kBottomRowControlBase + 2, Piece::Segment, 2, 119, 91, 36, 7},
    {kBottomRowControlBase + 3, Piece::Segment, 3, 156, 91, 64, 7},
    {kBottomRowControlBase + 4, Piece::Segment, 4, 221, 91, 74, 7},
    {kBottomRowControlBase + 5, Piece::Segment, 5, 296, 91, 52, 7},
    {kBottomRowControlBase + 6, Piece::Segment, 6, 349, 91, 54, 7},
    {kBottomRowControlBase + 7, Piece::Segment, 7, 404, 91, 54, 7},
    {19, Piece::CloseButton, 0, 10, 90, 36, 28},
};
// clang-format on

constexpr int kControlCount = sizeof kControls / sizeof kControls[0];

// Index in kControls of the first control showing `piece` (for segments: the
// top row's control of `segment`); -1 when there is none.
constexpr int ControlIndexOf(Piece piece, int segment = 0) {
    for (int i = 0; i < kControlCount; ++i)
        if (kControls[i].piece == piece && kControls[i].segment == segment)
            return i;
    return -1;
}

// A control at scale `index` (meter/skin_scales.h). Rectangles are scaled
// edge by edge, so neighbours still meet and gaps stay gaps.
constexpr Control ScaledControl(const Control& control, int index) {
    const int x = ScaledCoordinate(control.x, index);
    const int y = ScaledCoordinate(control.y, index);
    return {control.id,
            control.piece,
            control.segment,
            x,
            y,
            ScaledCoordinate(control.x + control.width, index) - x,
            ScaledCoordinate(control.y + control.height, index) - y};
}

constexpr int ScaledClientWidth(int index) {
    return ScaledCoordinate(kMeterClientWidth, index);
}
constexpr int ScaledClientHeight(int index) {
    return ScaledCoordinate(kMeterClientHeight, index);
}

// A segment image serves both rows: at every scale the two controls of a
// segment must come out the same size.
constexpr bool RowsKeepOneSizePerSegment() {
    for (int index = 0; index < kScaleCount; ++index)
        for (const Control& a : kControls)
            for (const Control& b : kControls)
                if (a.piece == Piece::Segment && b.piece == Piece::Segment &&
                    a.segment == b.segment &&
                    (ScaledControl(a, index).width != ScaledControl(b, index).width ||
                     ScaledControl(a, index).height != ScaledControl(b, index).height))
                    return false;
    return true;
}
static_assert(RowsKeepOneSizePerSegment(), "a scale gives the two rows' segments different sizes");

// Segments in each row: the highest segment number the table has.
constexpr int LayoutSegmentsPerRow() {
    int highest = 0;
    for (const Control& control : kControls)
        if (control.piece == Piece::Segment && control.segment > highest)
            highest = control.segment;
    return highest;
}
