// The segment meter: the rules that turn a level and a colour scheme into
// segment images on the meter window's two rows, and the meter layer's start
// and stop.
#pragma once

#include <windows.h>

#include "segment_rows.h"

// Starts the toolkit in `heap` under `instance` (see StartToolkit), puts the
// meter back to green, level 0, no segments, and creates both segment image
// tables zero-filled in `heap`. A table that can't be had stays null and the
// rules then write nothing. False when anything is missing for lack of memory.
bool StartMeter(HANDLE heap, HINSTANCE instance);
// Creates whatever StartMeter couldn't, with the same heap and instance,
// leaving the meter's state and everything that exists as it is.
void CompleteMeterStart(HANDLE heap, HINSTANCE instance);
// Teardown: stops the toolkit, unless the whole process is ending (no window
// may be touched then), and resets the meter's state; the tables go away
// with the heap.
void StopMeter(bool processExiting);

// InitQLXDLL: the segments in each row, as the host was told.
void SetSegmentCount(LONG count);

// Lights segments 1..level of both rows and shows the others unlit. A level
// outside 0..segmentCount is clamped to it.
void SetMeterLevel(LONG level);
// Rewrites every segment of the level shown now, as the current scheme says
// (the controls were given new images).
void RewriteAllSegments();
// Shows every segment unlit in the current scheme; the level shown is kept.
void DarkenAllSegments();
// Swaps green and yellow and darkens every segment.
void SwitchColourScheme();
// The segment controls were made anew and show no level: the next level
// lights from segment 1.
void ForgetShownLevel();
// What segment `segment` (1..7) of either row shows when its controls are
// made: its unlit image in the green scheme, whatever the scheme is. 0 before
// the skin is decoded.
HANDLE FirstSegmentImage(int segment);
