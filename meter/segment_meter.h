// The segment meter: the rules that turn a level and a colour scheme into
// segment images on the meter window's two rows.
#pragma once

#include <windows.h>

constexpr int kSegmentCount = 7;      // segments in each row
constexpr int kSegmentTableSize = 18; // slots 0..17 of each image table
constexpr LONG kGreenScheme = 0;      // colourOffset values
constexpr LONG kYellowScheme = 7;
// Segments are counted from 1, so segment i of the top row is control 4 + i
// (controls 5..11) and of the bottom row control 11 + i (controls 12..18).
constexpr int kTopRowControlBase = 4;
constexpr int kBottomRowControlBase = 11;

// Resets the meter's state (meter_state.h) to green, level 0, no segments, and
// creates both tables zero-filled in `heap`. A table that can't be had stays
// null and the rules then write nothing.
void StartSegmentMeter(HANDLE heap);
// Resets the meter's state; the tables go away with the heap.
void StopSegmentMeter();
// Creates whichever table is missing (after start-up ran out of memory).
void EnsureSegmentTables(HANDLE heap);

// Lights segments 1..level of both rows and shows the others unlit. A level
// outside 0..segmentCount is clamped to it.
void SetMeterLevel(LONG level);
// Rewrites every segment of the level shown now, as the current scheme says
// (the controls were given new images).
void RewriteAllSegments();
// Shows every segment unlit in the current scheme; previousLevel is kept.
void DarkenAllSegments();
// Swaps green and yellow and darkens every segment.
void SwitchColourScheme();
