// How the dB scale follows from where the meter face's controls sit (the
// plug-in's own table). The artwork is drawn to fit the segments, not the
// other way round: each long tick lands on the uncovered column where two
// segments meet, so the scale positions below are all derived from the
// segment rectangles.
#pragma once

#include <cmath>

#include "window/control_layout.h"

constexpr int kFaceWidth = kMeterClientWidth;
constexpr int kFaceHeight = kMeterClientHeight;

// The first control showing `piece` (for segments: the top row's control of `segment`).
constexpr const Control& ControlOf(Piece piece, int segment = 0) {
    const int index = ControlIndexOf(piece, segment);
    if (index < 0)
        throw "no such control";
    return kControls[index];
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
