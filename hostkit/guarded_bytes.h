// Memory whose last byte is the last readable one: the page after it can
// never be reached, so code handed it that reads or writes one byte too far
// faults at that byte, where the fault can be named, instead of touching
// whatever lies there. What lies before the first byte, in its pages, is room
// that nothing else uses. The host's records for the plug-in, vucheck's and
// the tests' copies of file images all sit in such memory.
#pragma once

#include <windows.h>

class GuardedBytes {
  public:
    // `size` zeroed bytes; Data() is nullptr when the pages cannot be had.
    explicit GuardedBytes(DWORD size);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    BYTE* Data() const { return data_; }
    DWORD Size() const { return size_; }
    // The same bytes as the 32-bit words of one of the interface's records.
    LONG* Words() const { return reinterpret_cast<LONG*>(data_); }
    // The first address past the data: where the unreachable page begins.
    ULONG_PTR Barrier() const { return reinterpret_cast<ULONG_PTR>(data_) + size_; }

  private:
    BYTE* base_ = nullptr;
    BYTE* data_ = nullptr;
    DWORD size_ = 0;
};

// The size of a page, which is also the barrier's.
DWORD PageBytes();
