// The window layer's state, private to the layer, and the calls its files
// make to each other (building, level delivery, skin reload, the loop).
#pragma once

#include <windows.h>

#include <atomic>

#include "control_layout.h"

struct WindowState {
    std::atomic<HWND> meterWindow; // set once the window has its controls

    // Level delivery (level_delivery.cpp). pendingLevel is kNoLevel, not the
    // zero value, from module start-up on.
    std::atomic<LONG> pendingLevel;
    // The ID of the thread whose hand-over is in flight, 0 when none is. A
    // plain word: an update makes no system call to claim or end it.
    std::atomic<DWORD> handOverSender;
    std::atomic<bool> handOverPosted;
    std::atomic<bool> firstWindowOpened;

    // The thread running the event loop (event_loop.cpp), as a handle of its own.
    std::atomic<HANDLE> loopThread;

    // Skin reloads other threads queue for the window's thread (skin_reload.cpp):
    // how many were asked for, the latest of them the window's thread has
    // served, whether one waits in its queue, and an event set after each run.
    std::atomic<LONG> reloadsAsked;
    std::atomic<LONG> reloadsServed;
    std::atomic<bool> reloadQueued;
    std::atomic<DWORD> reloadQueuedAt; // GetTickCount() when it was queued; 0 when none is
    std::atomic<HANDLE> reloadRan;
    // A reload asked for on the window's thread while that thread held the skin
    // lock (host code it dispatched called InitQLXDLL); run when the work ends.
    std::atomic<bool> reloadPutOff;
    // A level host code dispatched meanwhile asked to show (level_delivery.cpp).
    std::atomic<bool> levelPutOff;
};

WindowState& Window();

// A handle of the calling thread's own (SYNCHRONIZE access); 0 when none can be had.
HANDLE CurrentThreadHandle();
// Records `self` (from CurrentThreadHandle) in `place`; false while a live
// thread is recorded there. A thread that died while recorded (ended by the
// host, or by ExitThread) shows as signalled and no longer counts; a new
// thread that happens to get its ID is not mistaken for it. The place owns the
// handle it holds: whoever takes a handle out of it closes it.
bool ClaimForThisThread(std::atomic<HANDLE>& place, HANDLE self);
// Takes `self` out of `place` and closes it, unless someone took it out first.
void EndClaim(std::atomic<HANDLE>& place, HANDLE self);
// Empties `place`, closing the handle it held.
void DropClaim(std::atomic<HANDLE>& place);

constexpr LONG kNoLevel = -1; // no level below 0 is kept: it shows as 0

// Start-up and teardown: no window, no pending level, no loop (the handle of
// one whose thread died is closed).
void ResetMeterWindowState();

// meter_layout.cpp: builds the window and its controls (no loop); returns the
// window or 0.
HWND BuildMeterWindow(LONG x, LONG y);

// level_delivery.cpp: around building a window, on the building thread.
// Before the build: the first window of a load drops levels meant for none.
void PrepareLevelsForNewWindow();
// After the build: hand-overs meant for the earlier window went with it.
void ForgetHandOvers();
// On the window's thread: shows the pending level, if any (later, when this
// thread holds the skin lock).
void ShowPendingLevelHere();
// On the window's thread, once its skin work ended: a level put off meanwhile
// is posted behind what already waits in the queue. Shown at once instead, a
// level arriving during each change would keep the thread from its loop (and
// a close request waiting) for as long as updates come in.
void PostPutOffLevel();

// skin_reload.cpp: a new window drops the reload queued for the earlier one.
void ForgetQueuedReloads();
// On the window's thread, holding the skin lock: decodes the skin anew at
// `scale` (skin_scales.h), every control let go of its image first since the
// decode releases them, and then hands each control its new image, the
// segments as the level and scheme say.
void RedecodeUnderControls(int scale);

// meter_scale.cpp: the scale a window just opened is to take, from its DPI.
int ScaleOfNewWindow(HWND window);
// Module start-up: a meter window's DPI change redraws it at the new scale.
void ListenForDpiChanges();
// Work on the window's thread that changes what the controls show (building,
// a level, a scheme switch) holds the skin lock, so that host code it
// dispatches can't decode the skin under it. Once the lock is released, this
// runs what such code asked for meanwhile: the reload put off, or posts the
// level put off (PostPutOffLevel).
void RunPutOffSkinWork();
