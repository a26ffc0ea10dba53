// The meter window as the plug-in layer drives it: the layer's start and stop,
// showing it, levels and skin reload. Where its twenty controls sit is the
// table in control_layout.h.
#pragma once

#include <windows.h>

#include "control_layout.h"
#include "toolkit/toolkit.h"
#include "version.h"

constexpr int kMeterWindowNumber = 1;
// The meter window's class name: what a host (or a test) finds the meter by.
constexpr WindowClassName kMeterWindowClass = ClassNameOf(kMeterWindowNumber);
constexpr int kMeterOffsetY = 130; // the window opens this far below the host's y
constexpr int kCloseButtonId = kControls[ControlIndexOf(Piece::CloseButton)].id;
constexpr char kMeterTitle[] = "Tarvik VU-Meter V" VU_VERSION;

// ShowDLLQLXWindow: builds the window and runs its event loop until the meter
// is dismissed.
void ShowMeterWindow(LONG x, LONG y);
// Whether a meter loop runs now on a live thread (this one or another).
bool MeterLoopRunning();

// Shows a level, always on the meter window's thread. From another thread the
// whole update is handed over in one synchronous message that waits a bounded
// time, so it never interleaves with a scheme switch there and costs one
// round trip. A level that can't be shown yet (no live window, a window
// thread that isn't taking messages, another hand-over under way) is kept,
// and the latest kept level is shown as soon as that becomes possible.
void DeliverMeterLevel(LONG level);
// Redecodes the skin; with the window open, on its thread, and hands the new
// images to every control so none is left showing a released image. While
// another thread is giving the controls their images it waits for that. From
// another thread than the window's it waits a bounded time: a window thread
// that takes no messages meanwhile runs the reload once it takes them again.
void ReloadSkin();
// CloseQLXDLL: releases the window's background brush exactly once.
void ReleaseBackgroundBrush();

// Module start-up: the window layer's state back to no window, no pending
// level, no loop, and the meter layer started in `heap` under `instance` (the
// host's executable). Without a heap everything is completed later.
void StartMeterWindow(HANDLE heap, HINSTANCE instance);
// Creates whatever StartMeterWindow couldn't for lack of memory.
void CompleteMeterWindowStart(HANDLE heap, HINSTANCE instance);
// Module teardown: every window closed (unless the whole process is ending,
// when no window may be touched), the meter layer stopped and the window
// layer's state reset.
void StopMeterWindow(bool processExiting);
