// Private to the toolkit: its one state and the calls its files make to each
// other. Every table, record and handle the toolkit keeps is a field of
// ToolkitState, reached through Toolkit() and put back to zero by
// ResetToolkitState alone, at start-up and at teardown.
//
// Threading: a toolkit window belongs to the thread that opened it, and only
// that thread may destroy it. Everything else that must happen to a window
// from another thread travels as a private message that the window procedure
// runs (CallOnWindowThread). The event records are written and read only by
// the thread that runs the event loop, so they need no lock; the work
// registry is the one field other threads fill, and it is lock-free.
#pragma once

#include <windows.h>

#include <atomic>

#include "toolkit.h"
#include "toolkit_tables.h"

// Private messages of the toolkit's window procedure.
constexpr UINT kMsgSizeEvent = WM_APP + 1;    // WM_SIZE turned into event 5 on dispatch
constexpr UINT kMsgCallOnThread = WM_APP + 2; // wParam: work routine, lParam: its argument

// Commands of every toolkit window's accelerator table.
constexpr WORD kCmdFocusNext = 0xF100;
constexpr WORD kCmdFocusPrevious = 0xF101;

struct WindowEntry {
    HWND window;
    HACCEL accelerators;
    HBRUSH backgroundBrush; // set by SetWindowBackground, until released or the class goes
};

// What a control of each kind needs to swap its image: the message, and the
// image type chosen from the image it was created with.
struct ControlEntry {
    HWND window;
    HWND parent;
    UINT setImageMessage;
    WPARAM imageType;
};

struct EventRecord {
    bool pending;
    LONG code;
    HWND window;
    WPARAM wParam;
};

// The routines CallOnWindowThread has been asked to run. Filled lock-free:
// a slot, once set, never changes until teardown.
using WorkRoutine = void (*)(LPARAM);
constexpr int kMaxWorkRoutines = 16;

struct ToolkitState {
    // What StartToolkit was given: the heap every table lives in and the
    // instance (the host's) every class and window is created under.
    HANDLE heap;
    HINSTANCE instance;

    SlotTable windowTable;  // of WindowEntry
    SlotTable controlTable; // of ControlEntry, by control ID
    SlotTable imageTable;   // of HANDLE, by image slot

    WNDCLASSA classTemplate;
    LOGBRUSH templateBrush; // each class gets a brush of its own made from it
    bool templateClassOurs; // "TemplateClass" may be the host's; then it is left alone

    HWND currentWindow; // the window opened last
    HWND controlParent; // parent of the controls created next

    EventRecord recorded; // by the window procedure, for the WaitEvent under way
    EventRecord latest;   // what the latest WaitEvent returned
    int latestControlId;

    std::atomic<WorkRoutine> knownWork[kMaxWorkRoutines];

    std::atomic<DpiChangedHandler> dpiChanged; // see SetDpiChangedHandler

    // The procedure the image controls had before the toolkit's own took
    // their messages (toolkit_controls.cpp); every static's is the same.
    std::atomic<WNDPROC> staticProc;
};

ToolkitState& Toolkit();
void ResetToolkitState();

// toolkit_window_table.cpp
// The table entry of a toolkit window, or nullptr for any other window.
WindowEntry* EntryOf(HWND window);
// Fills in the template every class of the toolkit is registered from.
void FillClassTemplate();
// Registers "TemplateClass" from the template unless this load has it
// already. A host's class of the name is left alone however often this runs.
void EnsureTemplateClass();

// toolkit_events.cpp
LRESULT CALLBACK ToolkitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// toolkit_cross_thread.cpp
// toolkit_dpi.cpp: hands a WM_DPICHANGED to the handler; false when there is
// none or the message carries no rectangle.
bool ReportDpiChanged(HWND window, WPARAM wParam, LPARAM lParam);

// The routine a kMsgCallOnThread names, if this module asked for it; else nullptr.
WorkRoutine KnownWork(WPARAM routine);
// Destroys `window` on the thread that owns it, or cuts it loose when that
// thread doesn't do so in time. True when the window is gone.
bool DestroyOnItsThread(HWND window);

// toolkit_controls.cpp
// Each creates its table unless it exists already; false when it can't be had.
bool CreateControlTable();
void ForgetControlsOf(HWND parent);
// Gives the image controls of `parent` (a window of another thread, cut
// loose) their static's own procedure back: none may keep the toolkit's once
// the library is gone.
void ReleaseImageControlsOf(HWND parent);

// toolkit_images.cpp
bool CreateImageTable();
// Teardown: releases every slot's image.
void ReleaseImageSlots();
