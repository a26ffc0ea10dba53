// The segment meter: the meter state and the rules that turn a level and a
// colour scheme into segment images on the meter window's two rows.
#pragma once

#include <windows.h>

#include <atomic>

constexpr int kSegmentCount = 7;      // segments in each row
constexpr int kSegmentTableSize = 18; // slots 0..17 of each image table
constexpr LONG kGreenScheme = 0;      // colourOffset values
constexpr LONG kYellowScheme = 7;
constexpr int kTopRowFirstControl = 4;     // segment i of the top row is control 4 + i
constexpr int kBottomRowFirstControl = 11; // segment i of the bottom row is control 11 + i

// The words the host's level thread and the window's thread both touch are
// atomic, so no read of them is ever torn or raced; which thread runs the
// rules at all is decided by the window layer (it hands foreign-thread
// updates to the window's thread, so an update and a scheme switch never
// interleave).
extern std::atomic<LONG> segmentCount;
extern std::atomic<LONG> previousLevel;
extern std::atomic<LONG> colourOffset;
extern HANDLE* unlitImages; // kSegmentTableSize handles each, in the module heap
extern HANDLE* litImages;

// Creates both tables zero-filled in `heap` and resets the state to green,
// level 0, no segments. A table that can't be had stays null and the rules
// then write nothing.
void StartSegmentMeter(HANDLE heap);
void StopSegmentMeter();
// Creates whichever table is missing (after start-up ran out of memory).
bool EnsureSegmentTables(HANDLE heap);

// Lights segments 1..level of both rows and shows the others unlit. A level
// outside 0..segmentCount is clamped to it.
void SetMeterLevel(LONG level);
// Shows every segment unlit in the current scheme; previousLevel is kept.
void DarkenAllSegments();
// Swaps green and yellow and darkens every segment.
void SwitchColourScheme();
