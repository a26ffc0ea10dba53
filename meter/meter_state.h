// The meter layer's state, private to the layer: one zero-initialised struct,
// reached through Meter() by the segment rules (segment_meter.cpp) and the
// skin (skin.cpp). The layers above reach it only through their verbs.
#pragma once

#include <windows.h>

#include <atomic>

#include "skin_scales.h"
#include "skin_slots.h"

struct MeterState {
    // The words the host's level thread and the window's thread both touch are
    // atomic, so no read of them is ever torn or raced; which thread runs the
    // rules at all is decided by the window layer (it hands foreign-thread
    // updates to the window's thread, so an update and a scheme switch never
    // interleave).
    std::atomic<LONG> segmentCount;
    std::atomic<LONG> previousLevel;
    std::atomic<LONG> colourOffset; // kGreenScheme (0) or kYellowScheme
    HANDLE* unlitImages;            // kSegmentTableSize handles each, in the module heap
    HANDLE* litImages;

    // References to decoded skin images, by piece; the toolkit's image slots
    // own them. The Segment entry stays empty: segments show the tables.
    HANDLE pieceImages[kPieceCount];

    // The scale (skin_scales.h) the skin is decoded at: 100 % until a window
    // at another DPI asks for its own. Written under the skin lock.
    std::atomic<int> skinScale;

    SRWLOCK skinLock; // see SkinLock; SRWLOCK_INIT is all zeros
    std::atomic<DWORD> skinLockHolder; // the thread ID holding it, 0 while free
};

MeterState& Meter();

// Start-up and teardown: green, level 0, no segments, no tables, no images.
// The skin lock is left alone: no one holds it then, and a reset must never
// release a lock under a holder.
void ResetMeterState();

constexpr int kSegmentTableSize = 18; // slots 0..17 of each image table
constexpr LONG kGreenScheme = 0;      // colourOffset values
constexpr LONG kYellowScheme = 7;

// The table slot that holds segment `segment`'s image in `scheme`: a yellow
// image sits kYellowScheme above the green one, and the top segment's, which
// serve both schemes, where the green ones do.
constexpr int SegmentTableSlot(int segment, ColourScheme scheme) {
    return segment + (scheme == ColourScheme::Yellow ? kYellowScheme : kGreenScheme);
}
