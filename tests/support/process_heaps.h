// The heaps of the process and the blocks in use in them, for following the
// module's own heap and the texts it hands out. A host may hold any number of
// heaps: the list is asked for again, in a larger buffer, until it fits.
#pragma once

#include <windows.h>

#include <set>

std::set<HANDLE> ProcessHeaps();

// Addresses of every block in use in any heap of the process.
std::set<const void*> BusyHeapBlocks();

// The heap whose blocks in use include `block`, or 0.
HANDLE HeapHolding(const void* block);
