// The meter's scale: which reading in dB lights how many of the seven
// segments. The boundaries are the figures printed on the meter's dB scale.
#pragma once

constexpr int kScaleSegments = 7;

// Segment i + 1 lights from kSegmentFloorsDb[i] upwards (readings in dB on the
// scale, 0 dB being the reference level).
constexpr double kSegmentFloorsDb[kScaleSegments] = {-50, -40, -30, -20, -10, -5, 0};

// Segments lit for a reading on the scale: 0 below -50 dB, 7 from 0 dB on.
// A reading that is not a number lights nothing.
int SegmentsForDb(double levelDb);
