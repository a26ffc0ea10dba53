#include "meter_face.h"

#include "window_probe.h"

#include <cstdio>

namespace {

struct SchemeColours {
    COLORREF unlit;
    COLORREF lit;
};

constexpr SchemeColours kGreen{RGB(31, 69, 5), RGB(0, 255, 0)};
constexpr SchemeColours kYellow{RGB(128, 128, 0), RGB(255, 255, 0)};
constexpr SchemeColours kTopSegment{RGB(128, 0, 0), RGB(255, 0, 0)};

} // namespace

COLORREF SegmentColour(Scheme scheme, int segment, bool lit) {
    const SchemeColours& colours = segment == kSegmentsPerRow ? kTopSegment
                                   : scheme == Scheme::Green  ? kGreen
                                                              : kYellow;
    return lit ? colours.lit : colours.unlit;
}

Scheme OtherScheme(Scheme scheme) {
    return scheme == Scheme::Green ? Scheme::Yellow : Scheme::Green;
}

bool FaceShowsLevel(HWND meter, int level, Scheme scheme, std::string* why) {
    bool shows = true;
    for (int segment = 1; segment <= kSegmentsPerRow; ++segment) {
        const COLORREF expected = SegmentColour(scheme, segment, segment <= level);
        for (int firstId : {kTopRowFirstId, kBottomRowFirstId}) {
            const int id = firstId + segment - 1;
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
