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

testing::AssertionResult MeterHost::InitAndShow() {
    const LONG init = plugin.Init();
    if (init != 1)
        return testing::AssertionFailure() << "InitQLXDLL returned " << init << ", not 1";
    return Show();
}

testing::AssertionResult MeterHost::Show() {
    return Show(place.x, place.y);
}

testing::AssertionResult MeterHost::Show(LONG x, LONG y) {
    meter = ShowMeter(ui, plugin, x, y);
    if (!meter)
        return testing::AssertionFailure() << "ShowDLLQLXWindow made no meter";
    return testing::AssertionSuccess();
}

testing::AssertionResult MeterHost::Shows(LONG level, Scheme scheme) {
    plugin.Update(level);
    return FaceOnItsThread(ui, meter, level, scheme);
}

testing::AssertionResult MeterHost::Dismiss() {
    if (DismissMeter(ui, meter))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the meter's loop did not end on its close request";
}

void MeterHost::EndLoop() {
    ASSERT_TRUE(Dismiss()) << "the loop did not end";
    EXPECT_EQ(ui.ShowResult(), 0);
}

void MeterHost::Unload() {
    ui.Run([this] { plugin.Unload(); });
}

testing::AssertionResult MeterHost::DismissAndUnload() {
    testing::AssertionResult dismissed = Dismiss();
    Unload();
    return dismissed;
}

RECT MeterHost::WindowRect() const {
    RECT rect{};
    GetWindowRect(meter, &rect);
    return rect;
}

POINT MeterHost::ScreenPoint(int clientX, int clientY) const {
    POINT point{clientX, clientY};
    ClientToScreen(meter, &point);
    return point;
}
