// The meter as a host's UI thread shows it, the one way every test program,
// the bench and the soak do it: showing it, reading its face on its own
// thread, and dismissing it.
#pragma once

#include "host_ui_thread.h"
#include "meter_face.h"
#include "plugin_fixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <utility>

// Far longer than any loop takes to answer a close request: only a hang
// takes this long.
constexpr DWORD kDismissBoundMs = 5000;

// What DismissMeter does with a loop that doesn't end in time.
enum class StuckLoop {
    EndItsThread, // quits the UI thread, so that no unload can run under the loop
    Leave,        // leaves it to the caller (the soak reports a hang and ends)
};

// Has `ui` call ShowDLLQLXWindow(x, y) and returns, once the meter's loop
// serves messages, the meter window of `ui`'s thread; 0 when there is none.
HWND ShowMeter(HostUiThread& ui, const LoadedPlugin& plugin, LONG x = 0, LONG y = 0);

// Ends the meter's loop with a close request, as the system sends it; the
// window stays. True when ShowDLLQLXWindow returned within `timeoutMs`.
bool DismissMeter(HostUiThread& ui, HWND meter, DWORD timeoutMs = kDismissBoundMs,
                  StuckLoop stuck = StuckLoop::EndItsThread);

// FaceShowsLevel, run on the meter window's thread; a failure says which
// segment showed what.
testing::AssertionResult FaceOnItsThread(HostUiThread& ui, HWND meter, int level,
                                         Scheme scheme = Scheme::Green);

// A host session of the meter, from the plug-in's load to its unload: the
// library, the UI thread that shows the meter, and the meter it showed last;
// on its own in a case, or a test fixture's base. The members are public: a
// case works on them between the steps. They go in the order a host ends
// them: a case that stops early quits the UI thread (the meter's loop goes
// with it) before the library is freed, never an unload under a running loop.
struct MeterHost {
    MeterHost() = default;
    explicit MeterHost(POINT showAt) : place(showAt) {}
    // A UI thread that runs `atStart` first (see HostUiThread).
    explicit MeterHost(std::function<void()> atStart) : ui(std::move(atStart)) {}

    POINT place{}; // where Show puts the meter
    LoadedPlugin plugin;
    HostUiThread ui;
    HWND meter = nullptr;

    // InitQLXDLL with the plug-in's records, then Show.
    testing::AssertionResult InitAndShow();
    // ShowDLLQLXWindow on the UI thread, at `place` or at (x, y); fails unless
    // it made a meter.
    testing::AssertionResult Show();
    testing::AssertionResult Show(LONG x, LONG y);
    // UpdateSpecValues(level) from the calling thread, then the face on
    // its own thread shows that level in `scheme`.
    testing::AssertionResult Shows(LONG level, Scheme scheme = Scheme::Green);
    // DismissMeter on the last meter shown.
    testing::AssertionResult Dismiss();
    // Dismiss, and ShowDLLQLXWindow returned 0.
    void EndLoop();
    // Whether ShowDLLQLXWindow is still running its loop.
    bool LoopRuns() { return !ui.WaitShowReturned(0); }
    // Unloads on the UI thread, as the module's contract asks.
    void Unload();
    // Dismiss, then Unload whatever the dismissal gave.
    testing::AssertionResult DismissAndUnload();

    RECT WindowRect() const;
    // A point of the meter's client area on the screen.
    POINT ScreenPoint(int clientX, int clientY) const;
};
