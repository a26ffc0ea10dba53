#include "segments.h"

int SegmentsForDb(double levelDb) {
    int lit = 0;
    // Written as "floor <= level" so that NaN compares false and lights nothing.
    while (lit < kScaleSegments && kSegmentFloorsDb[lit] <= levelDb)
        ++lit;
    return lit;
}
