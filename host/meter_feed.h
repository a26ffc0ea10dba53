// The meter's reading at any point of the signal: the audio up to that point
// runs through the ballistics once, in whatever pieces the caller's updates
// cut it into, and the reading is placed on the scale.
#pragma once

#include "ballistics.h"
#include "signal.h"

#include <cstddef>

struct MeterFeed {
    const Signal* signal = nullptr;
    Ballistics ballistics;
    std::size_t framesFed = 0;
    double referenceDbfs = 0;
};

void StartMeterFeed(MeterFeed& feed, const Signal& signal, BallisticsKind kind,
                    double referenceDbfs);

// Feeds the frames up to `frame` (at most the end of the signal; a frame
// already fed is not fed again) and returns the reading in dB on the scale,
// where 0 dB is the reference level.
double AdvanceMeterFeed(MeterFeed& feed, std::size_t frame);
