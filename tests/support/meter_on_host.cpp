/*
 * Shows, reads and closes the meter by way of the UI thread object; only the close request is
 * posted straight to the window.
 */
#include "meter_on_host.h"

#include "window_probe.h"

#include <string>

HWND ShowMeter(HostUiThread& ui, const LoadedPlugin& plugin, LONG x, LONG y) {
    ui.Show(plugin.Call().ShowDLLQLXWindow, x, y);
    return FindMeterWindowOf(ui.ThreadId());
}

bool DismissMeter(HostUiThread& ui, HWND meter, DWORD timeoutMs, StuckLoop stuck) {
    PostMessageA(meter, WM_CLOSE, 0, 0);
    if (ui.WaitShowReturned(timeoutMs))
        return true;
    // Ending the thread doesn't change the answer: the show call missed its bound.
    if (stuck == StuckLoop::EndItsThread)
        ui.Quit();
    return false;
}

testing::AssertionResult FaceOnItsThread(HostUiThread& ui, HWND meter, int level, Scheme scheme) {
    std::string why;
    bool shows = false;
    // The lambda writes to locals by reference, so Run must not return before it has finished.
    ui.Run([&] { shows = FaceShowsLevel(meter, level, scheme, &why); });
    if (shows)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "level " << level << ": " << why;
}
