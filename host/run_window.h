// The host's message-only window on the UI thread. The meter's loop
// dispatches every message of this thread, so the host's own work here
// (finding the meter window, taking snapshots, ending the run) rides on this
// window's timers and messages while ShowDLLQLXWindow runs.
//
// The run ends by closing the meter window (it belongs to this process and
// thread), which makes ShowDLLQLXWindow return as a user's dismissal would.
#pragma once

#include "metering_thread.h"
#include "snapshot.h"

#include <windows.h>

constexpr UINT kMsgRunEnded = WM_APP + 1;    // from the metering thread
constexpr UINT kMsgInterrupted = WM_APP + 2; // Ctrl-C, from the console's thread

struct RunWindow {
    // Set before CreateRunWindow; all of them outlive the window.
    MeteringRun* run = nullptr; // goEvent once the meter is found; stopEvent on Ctrl-C
    Snapshots* shots = nullptr; // nullptr: no snapshots
    UINT snapshotEveryMs = 0;
    // Kept by the window.
    HWND window = nullptr;
    HWND meter = nullptr; // the plug-in's window, once found
    DWORD findStartTick = 0;
    bool snapshotFailed = false; // a frame could not be written
};

// Creates the window over `state`, which must outlive it. False when the
// system makes no window, with GetLastError saying why.
bool CreateRunWindow(RunWindow& state);
// Starts looking for the meter window and telling the guard that the loop
// takes messages. The timers fire only once a loop takes this thread's
// messages: inside ShowDLLQLXWindow, when the meter window exists.
void StartRunTimers(RunWindow& state);
void StopRunTimers(RunWindow& state);
void DestroyRunWindow(RunWindow& state);

// Waits for `handle` while serving this thread's messages: the plug-in's
// calls from the metering thread need this thread to take them, also after
// ShowDLLQLXWindow has returned.
void WaitServingMessages(HANDLE handle);
