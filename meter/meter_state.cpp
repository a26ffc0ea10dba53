// The one instance of the meter layer's state, and its reset.
#include "meter_state.h"

namespace {

MeterState meterState; // static storage: zero-initialised before any code runs

} // namespace

MeterState& Meter() {
    return meterState;
}

void ResetMeterState() {
    MeterState& meter = Meter();
    meter.segmentCount = 0;
    meter.previousLevel = 0;
    meter.colourOffset = kGreenScheme;
    meter.unlitImages = nullptr; // the tables go away with the module heap
    meter.litImages = nullptr;
    for (HANDLE& image : meter.pieceImages)
        image = nullptr; // the images belong to the toolkit
    meter.skinScale = kUnscaled;
}
