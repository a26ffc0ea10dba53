// The bounds and tolerances vucheck judges by, in one place: the checks use
// these and --list prints them beside each check, so an author reads the
// same figures the code applies.
#pragma once

#include "qlx_plugin.h"

#include <windows.h>

#include <cstddef>

// Time: a call is done within this or taken as hung.
constexpr DWORD kCallBoundMs = 3000;
// A meter window appears, and a loop ends after a close request, within these.
constexpr DWORD kWindowAppearsMs = 5000;
constexpr DWORD kLoopEndsMs = 5000;
// An update from another thread is done within this, loop or no loop: the
// plug-in may wait a while for a window thread that takes no messages.
constexpr DWORD kUpdateBoundMs = 4000;
constexpr DWORD kSecondShowBoundMs = 2000;
// Threads a session started have ended within this of FreeLibrary.
constexpr DWORD kThreadsEndMs = 2000;
// Before each FreeLibrary and each verdict, threads running the plug-in's own
// code are given this to end (or fault), so a late fault is judged the same way
// on every run.
constexpr DWORD kSettleMs = 500;

// Records: each text at most this long, and this many segments per row at most.
constexpr size_t kMaxTextBytes = QLX_MAX_TEXT_CHARS;
constexpr long kMaxSegments = QLX_MAX_SEGMENTS;

// Memory: heap bytes the system itself may keep of one session, and over
// the load cycles a growth per cycle that fails (a leak in every session) and
// the least that is reported as a warning with its figure.
constexpr long kSessionHeapNoise = 1024;
constexpr int kLoadCycles = 100;
constexpr int kWarmCycles = 10; // what the system caches once is counted before these end
constexpr long kCycleHeapLeak = 64;
constexpr long kCycleHeapWarn = 8;

// Threads racing with updates: this many update at once, for this long.
constexpr int kUpdateThreads = 4;
constexpr DWORD kUpdateSoakMs = 10000;
