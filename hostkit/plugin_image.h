// Where the plug-in's code lies, for telling whose code a thread runs when it
// faults: the ranges of its image and of its code as they were mapped (kept
// past FreeLibrary, since a thread or window procedure of its may outlive the
// library), where a thread started, and whether the plug-in's code is on a
// thread's stack (a callback of its from a system DLL, or a call of its into
// one that faulted there).
#pragma once

#include <windows.h>

#include <atomic>

// Read by any thread at any moment, set by the one that loads the plug-in.
struct AddressRange {
    std::atomic<ULONG_PTR> start{0};
    std::atomic<ULONG_PTR> end{0}; // 0: nothing yet

    bool Holds(ULONG_PTR address) const { return address >= start && address < end; }
    bool Holds(const void* address) const { return Holds(reinterpret_cast<ULONG_PTR>(address)); }
    // A reader meanwhile sees the range empty, never half of two.
    void Set(ULONG_PTR from, ULONG_PTR to) {
        end = 0;
        start = from;
        end = to;
    }
};

// The module's whole image, and the span of its executable sections.
void SetToImage(AddressRange& range, HMODULE module);
void SetToCode(AddressRange& range, HMODULE module);

// The start routine a thread was created with.
const void* ThreadStartAddress(HANDLE thread);

// The first word of the live stack, from `stackPointer` to the end of the
// committed memory around it, that points into `range` (return addresses are
// what matter); 0 when there is none, or the stack pointer points at no
// stack (a plug-in can break it).
ULONG_PTR StackWordIn(ULONG_PTR stackPointer, const AddressRange& range);
