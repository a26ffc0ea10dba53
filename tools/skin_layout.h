// Where every control of the meter face sits, and how the dB scale follows from it.
// The artwork is drawn to fit the segments, not the other way round: each long
// tick lands on the uncovered column where two segments meet, so the scale
// positions below are all derived from the segment rectangles.
#pragma once

#include <cmath>

enum class Piece { LeftPanel, TopScale, RightPanel, DbScale, BottomScale, Segment, CloseButton };

struct Control {
    int id;
    Piece piece;
    int segment; // 1 to 7 counted from the left for segment controls, 0 otherwise
    int x;
    int y;
    int width;
    int height;
};

constexpr int kFaceWidth = 544;
constexpr int kFaceHeight = 127;
constexpr int kSegmentCount = 7;

// In creation order: later controls cover earlier ones where they overlap.
// clang-format off
constexpr Control kControls[] = {
    {0, Piece::LeftPanel, 0, 0, 0, 95, 127},
    {1, Piece::TopScale, 0, 95, 0, 370, 35},
    {2, Piece::RightPanel, 0, 465, 0, 79, 127},
    {3, Piece::DbScale, 0, 95, 42, 370, 49},
    {4, Piece::BottomScale, 0, 95, 99, 370, 27},
    {5, Piece::Segment, 1, 94, 35, 24, 7},
    {6, Piece::Segment, 2, 119, 35, 36, 7},
    {7, Piece::Segment, 3, 156, 35, 64, 7},
    {8, Piece::Segment, 4, 221, 35, 74, 7},
    {9, Piece::Segment, 5, 296, 35, 52, 7},
    {10, Piece::Segment, 6, 349, 35, 54, 7},
    {11, Piece::Segment, 7, 404, 35, 54, 7},
    {12, Piece::Segment, 1, 94, 91, 24, 7},
    {13, Piece::Segment, 2, 119, 91, 36, 7},
    {14, Piece::Segment, 3, 156, 91, 64, 7},
    {15, Piece::Segment, 4, 221, 91, 74, 7},
    {16, Piece::Segment, 5, 296, 91, 52, 7},
    {17, Piece::Segment, 6, 349, 91, 54, 7},
    {18, Piece::Segment, 7, 404, 91, 54, 7},
    {19, Piece::CloseButton, 0, 10, 90, 36, 28},
};
// clang-format on

// The first control showing `piece` (for segments: the top row's control of `segment`).
constexpr const Control& ControlOf(Piece piece, int segment = 0) {
    for (const Control& control : kControls) {
        if (control.piece == piece && control.segment == segment) {
            return control;
        }
    }
    throw "no such control";
}

constexpr const Control& kLeftPanel = ControlOf(Piece::LeftPanel);
constexpr const Control& kTopScale = ControlOf(Piece::TopScale);
constexpr const Control& kRightPanel = ControlOf(Piece::RightPanel);
constexpr const Control& kDbScale = ControlOf(Piece::DbScale);
constexpr const Control& kBottomScale = ControlOf(Piece::BottomScale);

// dB value at each segment boundary: entry 0 is where segment 1 starts, entry k
// where segment k ends. Segment 7 ends at +5, under the right end of the red bar.
constexpr int kBoundaryDb[kSegmentCount + 1] = {-50, -40, -30, -20, -10, -5, 0, 5};

// Face column of boundary k: the first column after segment k, which between
// segments is the one-column gap the long tick shows through.
constexpr int BoundaryFaceColumn(int boundary) {
    return boundary == 0
               ? ControlOf(Piece::Segment, 1).x - 1
               : ControlOf(Piece::Segment, boundary).x + ControlOf(Piece::Segment, boundary).width;
}

// The same boundary in the coordinates of the three scale images. Segment 1
// reaches one column into the left panel, so its start falls before the
// scales; the -50 mark is then drawn on their first column.
constexpr int BoundaryScaleColumn(int boundary) {
    const int column = BoundaryFaceColumn(boundary) - kDbScale.x;
    return column < 0 ? 0 : column;
}

// Scale column of a dB value, linear within each segment's interval and
// continued past the ends with the slope of the outermost interval.
inline double DbToScaleColumn(double db) {
    int interval = 0;
    while (interval < kSegmentCount - 1 && db > kBoundaryDb[interval + 1]) {
        ++interval;
    }
    const double lowDb = kBoundaryDb[interval];
    const double highDb = kBoundaryDb[interval + 1];
    const double lowColumn = BoundaryScaleColumn(interval);
    const double highColumn = BoundaryScaleColumn(interval + 1);
    return lowColumn + (db - lowDb) * (highColumn - lowColumn) / (highDb - lowDb);
}

inline int DbColumn(double db) {
    return static_cast<int>(std::lround(DbToScaleColumn(db)));
}

// The level, relative to full scale, that a per-cent label stands for.
inline double PercentToDb(int percent) {
    return 20.0 * std::log10(percent / 100.0);
}
