// The segment rules. Every change is written incrementally from previousLevel:
// a rise or hold relights from previousLevel (or 1) up to the level, a fall
// touches only the segments above it, and every segment above the level is
// rewritten unlit. Nothing records what a control shows.
#include "segment_meter.h"

#include <cassert>

#include "meter_state.h"
#include "skin.h"
#include "toolkit/toolkit.h"

namespace {

HANDLE* NewImageTable(HANDLE heap) {
    if (!heap)
        return nullptr;
    return static_cast<HANDLE*>(
        HeapAlloc(heap, HEAP_ZERO_MEMORY, kSegmentTableSize * sizeof(HANDLE)));
}

// The rules hold for at most the seven segments the layout has, whatever
// segmentCount says, so no control outside 5..18 and no slot outside the
// tables is ever addressed.
LONG UsableSegmentCount() {
    const LONG count = Meter().segmentCount.load();
    if (count < 0)
        return 0;
    return count > kSegmentCount ? kSegmentCount : count;
}

// Table slot that segment `segment` (1..segmentCount) shows in the current
// scheme: the top segment is red in both schemes, so it takes no offset.
int SegmentSlot(int segment) {
    if (segment == UsableSegmentCount())
        return SegmentTableSlot(segment, ColourScheme::Both);
    // colourOffset is only ever 0 or 7, so the slot stays within 1..13.
    const LONG offset = Meter().colourOffset.load();
    assert((offset == kGreenScheme || offset == kYellowScheme) &&
           "colourOffset names neither colour scheme");
    return SegmentTableSlot(segment, offset == kYellowScheme ? ColourScheme::Yellow : ColourScheme::Green);
}

// Writes segment `segment` of both rows from `table`, top row first.
void WriteSegment(int segment, const HANDLE* table) {
    if (!table)
        return;
    const HANDLE image = table[SegmentSlot(segment)];
    SetControlImage(kTopRowControlBase + segment, image);
    SetControlImage(kBottomRowControlBase + segment, image);
}

void WriteSegments(int first, int last, const HANDLE* table) {
    for (int segment = first; segment <= last; ++segment)
        WriteSegment(segment, table);
}

// Creates whichever table is missing; false when one still is.
bool EnsureSegmentTables(HANDLE heap) {
    MeterState& meter = Meter();
    if (!meter.unlitImages)
        meter.unlitImages = NewImageTable(heap);
    if (!meter.litImages)
        meter.litImages = NewImageTable(heap);
    return meter.unlitImages && meter.litImages;
}

} // namespace

bool StartMeter(HANDLE heap, HINSTANCE instance) {
    // The toolkit allocates from the heap and registers under the instance;
    // the meter's own reset touches neither.
    const bool toolkit = StartToolkit(heap, instance);
    ResetMeterState();
    return EnsureSegmentTables(heap) && toolkit;
}

void CompleteMeterStart(HANDLE heap, HINSTANCE instance) {
    StartToolkit(heap, instance);
    EnsureSegmentTables(heap);
}

void StopMeter(bool processExiting) {
    if (!processExiting)
        StopToolkit();
    ResetMeterState();
}

void SetSegmentCount(LONG count) {
    Meter().segmentCount = count;
}

void ForgetShownLevel() {
    Meter().previousLevel = 0;
}

HANDLE FirstSegmentImage(int segment) {
    return SegmentTableImage(false, SegmentTableSlot(segment, ColourScheme::Green));
}

void SetMeterLevel(LONG level) {
    const LONG count = UsableSegmentCount();
    if (level < 0)
        level = 0;
    if (level > count)
        level = count;
    if (level == 0) {
        DarkenAllSegments();
        Meter().previousLevel = 0;
        return;
    }
    MeterState& meter = Meter();
    WriteSegments(level + 1, count, meter.unlitImages);
    LONG from = meter.previousLevel.load();
    if (from < 1)
        from = 1;
    WriteSegments(from, level, meter.litImages);
    meter.previousLevel = level;
}

void RewriteAllSegments() {
    // From previousLevel 0 the rules rewrite every segment.
    SetMeterLevel(Meter().previousLevel.exchange(0));
}

void DarkenAllSegments() {
    WriteSegments(1, UsableSegmentCount(), Meter().unlitImages);
}

void SwitchColourScheme() {
    MeterState& meter = Meter();
    meter.colourOffset = kYellowScheme - meter.colourOffset.load();
    meter.previousLevel = 0;
    DarkenAllSegments();
}
