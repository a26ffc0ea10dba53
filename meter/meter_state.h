// The meter layer's state: one zero-initialised struct, reached through
// Meter(). The window layer reads the tables and image handles to give each
// control its first image; the plug-in layer writes segmentCount.
#pragma once

#include <windows.h>

#include <atomic>

struct MeterState {
    // The words the host's level thread and the window's thread both touch are
    // atomic, so no read of them is ever torn or raced; which thread runs the
    // rules at all is decided by the window layer (it hands foreign-thread
    // updates to the window's thread, so an update and a scheme switch never
    // interleave).
    std::atomic<LONG> segmentCount;
    std::atomic<LONG> previousLevel;
    std::atomic<LONG> colourOffset; // kGreenScheme (0) or kYellowScheme
    HANDLE* unlitImages;            // kSegmentTableSize handles each, in the module heap
    HANDLE* litImages;

    // References to decoded skin images; the toolkit's image slots own them.
    HANDLE leftPanelImage;
    HANDLE topScaleImage;
    HANDLE rightPanelImage;
    HANDLE dbScaleImage;
    HANDLE bottomScaleImage;
    HANDLE closeButtonImage;

    SRWLOCK skinLock; // see LockSkin; SRWLOCK_INIT is all zeros
    std::atomic<DWORD> skinLockHolder; // the thread ID holding it, 0 while free
};

MeterState& Meter();

// Start-up and teardown: green, level 0, no segments, no tables, no images.
// The skin lock is left alone: no one holds it then, and a reset must never
// release a lock under a holder.
void ResetMeterState();
