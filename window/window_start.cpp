// The window layer's start and stop, and with them the meter layer's: each
// layer starts and stops only the one beneath it.
#include "meter_window.h"
#include "window_state.h"

#include "meter/segment_meter.h"
#include "toolkit/toolkit.h"

void StartMeterWindow(HANDLE heap, HINSTANCE instance) {
    ResetMeterWindowState();
    StartMeter(heap, instance);
    ListenForDpiChanges();
}

void CompleteMeterWindowStart(HANDLE heap, HINSTANCE instance) {
    CompleteMeterStart(heap, instance);
}

void StopMeterWindow(bool processExiting) {
    // Windows first: no control may be left showing a released image.
    if (!processExiting)
        CloseAllWindows();
    StopMeter(processExiting);
    ResetMeterWindowState();
}
