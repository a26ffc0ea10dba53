/*
 * Reads each segment's bitmap in both rows and compares its colour with the expected shade,
 * collecting the mismatches of the whole face instead of stopping at the first.
 */
#include "meter_face.h"

#include "window_probe.h"

#include <cstdio>

bool FaceShowsLevel(HWND meter, int level, Scheme scheme, std::string* why) {
    bool shows = true;
    for (int segment = 1; segment <= kSegmentsPerRow; ++segment) {
        // At level 3, segments 1 to 3 must be lit and 4 to 7 unlit; level 0 expects none lit.
        const COLORREF expected = SegmentColour(scheme, segment, segment <= level);
        for (int id : {TopRowControl(segment), BottomRowControl(segment)}) {
            const COLORREF shown = BitmapColour(ShownBitmap(meter, id));
            if (shown == expected)
                continue;
            shows = false;
            if (why) {
                char line[96];
                std::snprintf(line, sizeof line, "control %d shows %06lX, not %06lX; ", id,
                              static_cast<unsigned long>(shown),
                              static_cast<unsigned long>(expected));
                *why += line;
            }
        }
    }
    return shows;
}
