// The one instance of the meter layer's state, and its reset.
#include "meter_state.h"

#include "segment_meter.h"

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
    meter.leftPanelImage = nullptr; // the images belong to the toolkit
    meter.topScaleImage = nullptr;
    meter.rightPanelImage = nullptr;
    meter.dbScaleImage = nullptr;
    meter.bottomScaleImage = nullptr;
    meter.closeButtonImage = nullptr;
}
